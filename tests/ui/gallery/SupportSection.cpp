// The consent question of a crash report with its details open, and the support form with its
// attachments (log files, the preferences, a document) and its metadata shown.

#include "Gallery.h"

#include "app/crash/VelCrashManager.h"
#include "app/crash/VelCrashReporter.h"
#include "app/crash/VelSupportForm.h"
#include "ui/kit/QBWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// Shoots the crash consent alert with its details open, then the support form in three states: as
// presented, after a click on its details button, and with too large an attachment. The alert
// opens as a sheet that doesn't block, so visibleAlert() fetches the first visible message box
// after the event loop has run. writeFile() makes the attachments in a temporary folder that lives
// until the section ends. The form stays open through its three shots, so each builds on the state
// the one before left.
QMessageBox* visibleAlert()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Writes head, then brings the file to exactly size bytes. If the file can't be opened, nothing is
// written.
void writeFile(const QString& path, qint64 size, const QByteArray& head)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(head);
    // Growing a file this way fills the rest with zeros, so even the 27 MB attachment needs no
    // buffer of that size. A size below the length of head would cut head off.
    file.resize(size);
}

const GallerySectionRegistration support(QStringLiteral("support"), [](Gallery& gallery) {
    // The main window that the consent sheet is attached to. It is shown and settled first, so the
    // sheet has a visible parent.
    QBMainWindow host;
    host.setWindowTitle(QStringLiteral("Vanteo"));
    host.resize(820, 600);
    host.setCentralWidget(new QLabel(QStringLiteral(" "), &host));
    host.move(0, 0);
    host.show();
    Gallery::settle(200);

    VelCrashEvent event;
    // Ids, times and texts are fixed, so the details read the same in each run.
    event.eventID = QStringLiteral("3f2a9c0d51e84b7c9a0e6d2f1b4c8e7a");
    event.time = QDateTime(QDate(2026, 12, 27), QTime(9, 41, 5), Qt::UTC);
    event.level = QStringLiteral("error");
    event.message = QStringLiteral("Die Bibliothek konnte nicht gesichert werden: Zugriff verweigert");
    event.release = QStringLiteral("de.tavrolin.Vanteo@1.4+10400");
    event.environment = QStringLiteral("linux");
    event.userID = QStringLiteral("8KX2M4QZ7T1RB9WC5NHJ3VFD6P");
    // Two entries that lead up to the event: an info at 09:40:58 and an error at 09:41:05, the
    // same second as event.time.
    event.breadcrumbs = QJsonArray{
        QJsonObject{{QStringLiteral("timestamp"), QStringLiteral("2026-12-27T09:40:58.120Z")}, {QStringLiteral("level"), QStringLiteral("info")},
                    {QStringLiteral("category"), QStringLiteral("log")},
                    {QStringLiteral("data"), QJsonObject{{QStringLiteral("message"), QStringLiteral("FILENAMES %1")},
                                                         {QStringLiteral("file"), QStringLiteral("<CocoaAppDelegate.cpp:620>")}}}},
        QJsonObject{{QStringLiteral("timestamp"), QStringLiteral("2026-12-27T09:41:05.004Z")}, {QStringLiteral("level"), QStringLiteral("error")},
                    {QStringLiteral("category"), QStringLiteral("log")},
                    {QStringLiteral("data"), QJsonObject{{QStringLiteral("message"), QStringLiteral("")},
                                                         {QStringLiteral("file"), QStringLiteral("<QBBillvaneLibrary.cpp:290>")}}}},
    };
    // The alert gets the event's own JSON, so the fields set above are what its details show.
    const QString details = QString::fromUtf8(QJsonDocument(event.toJson()).toJson(QJsonDocument::Indented));
    // The answer is ignored: the handler is empty, and the box is rejected after its shot.
    VelCrashManager::consentAlert(event.message, details, true).beginSheetModalForWindow(&host, [](int) {});
    Gallery::settle(200);
    if (QMessageBox* box = visibleAlert()) {
        // The details button: the one of the box's own.
        for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
            // Found by its label, which must contain "Details" in the language the gallery runs
            // in. Stopping at the first match makes sure that just one button is clicked.
            if (button->text().contains(QStringLiteral("Details")) && button->isVisible()) {
                button->click();
                break;
            }
        }
        Gallery::settle(200);
        gallery.shoot(box, QStringLiteral("support-consent-details"));
        box->reject();
        Gallery::settle();
    }

    // Declared before the form and so destroyed after it: the attached files exist as long as the
    // form does.
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // The four files come to 184 + 12288 + 6 + 1337 = 13815 KiB, about 13.5 MiB. The scan of 27
    // MiB added later brings the total to about 40.5 MiB.
    writeFile(dir.filePath(QStringLiteral("current.log")), 184 * 1024, "2026-12-27T09:40:58.120+01:00 INFO …\n");
    writeFile(dir.filePath(QStringLiteral("previous.log")), 12 * 1024 * 1024, "2026-12-26T18:02:11.004+01:00 INFO …\n");
    writeFile(dir.filePath(QStringLiteral("crashed-20261226-180311-48213.log")), 6 * 1024, "Signal: SIGSEGV (11)\n");
    writeFile(dir.filePath(QStringLiteral("Rechnung 2026-12 Stadtwerke.pdf")), 1337 * 1024, "%PDF-1.7\n");

    VelSupportForm form;
    QMenu menu;
    // The actions have no handlers; they only fill the menu.
    menu.addAction(QStringLiteral("Einstellungen anhängen"));
    menu.addAction(QStringLiteral("Protokolldateien anhängen"));
    menu.addAction(QStringLiteral("Ausgewählte Belege anhängen"));
    form.setAttachmentMenu(&menu);
    form.setSubjectTypes({VelSupportForm::problemReportSubjectType(), VelSupportForm::defaultSubjectType()});
    form.setBody(QStringLiteral("Ich habe Folgendes getan, bevor der Fehler auftrat:\n\nBeim Sichern der Bibliothek auf dem Netzlaufwerk."));
    form.addAttachment(VelSupportAttachment::file(dir.filePath(QStringLiteral("current.log")), true));
    form.addAttachment(VelSupportAttachment::file(dir.filePath(QStringLiteral("previous.log")), true));
    form.addAttachment(VelSupportAttachment::file(dir.filePath(QStringLiteral("crashed-20261226-180311-48213.log")), true));
    // Made from 3200 bytes in memory, so this attachment has no file in the folder.
    form.addAttachment(VelSupportAttachment::fromData(QByteArray(3200, 'x'), QStringLiteral("Preferences.plist")));
    form.addAttachment(VelSupportAttachment::file(dir.filePath(QStringLiteral("Rechnung 2026-12 Stadtwerke.pdf"))));
    form.setMetadata({{QStringLiteral("App User UID"), QStringLiteral("8KX2M4QZ7T1RB9WC5NHJ3VFD6P")},
                      {QStringLiteral("Hardware Memory"), QStringLiteral("16 GB")},
                      {QStringLiteral("Crash Reports"), QStringLiteral("https://reports.example/vanteo/?project=2&query=user%3Aid%3A8KX2M4QZ7T1RB9WC5NHJ3VFD6P")}});
    form.move(0, 0);
    form.present();
    Gallery::settle(200);
    gallery.shoot(&form, QStringLiteral("support-form"));
    // Looked up by object name, which unlike the alert's label doesn't depend on the language.
    if (auto* details = form.findChild<QPushButton*>(QStringLiteral("detailsButton")))
        details->click();
    Gallery::settle(200);
    gallery.shoot(&form, QStringLiteral("support-form-details"));

    // Over the cap: Send is disabled and the form says why.
    writeFile(dir.filePath(QStringLiteral("Scan Jahresabschluss.pdf")), 27 * 1024 * 1024, "%PDF-1.7\n");
    // Added while the form is on screen, so the form has to update what it already shows.
    form.addAttachment(VelSupportAttachment::file(dir.filePath(QStringLiteral("Scan Jahresabschluss.pdf"))));
    if (auto* details = form.findChild<QPushButton*>(QStringLiteral("detailsButton")))
        details->click();
    Gallery::settle(200);
    gallery.shoot(&form, QStringLiteral("support-form-too-large"));
    // Both windows are hidden so that they don't stay on screen for sections that run later.
    form.hide();
    host.hide();
});

}  // namespace
