// The share helper's compose dialog: five invoices from the downloads folder and a note.

#include "Gallery.h"

#include "share/ShareViewController.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

namespace {

// Shoots the compose dialog twice, first with five files from a temporary folder and a note, then
// with one file, a web link and no note.
const GallerySectionRegistration share(QStringLiteral("share"), [](Gallery& gallery) {
    QTemporaryDir downloads;
    QStringList items;
    for (const char* name : {"Rechnung Hotel Alster.pdf", "Bahnticket ICE 1021.pdf", "Taxiquittung.jpg",
                             "Tankbeleg 2026-03-12.pdf", "Abendessen Fischmarkt.png"}) {
        const QString path = downloads.filePath(QString::fromUtf8(name));
        // The same few bytes go into each file, whatever its extension.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArrayLiteral("%PDF-1.4\n%%EOF\n"));
        items.append(path);
    }
    // The folder's path goes along with the items, and downloads outlives both dialogs, so the
    // files exist as long as they are shown.
    ShareViewController dialog(ShareSend::attachmentsFor(items, downloads.path()));
    dialog.noteField()->setPlainText(QStringLiteral("Reise nach Hamburg"));
    gallery.shoot(&dialog, QStringLiteral("share-compose"));
    dialog.hide();

    ShareViewController empty(ShareSend::attachmentsFor({items.constFirst(), QStringLiteral("https://example.com/rechnung/4711")},
                                                        downloads.path()));
    gallery.shoot(&empty, QStringLiteral("share-compose-empty-note"));
    empty.hide();
});

}  // namespace
