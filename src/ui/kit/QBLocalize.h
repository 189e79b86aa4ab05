#pragma once

#include <QString>

class Localization;
class QAction;
class QMenu;
class QWidget;

// Interface texts are written as keys (the English text) in interface files and code and shown in
// the user's language. The translation tables are compiled in (":/translations/<language>.json")
// and loaded when the application starts.

// Marks a key written in code that is translated later, when it is shown (an alert's button, a
// column title): it stands for the text itself. The test of the tables finds keys by it, by lc(),
// localize() and localizedString(), and in interface files.
#define QB_LOCALIZABLE(text) QStringLiteral(text)

// The text to show for a key: its translation with every "..." turned into "…", or the key
// itself, unchanged, when there is none. An empty text is not looked up.
QString localize(const QString& text);

// Replaces the texts of a widget and what it holds by their translations, in place: titles,
// labels, tooltips, placeholders, column titles, menu items and the placeholders of its bindings.
// Runs once on each loaded interface file, right after setupUi(), and on widgets built in code.
// Each control also gets its translated label (buddy label, title or tooltip) as accessible name,
// unless it has one of its own.
void localize(QWidget* widget);
// A menu's title and every item, with their submenus.
void localize(QMenu* menu);
// An item's text (and its submenu).
void localize(QAction* action);

// The translation function uic's generated code calls ("--tr qbTr"): it passes the key through,
// since localize() translates once the interface is set up.
QString qbTr(const char* sourceText, const char* disambiguation = nullptr, int n = -1);

// Loads the compiled-in tables into `localization` (the shared tables when nothing is given).
// Answers whether they could be read; a failure is logged.
bool loadTranslationTables(Localization* localization = nullptr);
