#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// A save panel shown as a window-modal sheet (QFileDialog::open()): the chosen path arrives
// through the completion, nothing when cancelled. The proposed name gets the default suffix
// when the user types a name without one. No event loop of its own runs. Tests install a
// responder that answers at once.
class QBSavePanel {
public:
    QString title;
    QString directory;
    // The proposed file name (a key is translated by the caller).
    QString nameFieldStringValue;
    // The suffix without the dot ("xml"), added to a chosen name that has none.
    QString defaultSuffix;
    // Name filters ("XML (*.xml)").
    QStringList nameFilters;

    void beginSheetModalForWindow(QWidget* window, std::function<void(std::optional<QString>)> completion) const;

    using Responder = std::function<std::optional<QString>(const QBSavePanel& panel)>;
    static void setResponder(Responder responder);
};
