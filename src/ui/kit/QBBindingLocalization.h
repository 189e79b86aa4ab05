#pragma once

class QWidget;

// Translates the placeholder texts of the bindings of `widget` (display name, display pattern,
// multiple values, no selection, not applicable, null) and binds again with them; a binding
// whose placeholders hold no text stays bound as it was. localize() calls it for every widget.
void qbLocalizeBindingPlaceholders(QWidget* widget);
