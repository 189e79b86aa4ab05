// The updater's windows: the consent question, the progress, a new version with its notes, and
// the failure to verify the update information; each on a window as it appears in the program.

#include "Gallery.h"

#include "app/updater/UpdaterWindows.h"
#include "ui/kit/QBWindow.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace {

// Shows four of the updater's windows on one host window, one after another, and shoots each. The
// updater returns no pointers to its windows, so visibleWindow() searches the visible widgets by
// type and, when a name is given, by object name. Each window must be closed before the next
// search, because the first match wins.
template <typename T>
T* visibleWindow(const QString& objectName = QString())
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* window = qobject_cast<T*>(widget);
            window && window->isVisible() && (objectName.isEmpty() || window->objectName() == objectName))
            return window;
    }
    return nullptr;
}

const GallerySectionRegistration updater(QStringLiteral("updater"), [](Gallery& gallery) {
    QBMainWindow host;
    host.setWindowTitle(QStringLiteral("Vanteo"));
    host.resize(760, 520);
    host.setCentralWidget(new QLabel(QStringLiteral(" "), &host));
    host.move(0, 0);
    host.show();
    Gallery::settle(200);
    UpdaterWindows windows;

    windows.askConsent(&host, QStringLiteral("updates.vanteo.example"), [](std::optional<bool>) {});
    Gallery::settle(200);
    // A message box is also a QDialog. Left open, this one could be found by the search for the
    // progress dialog below, so it is rejected and the event loop runs before going on.
    if (QMessageBox* box = visibleWindow<QMessageBox>()) {
        gallery.shoot(box, QStringLiteral("updater-consent"));
        box->reject();
        Gallery::settle();
    }

    windows.showProgress(&host);
    Gallery::settle(200);
    if (QDialog* progress = visibleWindow<QDialog>())
        gallery.shoot(progress, QStringLiteral("updater-progress"));
    // Closed through the updater, which opened it, and not with reject() like the others.
    windows.hideProgress();
    Gallery::settle();

    UpdateInfo info;
    info.version = QStringLiteral("1.4");
    info.build = 10400;
    info.date = QStringLiteral("2026-12-01");
    info.notes = QStringLiteral(
        "Neu in Vanteo 1.4:\n\n• Schnellere Suche in großen Bibliotheken\n• DATEV-Export mit Belegbildern\n"
        "• <b>Fehler behoben</b>: Beträge mit Tausenderpunkt werden richtig erkannt");
    info.page = QUrl(QStringLiteral("https://vanteo.example/download"));
    windows.showResult(&host, UpdateOutcome::NewVersion, info, [] {});
    Gallery::settle(200);
    // The name keeps the search from taking any other visible dialog for this one.
    if (QDialog* sheet = visibleWindow<QDialog>(QStringLiteral("UpdaterNewVersion"))) {
        gallery.shoot(sheet, QStringLiteral("updater-new-version"));
        sheet->reject();
        Gallery::settle();
    }

    // An empty UpdateInfo: this outcome has no version to present.
    windows.showResult(&host, UpdateOutcome::NotVerified, {}, [] {});
    Gallery::settle(200);
    if (QMessageBox* box = visibleWindow<QMessageBox>()) {
        gallery.shoot(box, QStringLiteral("updater-not-verified"));
        box->reject();
        Gallery::settle();
    }
    host.hide();
});

}  // namespace
