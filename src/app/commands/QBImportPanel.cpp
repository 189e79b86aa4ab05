/*
 * Provides the file dialog that picks what to import, accepting files and folders together, and
 * hooks it into the library's user interface. The static begin() opens the panel without blocking
 * and hands the result to a completion; accept() collects the chosen paths first, and the finished
 * handler then reads them. The dialog's labels and selection behaviour are adjusted on show,
 * because they depend on widgets that Qt's own dialog builds.
 */
#include "app/commands/QBImportPanel.h"

#include "model/QBGlobal.h"
#include "ui/window/QBLibraryWindow.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Vel.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

QBImportPanel::QBImportPanel(QWidget* parent) : QFileDialog(parent, lc(QStringLiteral("Import")), QDir::homePath())
{
    // The rest of the class needs Qt's own dialog: showEvent() looks up its child widgets by name,
    // which a native dialog would not offer.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFiles);
    setNameFilters(importNameFilters());
}

void QBImportPanel::showEvent(QShowEvent* event)
{
    QFileDialog::showEvent(event);
    // The dialog makes its widgets when it first shows.
    setLabelText(QFileDialog::Accept, lc(QStringLiteral("Import")));
    setLabelText(QFileDialog::Reject, lc(QStringLiteral("Cancel")));
    setLabelText(QFileDialog::LookIn, lc(QStringLiteral("Look in:")));
    setLabelText(QFileDialog::FileName, lc(QStringLiteral("File name:")));
    setLabelText(QFileDialog::FileType, lc(QStringLiteral("Files of type:")));
    // The dialog calls its button "Open" while a folder is selected, since it would enter it;
    // here a selected folder is imported.
    if (!m_labelKept) {
        m_labelKept = true;
        const auto keepLabel = [this] {
            if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
                if (QPushButton* button = buttons->button(QDialogButtonBox::Open))
                    button->setText(lc(QStringLiteral("Import")));
        };
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            connect(name, &QLineEdit::textChanged, this, keepLabel);
        // The label is put back after each change of text, current entry or selection. Direct
        // connections run in the order they were made, so this runs after handlers the dialog
        // connected earlier to the same signal.
        connect(this, &QFileDialog::currentChanged, this, keepLabel);
        for (QAbstractItemView* view : findChildren<QAbstractItemView*>())
            if (view->selectionModel())
                connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, keepLabel);
        keepLabel();
    }
    // Looked up by object name so that only the two file views change, not other item views such
    // as the sidebar.
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>(QStringLiteral("listView")) +
                                       findChildren<QAbstractItemView*>(QStringLiteral("treeView")))
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

QStringList QBImportPanel::importNameFilters()
{
    QMimeDatabase mimes;
    QStringList patterns;
    for (const QString& uti : QBGlobal::supportedUTFileTypes()) {
        const QString name = Vel::mimeForUTI(uti);
        QStringList own = mimes.mimeTypeForName(name).globPatterns();
        // A family (images) has no MIME type of its own: the types the system knows that belong to it.
        if (own.isEmpty()) {
            // Walks the whole MIME database, so it is done only for types without patterns of
            // their own. Types without a UTI and the family itself are left out.
            for (const QMimeType& member : mimes.allMimeTypes()) {
                const QString memberUti = Vel::utiForMIME(member.name());
                if (!memberUti.isEmpty() && memberUti != uti && Vel::uti(memberUti, uti))
                    own += member.globPatterns();
            }
        }
        // Several types can share a pattern; each is listed once, in the order first met.
        for (const QString& pattern : std::as_const(own))
            if (!patterns.contains(pattern))
                patterns.append(pattern);
    }
    QStringList filters;
    // Qt reads the patterns from the parentheses, separated by spaces: "*.a" and "*.b" give "(*.a
    // *.b)". A translation must therefore keep the parentheses around %1. Without patterns only
    // the filter for all files remains.
    if (!patterns.isEmpty())
        filters.append(lc(QStringLiteral("Documents the import reads (%1)")).arg(patterns.join(QLatin1Char(' '))));
    filters.append(lc(QStringLiteral("All files (*)")));
    return filters;
}

void QBImportPanel::accept()
{
    // The selection as it is: files and folders alike are chosen, never entered.
    QStringList chosen;
    for (const QString& path : selectedFiles()) {
        const QFileInfo info(path);
        // Names that don't exist are dropped and paths are made absolute, so the same entry is not
        // taken twice.
        if (info.exists() && !chosen.contains(info.absoluteFilePath()))
            chosen.append(info.absoluteFilePath());
    }
    // With nothing usable selected, the ordinary dialog handling decides what happens to the typed
    // name.
    if (chosen.isEmpty()) {
        QFileDialog::accept();
        return;
    }
    m_chosen = chosen;
    // Calls QDialog directly, since QFileDialog::accept() would enter a selected folder instead of
    // closing. QFileDialog's own filesSelected signal is not emitted this way, so callers must
    // read the chosen paths.
    QDialog::accept();
}

QBImportPanel* QBImportPanel::begin(QWidget* window, std::function<void(std::optional<QStringList>)> completion)
{
    QWidget* parent = window ? window->window() : nullptr;
    auto* panel = new QBImportPanel(parent);
    // The panel deletes itself once closed, so the returned pointer must not be kept beyond that.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(panel, &QDialog::finished, panel, [panel, completion = std::move(completion)](int result) {
        if (!completion)
            return;
        // An accepted panel without chosen paths counts as cancelled: the completion gets either
        // nullopt or a list with at least one path.
        if (result != QDialog::Accepted || panel->chosenPaths().isEmpty())
            completion(std::nullopt);
        else
            completion(panel->chosenPaths());
    });
    panel->open();
    return panel;
}

// The panel is attached to the window of the library's controller, or to the front window when the
// library has none.
void QBAppImportLibraryUI::chooseFilesToImport(QBBillvaneLibraryBase& library,
                                         std::function<void(std::optional<QStringList>)> completion)
{
    QBBillvaneWindowController* controller = controllerOf(&library);
    QBImportPanel::begin(controller ? controller->window() : frontWindow(), std::move(completion));
}

std::shared_ptr<QBAppLibraryUI> installAppImportLibraryUI()
{
    return installAppLibraryUI(std::make_shared<QBAppImportLibraryUI>());
}
