#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// An open panel shown as a window-modal sheet (QFileDialog::open()): the chosen files and folders
// arrive through the completion, nothing when cancelled. No event loop of its own runs. Tests
// install a responder that answers at once.
class QBOpenPanel {
public:
    QString title;
    QString directory;
    // Name filters ("PDF files (*.pdf)"); all files when empty.
    QStringList nameFilters;
    bool allowsMultipleSelection = true;
    bool canChooseDirectories = false;

    void beginSheetModalForWindow(QWidget* window, std::function<void(std::optional<QStringList>)> completion) const;

    using Responder = std::function<std::optional<QStringList>(const QBOpenPanel& panel)>;
    static void setResponder(Responder responder);
};
