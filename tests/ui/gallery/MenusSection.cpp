// The application's menus on a window (File, and Help with every page set and the debug item),
// and the import's dialog choosing a file and a folder together.

#include "Gallery.h"

#include "app/commands/QBAppCommands.h"
#include "app/commands/QBImportPanel.h"
#include "model/QBWebLink.h"
#include "platform/foundation/QBUserDefaults.h"
#include "ui/kit/QBWindow.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QAction>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Takes pictures of a main window, of three of its menus opened in turn, and of the import dialog
// with a file and a folder selected. menusSection first puts settings from a temporary file in
// place, since the commands read them when they fill the menus, then builds the window and calls
// shootMenu for each menu. The dialog comes last and works on sample files written for it.
// Commands, window and dialog live in an inner block, so they are gone before the settings are
// withdrawn.
void shootMenu(Gallery& gallery, QMainWindow& window, int index, const QString& name)
{
    // value() gives null for an index out of range, so a missing title and a title without a menu
    // both end in the message below.
    QAction* title = window.menuBar()->actions().value(index);
    QMenu* menu = title ? title->menu() : nullptr;
    if (!menu) {
        std::fprintf(stderr, "ui_gallery: the window has no menu %d\n", index);
        return;
    }
    window.activateWindow();
    QTest::qWaitForWindowActive(&window);
    // popup() returns at once, unlike exec(), so the menu is still open when the picture is taken.
    menu->popup(window.mapToGlobal(window.menuBar()->actionGeometry(title).bottomLeft()));
    Gallery::settle(150);
    gallery.shoot(&window, name, {menu});
    menu->close();
    Gallery::settle();
}

void menusSection(Gallery& gallery)
{
    QTemporaryDir config;
    // The settings file lies in the temporary folder, which keeps the user's own settings out of
    // the pictures.
    auto defaults = std::make_shared<QBUserDefaults>(config.filePath(QStringLiteral("defaults.plist")));
    defaults->registerApplicationDefaults();
    QBUserDefaults::setStandard(defaults);
    // Every item that depends on a setting shows.
    defaults->setBool(true, QStringLiteral("Debug"));
    defaults->setObject(Value(QStringLiteral("https://help.example.org")), QBWebLink::helpBaseKey);
    for (const QString& key : {QBAppCommandKey::NewsletterURL, QBAppCommandKey::VideosURL, QBAppCommandKey::TwitterURL,
                               QBAppCommandKey::MastodonURL, QBAppCommandKey::FacebookURL})
        defaults->setObject(Value(QStringLiteral("https://example.org/page")), key);

    {
        QBAppCommands commands(nullptr, QDBusConnection(QString()));
        QBMainWindow window;
        window.setWindowTitle(QStringLiteral("Steuern 2025"));
        auto* scan = new QAction(QStringLiteral("Scannen…"), &window);
        auto* scanWithType = new QAction(QStringLiteral("Scannen mit Dateityp…"), &window);
        // The actions are handed over before decorateWindow, so they are known when the window
        // gets its menus.
        commands.setImportActions({scan, scanWithType});
        commands.decorateWindow(&window);
        auto* body = new QLabel(&window);
        body->setMinimumSize(760, 520);
        window.setCentralWidget(body);
        window.resize(800, 600);
        gallery.shoot(&window, QStringLiteral("menus-window"));
        shootMenu(gallery, window, 0, QStringLiteral("menus-file"));
        shootMenu(gallery, window, 1, QStringLiteral("menus-edit"));
        shootMenu(gallery, window, 2, QStringLiteral("menus-help"));

        // The import's dialog with a file and a folder selected.
        QTemporaryDir home;
        for (const char* file : {"Rechnung Hotel.pdf", "Quittungen März/Taxi.pdf", "Quittungen April/Bahn.pdf", "Kassenbon.jpg"}) {
            const QString path = home.filePath(QString::fromUtf8(file));
            // Two of the names lie in subfolders, which have to exist before the file can be
            // opened for writing.
            QDir().mkpath(QFileInfo(path).path());
            QFile out(path);
            if (out.open(QIODevice::WriteOnly))
                out.write("%PDF-1.4\n%%EOF\n");
        }
        QBImportPanel* panel = QBImportPanel::begin(&window, [](std::optional<QStringList>) {});
        panel->setDirectory(home.path());
        panel->resize(760, 480);
        auto* view = panel->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        auto* model = panel->findChild<QFileSystemModel*>();
        if (view && model) {
            const QModelIndex root = model->index(home.path());
            // QFileSystemModel reads folders in the background, so rows arrive late. Four are
            // expected: two files and the two folders at the top level; the files inside the
            // folders do not count.
            QTest::qWaitFor([&] { return model->rowCount(root) >= 4; }, 10000);
            // The view may show the file model through a proxy, and visualRect needs an index of
            // the view's own model, so the source index is mapped first.
            const auto at = [&](const char* name) {
                const QModelIndex source = model->index(home.filePath(QString::fromUtf8(name)));
                auto* proxy = qobject_cast<QAbstractProxyModel*>(view->model());
                return proxy ? proxy->mapFromSource(source) : source;
            };
            Gallery::settle(150);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(at("Rechnung Hotel.pdf")).center());
            // Control adds the folder to the selection; a plain click would replace the file
            // chosen just before.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              view->visualRect(at("Quittungen März")).center());
        } else {
            std::fprintf(stderr, "ui_gallery: the import dialog has no list of files\n");
        }
        Gallery::settle(150);
        gallery.shoot(panel, QStringLiteral("menus-import-file-and-folder"));
        // Ends the dialog while its parent window still exists, and the events that follow let it
        // finish closing.
        panel->reject();
        Gallery::settle();
    }
    QBUserDefaults::setStandard(nullptr);
}

const GallerySectionRegistration menus(QStringLiteral("menus"), menusSection);

}  // namespace
