// The "commands" section: the document menu for live and for trashed documents, the list's
// context menu and the share menu with the applications of fixture desktop entries.
#include "Gallery.h"

#include "import/QBImportServices.h"
#include "import/generator/QBFakeData.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncServices.h"
#include "ui/inspector/QBInfoViewController.h"
#include "ui/window/QBDocumentCommands.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBDocumentListModel.h"
#include "ui/window/QBDocumentListViewController.h"
#include "ui/window/QBDocumentTableView.h"
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBLibraryWindowUI.h"
#include "ui/window/QBMainViewController.h"
#include "ui/window/QBTreeController.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Polls the condition between 20 ms slices of event handling, so that callbacks delivered by the
// event loop can make it true. A condition that holds at the start returns without handling
// events. The final call counts a condition met during the last slice. The callers below ignore
// the result and test the state they need themselves.
bool spin(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        Gallery::settle(20);
    return done();
}

// Makes the parent folders first, since QFile creates a file but not the folders above it. A file
// that does not open is passed over without a message.
void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

QByteArray onePagePdf()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends before the buffer is read: the painter is destroyed first and ends
        // the page, then the writer, which leaves a complete PDF in the buffer.
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.drawText(QPointF(300, 300), QStringLiteral("Rechnung"));
    }
    return buffer.data();
}

// Opens the window's document menu under its title in the menu bar.
QMenu* popUpDocumentMenu(QBLibraryWindow* window)
{
    // The menu is found by its object name; without one the caller gets null and takes no shot.
    auto* menu = window->findChild<QMenu*>(QStringLiteral("documentMenu"));
    if (!menu)
        return nullptr;
    QMenuBar* bar = window->menuBar();
    const QRect title = bar->actionGeometry(menu->menuAction());
    // popup() returns at once, unlike exec(), so the section keeps running and can photograph the
    // open menu. The title's rectangle is in menu bar coordinates and is mapped to the screen for
    // it.
    menu->popup(bar->mapToGlobal(title.bottomLeft()));
    Gallery::settle(200);
    return menu;
}

// Swaps process-wide state (private folder, environment, defaults, shared controller and UI) for
// its own, takes the shots, and puts the state back or clears it at the end. It has no early
// return, so a library that fails to open still reaches that cleanup.
void commandsSection(Gallery& gallery)
{
    // Declared first and therefore destroyed last: the folder is removed only after the controller
    // and the library that work inside it are gone.
    QTemporaryDir root;
    const QString previousRoot = privateFolderRoot();
    setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
    // Applications for PDF files of this section's own.
    const QByteArray variables[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};
    // An unset variable is kept as a null array, which the loop at the end tells from a set one by
    // isNull().
    QList<QByteArray> old;
    for (const QByteArray& name : variables)
        old.append(qgetenv(name.constData()));
    // The four variables point lookups by the XDG rules into the temporary folder, so the share
    // menu does not depend on the applications installed on the machine.
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("xdg/home")).toUtf8());
    qputenv("XDG_DATA_DIRS", root.filePath(QStringLiteral("xdg/sys")).toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("xdg/config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", root.filePath(QStringLiteral("xdg/etc")).toUtf8());
    // The id becomes the file name: "org.example.Viewer" is written to
    // xdg/sys/applications/org.example.Viewer.desktop. The command is "true", which ignores the
    // files passed to it and exits, so launching an entry would open nothing.
    const auto entry = [&](const QString& id, const QByteArray& name, const QByteArray& icon) {
        writeText(root.filePath(QStringLiteral("xdg/sys/applications/") + id + QStringLiteral(".desktop")),
                  "[Desktop Entry]\nType=Application\nName=" + name + "\nIcon=" + icon + "\nExec=true %F\nMimeType=application/pdf;\n");
    };
    entry(QStringLiteral("de.tavrolin.Vanteo"), "Vanteo", "de.tavrolin.Vanteo");
    entry(QStringLiteral("org.example.Viewer"), "Dokumentenbetrachter", "document-viewer");
    entry(QStringLiteral("org.example.Draw"), "Zeichnen", "applications-graphics");
    // Makes one of the three entries the default for PDF. The value has to be that entry's id with
    // ".desktop" added.
    writeText(root.filePath(QStringLiteral("xdg/config/mimeapps.list")),
              "[Default Applications]\napplication/pdf=org.example.Viewer.desktop\n");

    QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
    QBUserDefaults::standard()->registerDefaults(QBUserDefaults::applicationDefaults());
    QBUserDefaults::standard()->setBool(true, QStringLiteral("showWindowTitle"));
    QBDocumentListArrayController::setDetailViewControllerMaker([] { return QBViewController::create<QBInfoViewController>(); });
    installImportServices();
    installSyncEngine();
    // Kept because the window controller of the opened library is asked from this object later.
    const std::shared_ptr<QBLibraryWindowUI> ui = installLibraryWindowUI();
    QBLibraryController controller;
    // The shared pointer refers to this local object, so it is set back to null before the
    // function returns.
    QBLibraryController::setShared(&controller);

    const QString folder = root.filePath(QStringLiteral("Belege 2024.billvane"));
    std::shared_ptr<QBBillvaneLibrary> library;
    if (const Result<void> made = generateFakeData(folder); !made) {
        std::fprintf(stderr, "ui_gallery commands: %s\n", qPrintable(made.error().message));
    } else {
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), true,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                // done is set for a null document too, so a failed opening ends the wait early
                // instead of using up the 30 seconds; the null library is then caught below.
                library = std::move(document);
                done = true;
            });
        spin([&] { return done; }, 30000);
    }
    QBBillvaneWindowController* windowController = library ? ui->controllerOf(library.get()) : nullptr;
    if (windowController) {
        QBLibraryWindow* window = windowController->libraryWindow();
        window->resize(1200, 760);
        window->show();
        // The loading overlay has to be gone before the shots, or it would cover the list.
        spin([&] { return windowController->loadingOverlay() == nullptr; }, 60000);
        QBMainViewController* pane = windowController->mainViewController();
        QBTreeController* tree = pane->treeController();
        // Asked anew at each use, because the pane can hold another view controller after a tree
        // selection. It yields null while the pane shows something other than a document list.
        auto list = [&] { return qobject_cast<QBDocumentListViewController*>(windowController->listPane()->viewController()); };
        // More than three rows are needed because the context menu is opened on row 3, the fourth.
        spin([&] { return list() && list()->model()->rowCount() > 3; }, 30000);
        Gallery::settle(300);

        if (QBDocumentListViewController* shown = list()) {
            // Two documents, one unconfirmed, the first with its PDF.
            DocumentEntity* first = shown->model()->documentAt(0);
            DocumentEntity* second = shown->model()->documentAt(1);
            // Stores the PDF only if the document has no asset yet, and links it only if storing
            // gave a result.
            if (first && DocumentEntityAccessors::qzAsset(first).isEmpty())
                if (const auto asset = library->assetStoreLocally(onePagePdf(), QStringLiteral("rechnung.pdf"), QStringLiteral("application/pdf")))
                    DocumentEntityAccessors::setQzAsset(first, *asset);
            if (second)
                second->setConfirmed(false);
            library->moc()->qzSaveAndHandleError();
            Gallery::settle(100);
            shown->arrayController()->setSelectedObjects({first, second});
            Gallery::settle(300);
            window->activateWindow();
            if (QMenu* menu = popUpDocumentMenu(window)) {
                gallery.shoot(window, QStringLiteral("commands-document-menu"), {menu});
                // Nothing else closes a menu opened with popup(), so it is hidden before the next
                // one is shown.
                menu->hide();
            }

            // The share button's menu for the selection.
            if (QPushButton* button = window->shareButton()) {
                shown->commands()->doShare(button);
                Gallery::settle(200);
                if (QMenu* share = shown->commands()->shareMenu()) {
                    gallery.shoot(window, QStringLiteral("commands-share-menu"), {share});
                    share->hide();
                }
            }

            // The context menu of a row that is not selected.
            QBDocumentTableView* table = shown->tableView();
            // Row 3 lies outside the selection, which was taken from rows 0 and 1. visualRect()
            // gives viewport coordinates, so the global position is mapped through the viewport
            // and not through the table.
            const QRect row = table->visualRect(shown->model()->index(3, 0));
            QContextMenuEvent click(QContextMenuEvent::Mouse, row.center(), table->viewport()->mapToGlobal(row.center()));
            // The event is handed straight to the list instead of being sent to the table, so the
            // menu comes back here and can be opened without blocking.
            if (QMenu* menu = shown->menuForView(table, &click)) {
                menu->popup(click.globalPos());
                Gallery::settle(200);
                gallery.shoot(window, QStringLiteral("commands-context-menu"), {menu});
                menu->hide();
                // Tells the list that the menu is closed, with the same menu and event it was
                // asked with, before the next command runs.
                shown->didCloseMenu(menu, &click);
                Gallery::settle(50);
            }

            // A trashed document: restore and delete for good instead of trash.
            shown->doTrash();
            Gallery::settle(200);
        }
        tree->selectNodeByUID(QStringLiteral("journal/trash"));
        spin([&] { return list() && list()->model()->rowCount() > 0; }, 10000);
        Gallery::settle(300);
        if (QBDocumentListViewController* trash = list()) {
            trash->arrayController()->setSelectedObjects({trash->model()->documentAt(0)});
            Gallery::settle(300);
            if (QMenu* menu = popUpDocumentMenu(window)) {
                gallery.shoot(window, QStringLiteral("commands-document-menu-trash"), {menu});
                menu->hide();
            }
        }
    } else {
        std::fprintf(stderr, "ui_gallery commands: the library did not open\n");
    }
    // Documents are closed while the controller and the UI are still installed. Then the section's
    // own reference goes, queued events get 50 ms, and only after that are the shared objects
    // cleared.
    controller.closeAllDocuments({});
    library.reset();
    Gallery::settle(50);
    QBDocumentListArrayController::setDetailViewControllerMaker({});
    QBLibraryController::setShared(nullptr);
    QBLibraryUI::setShared(nullptr);
    QBUserDefaults::setStandard(nullptr);
    setPrivateFolderRoot(previousRoot);
    for (qsizetype i = 0; i < qsizetype(std::size(variables)); ++i) {
        // A variable that was unset before is removed again; setting it to an empty value would
        // leave it present in the environment.
        if (old[i].isNull())
            qunsetenv(variables[i].constData());
        else
            qputenv(variables[i].constData(), old[i]);
    }
}

// Constructed during static initialisation, which enters the section under its name without any
// call from elsewhere.
GallerySectionRegistration registration(QStringLiteral("commands"), commandsSection);

} // namespace
