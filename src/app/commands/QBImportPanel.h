#pragma once

// The import's open dialog: files and folders together, several at once, from the home folder,
// filtered by the types the import reads, window-modal on the library's window.
//
// The desktop's dialogs (and the portal's) pick either files or folders. This is Qt's own dialog
// in its several-files mode with extended selection, whose accept takes the selected folders as
// chosen instead of entering them; a double click still enters a folder.

#include "app/settings/QBAppLibraryUI.h"

#include <QFileDialog>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QBImportPanel : public QFileDialog {
    Q_OBJECT

public:
    explicit QBImportPanel(QWidget* parent = nullptr);

    // What the user chose: files and folders, absolute paths.
    QStringList chosenPaths() const { return m_chosen; }

    // Shows a new panel on `window` (application-modal without one); `completion` gets the chosen
    // paths, or nothing when cancelled. Answers the panel, which deletes itself when closed.
    static QBImportPanel* begin(QWidget* window, std::function<void(std::optional<QStringList>)> completion);

    // The name filters: the supported types' patterns in one filter, then every file.
    static QStringList importNameFilters();

public Q_SLOTS:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QStringList m_chosen;
    bool m_labelKept = false;
};

// The program's face of the library (with its settings windows) and the import's own open dialog.
class QBAppImportLibraryUI : public QBAppLibraryUI {
public:
    void chooseFilesToImport(QBBillvaneLibraryBase& library,
                             std::function<void(std::optional<QStringList>)> completion) override;
};

// Installs QBAppImportLibraryUI as the program's face (what installAppLibraryUI() does, with it).
std::shared_ptr<QBAppLibraryUI> installAppImportLibraryUI();
