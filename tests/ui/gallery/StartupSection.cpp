// The start-up's windows: the first-launch window empty and with recent libraries, the offer to
// add the program to the applications menu, the import link's confirmation.

#include "Gallery.h"

#include "app/shell/AppMover.h"
#include "app/shell/CocoaAppDelegate.h"
#include "app/shell/QBFirstLaunchWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// The alert that is on screen now.
QMessageBox* visibleAlert()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

void shootAlert(Gallery& gallery, const QString& name)
{
    Gallery::settle(200);
    if (QMessageBox* box = visibleAlert()) {
        gallery.shoot(box, name);
        // Escape answers the last button: nothing is done.
        box->reject();
        Gallery::settle();
    }
}

const GallerySectionRegistration startup(QStringLiteral("startup"), [](Gallery& gallery) {
    QBFirstLaunchWindow empty;
    gallery.shoot(&empty, QStringLiteral("startup-first-launch-empty"));
    empty.hide();

    QBFirstLaunchWindow recent;
    QList<QVariantMap> documents;
    for (const char* name : {"Steuern 2025", "Firma", "Privat"}) {
        const QString path = QStringLiteral("/home/anna/Dokumente/") + QString::fromUtf8(name);
        documents.append({{QStringLiteral("title"), QString::fromUtf8(name)},
                          {QStringLiteral("path"), path},
                          {QStringLiteral("url"), QUrl::fromLocalFile(path)}});
    }
    recent.setRecentDocuments(documents);
    gallery.shoot(&recent, QStringLiteral("startup-first-launch-recent"));
    recent.hide();

    // The offer, for an executable no entry runs (in a data folder of its own, and declined).
    QTemporaryDir data;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    AppMover::setOfferResponder({});
    AppMover::moveIfNecessary([] {});
    shootAlert(gallery, QStringLiteral("startup-registration-offer"));
    qputenv("XDG_DATA_HOME", previous);

    CocoaAppDelegate::importLinkAlert(2, 48 * 1024).beginSheetModalForWindow(nullptr, [](int) {});
    shootAlert(gallery, QStringLiteral("startup-import-link"));
});

}  // namespace
