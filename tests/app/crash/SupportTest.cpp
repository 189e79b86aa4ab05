// The support form against a support server on 127.0.0.1: links with and without a thread, the
// attachments (paths, sizes, the 25 MiB cap, the last 10 MiB of a large log), what the request
// carries (and the secret keys it does not), and the confirmation.

#include "LoopbackServer.h"

#include "app/crash/VelCrashManager.h"
#include "app/crash/VelRelease.h"
#include "app/crash/VelSupportForm.h"
#include "app/shell/VelAppDelegate.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/QBDeploymentSettings.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLog.h"
#include "support/TestSupport.h"
#include "ui/kit/QBAlert.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

using crashtest::LoopbackServer;

namespace {

class TestDelegate : public VelAppDelegate {
public:
    QString reporterDSN() const override { return QString(); }
    QString reporterURL() const override { return QString(); }
    QString githubProjectName() const override { return QStringLiteral("vanteo-linux"); }
    QString repliesProductName() const override { return QStringLiteral("Vanteo"); }
    QString repliesFormIdentifier() const override { return QStringLiteral("form0123456789abcdefghijkl"); }
    // The argument is ignored and just the addition is returned. With "Linux" the sent subject
    // reads "Support Request — Linux Version …", so the caller places the text inside its own
    // subject.
    QString repliesModifySubject(const QString&) const override { return subjectAddition; }
    QString subjectAddition;
};

// The parts of a multipart body: name → values (file parts as "filename=…" plus their bytes).
struct Parts {
    // A multi map, because a field such as "languages" may come more than once.
    QMultiMap<QString, QByteArray> fields;
    // Keyed by file name, not by field name; a second part with the same file name would replace
    // the first.
    QMap<QString, QByteArray> files;
};

// Walks from one boundary to the next and sorts the parts by whether their head carries a file
// name. It expects a body with CRLF line ends and the boundary as the last thing in the content
// type, without quotes.
Parts parseMultipart(const LoopbackServer::Request& request)
{
    Parts parts;
    const QByteArray type = request.headers.value("content-type");
    // The 9 is the length of "boundary="; in the body the delimiter has two more dashes in front.
    const QByteArray boundary = "--" + type.mid(type.indexOf("boundary=") + 9);
    qsizetype at = request.body.indexOf(boundary);
    while (at >= 0) {
        // Two dashes straight after a boundary mark the closing one, which ends the loop.
        const qsizetype start = at + boundary.size();
        if (request.body.mid(start, 2) == "--")
            break;
        const qsizetype next = request.body.indexOf(boundary, start);
        // Leaves out the CRLF after this boundary and the one before the next. With start 10 and
        // next 50, the part is the 36 bytes from 12 to 47.
        const QByteArray part = request.body.mid(start + 2, next - start - 4);
        const qsizetype split = part.indexOf("\r\n\r\n");
        const QByteArray head = part.left(split);
        // Skips the four bytes of the blank line that ends the head. The content stays raw bytes,
        // so binary attachments can be compared exactly.
        const QByteArray content = part.mid(split + 4);
        const QRegularExpressionMatch name = QRegularExpression(QStringLiteral("name=\"([^\"]+)\"")).match(QString::fromUtf8(head));
        const QRegularExpressionMatch file = QRegularExpression(QStringLiteral("filename=\"([^\"]+)\"")).match(QString::fromUtf8(head));
        if (file.hasMatch())
            parts.files.insert(file.captured(1), content);
        else
            parts.fields.insert(name.captured(1), content);
        at = next;
    }
    return parts;
}

// Members are built before SetUp runs, so the server already has an address when the defaults are
// filled.
class SupportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults = std::make_shared<QBUserDefaults>();
        defaults->setObject(Value(server.host()), QBDeploymentKey::SupportHost);
        // Seeded so that the first test can show that neither this key nor its value is sent.
        defaults->setObject(Value(QStringLiteral("https://0123abcd@reports.example/1")), QBDeploymentKey::ReporterDSN);
        // This value has to come back as "App User UID" in the metadata, and its key in the
        // attached preferences.
        defaults->setObject(Value(QStringLiteral("UPD-1")), QStringLiteral("UpdaterAppID"));
        QBUserDefaults::setStandard(defaults);
        previousLog = VelLog::sharedObject();
        auto log = std::make_shared<VelLog>(folder.path());
        log->setEchoToStandardError(false);
        VelLog::setSharedObject(log);
        // Gives current.log a known text, which the first test looks for in the uploaded file.
        log->logLevel(VelLogLevel::Info, __FILE__, __func__, __LINE__, QString(), QStringLiteral("a line of this run"));
        // Keeps a copy of the alert for the test and answers it with the first button, so no one
        // has to click.
        QBAlert::setResponder([this](const QBAlert& alert) {
            alerts.append(alert);
            return QBAlert::firstButtonReturn;
        });
        VelSupportForm::sharedForm().clearAttachments();
    }
    void TearDown() override
    {
        VelSupportForm::sharedForm().hide();
        VelSupportForm::sharedForm().clearAttachments();
        // The responder holds a pointer to this fixture, so it must be gone before the fixture is.
        QBAlert::setResponder({});
        // Puts the earlier log back while the temporary folder still exists; the folder is removed
        // later, with the members.
        VelLog::setSharedObject(previousLog);
        QBUserDefaults::setStandard(nullptr);
    }

    VelSupportForm& form() { return VelSupportForm::sharedForm(); }
    QStringList attachmentNames()
    {
        QStringList names;
        for (const VelSupportAttachment& attachment : form().attachments())
            names.append(attachment.name);
        return names;
    }
    // Clicks the real button and runs the event loop until the form reports the end. Returns the
    // form's own verdict; a timeout of 20 seconds fails the test and also returns false.
    bool sendAndWait()
    {
        bool finished = false;
        bool sent = false;
        // Connected before the click, so a signal sent during the click is not missed. The
        // connection ends with its first signal, so a later send does not write to these locals.
        QObject::connect(&form(), &VelSupportForm::finishedSending, &form(), [&](bool ok, const QString&) {
            finished = true;
            sent = ok;
        }, Qt::SingleShotConnection);
        form().findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
        EXPECT_TRUE(testsupport::spinUntil([&] { return finished; }, std::chrono::seconds(20)));
        return sent;
    }

    QTemporaryDir folder;
    LoopbackServer server;
    std::shared_ptr<QBUserDefaults> defaults;
    std::shared_ptr<VelLog> previousLog;
    QList<QBAlert> alerts;
    TestDelegate delegate;
};

}  // namespace

TEST_F(SupportTest, ALinkWithAThreadAttachesLogsAndPreferencesAndSendsOnlyOnSend)
{
    delegate.handleSupportURL(QUrl(QStringLiteral("vanteo://support?threadId=T-77")));
    ASSERT_TRUE(form().isVisible());
    EXPECT_EQ(form().request().threadId, QStringLiteral("T-77"));
    EXPECT_EQ(form().request().body, QStringLiteral("Attached you will find the requested information."));
    EXPECT_EQ(attachmentNames(), (QStringList{QStringLiteral("current.log"), QStringLiteral("Preferences.plist")}));
    // The thread now sits in the form's request, and nothing of it may remain pending in the
    // delegate.
    EXPECT_TRUE(delegate.supportContext().isEmpty());
    // Every attachment is listed with its size.
    auto* list = form().findChild<QTreeWidget*>(QStringLiteral("attachments"));
    // Stops the test here if the rows are missing, as the next check reads row 0.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_FALSE(list->topLevelItem(0)->text(1).isEmpty());
    // Nothing has left yet.
    testsupport::spinFor(std::chrono::milliseconds(100));
    // The event loop has just run for 100 ms, so a request sent on opening would have had time to
    // arrive.
    EXPECT_TRUE(server.requests.isEmpty());

    // Set after the form opened and still expected in the subject, so the delegate must be asked
    // later than that.
    delegate.subjectAddition = QStringLiteral("Linux");
    ASSERT_TRUE(sendAndWait());
    ASSERT_EQ(server.requests.size(), 1);
    const LoopbackServer::Request& request = server.requests.first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    const Parts parts = parseMultipart(request);
    EXPECT_EQ(parts.fields.value(QStringLiteral("product")), QByteArray("Vanteo"));
    EXPECT_EQ(parts.fields.value(QStringLiteral("formId")), QByteArray("form0123456789abcdefghijkl"));
    // A multi map returns the values of one key with the latest first: "de", "en" here means that
    // "en" came first in the body.
    EXPECT_EQ(parts.fields.values(QStringLiteral("languages")), (QList<QByteArray>{"de", "en"}));
    EXPECT_EQ(parts.fields.value(QStringLiteral("threadId")), QByteArray("T-77"));
    EXPECT_EQ(parts.fields.value(QStringLiteral("subject")),
              (QStringLiteral("Support Request — Linux Version %1").arg(VelRelease::shortVersion()).toUtf8()));
    EXPECT_EQ(parts.fields.value(QStringLiteral("body")), QByteArray("Attached you will find the requested information."));
    const QJsonObject metadata = QJsonDocument::fromJson(parts.fields.value(QStringLiteral("metadata"))).object();
    EXPECT_EQ(metadata.value(QStringLiteral("App User UID")).toString(), QStringLiteral("UPD-1"));
    // The amount depends on the machine, so just the unit is checked.
    EXPECT_TRUE(metadata.value(QStringLiteral("Hardware Memory")).toString().endsWith(QStringLiteral(" GB")));
    // Map keys come sorted, and capital "P" sorts before small "c"; the form itself lists the log
    // first.
    EXPECT_EQ(parts.files.keys(), (QStringList{QStringLiteral("Preferences.plist"), QStringLiteral("current.log")}));
    EXPECT_TRUE(parts.files.value(QStringLiteral("current.log")).contains("a line of this run"));
    const QByteArray preferences = parts.files.value(QStringLiteral("Preferences.plist"));
    EXPECT_TRUE(preferences.contains("UpdaterAppID"));
    EXPECT_FALSE(preferences.contains("QBReporterDSN"));
    // Searches the whole body, so the value would also be noticed in the log or the metadata.
    EXPECT_FALSE(request.body.contains("0123abcd@reports"));
    // The confirmation, and a form that is empty again.
    ASSERT_TRUE(testsupport::spinUntil([this] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts.last().informativeText, lc(QStringLiteral("support.feedback")));
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(form().attachments().isEmpty());
}

TEST_F(SupportTest, ALinkWithoutThreadOpensThePlainFormAndWithoutHostNothing)
{
    delegate.handleSupportURL(QUrl(QStringLiteral("vanteo://support")));
    ASSERT_TRUE(form().isVisible());
    EXPECT_TRUE(form().request().threadId.isEmpty());
    EXPECT_TRUE(form().request().body.isEmpty());
    EXPECT_TRUE(form().attachments().isEmpty());
    // Hidden again, so that the next check can tell whether the import link opens it.
    form().hide();

    delegate.handleSupportURL(QUrl(QStringLiteral("vanteo://import?content=x")));
    EXPECT_FALSE(form().isVisible());

    // The fixture's object is the installed standard one, so this change counts at once.
    defaults->setObject(Value(QString()), QBDeploymentKey::SupportHost);
    EXPECT_FALSE(delegate.canShowSupportForm());
    delegate.handleSupportURL(QUrl(QStringLiteral("vanteo://support?threadId=T-1")));
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(delegate.supportContext().isEmpty());
}

TEST_F(SupportTest, AfterACrashTheFormAsksWhatHappenedWithTheLogs)
{
    delegate.doShowSupportFormAfterCrash();
    ASSERT_TRUE(form().isVisible());
    EXPECT_EQ(form().request().subject, VelSupportForm::problemReportSubjectType());
    EXPECT_EQ(form().request().body, QStringLiteral("I did the following before the error occurred:\n\n"));
    // Unlike a link with a thread, a crash attaches the log without the preferences.
    EXPECT_EQ(attachmentNames(), QStringList{QStringLiteral("current.log")});
    // The attachment menu: preferences, logs.
    ASSERT_NE(form().attachmentMenu(), nullptr);
    QStringList items;
    for (QAction* action : form().attachmentMenu()->actions())
        items.append(action->text());
    EXPECT_EQ(items, (QStringList{QStringLiteral("Attach Preferences"), QStringLiteral("Attach Log Files")}));
}

TEST_F(SupportTest, AttachmentsOver25MiBDisableSendAndALargeLogGoesAsItsLastTenMiB)
{
    const QString big = QDir(folder.path()).filePath(QStringLiteral("scan.pdf"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing gives the file its length without writing 26 MiB; it is 1 MiB over the cap.
        ASSERT_TRUE(file.resize(26 * 1024 * 1024));
    }
    const QString bigLog = QDir(folder.path()).filePath(QStringLiteral("previous.log"));
    {
        QFile file(bigLog);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(11 * 1024 * 1024));
        // Marks the last four bytes of the 11 MiB file, from offset 11534332. A cut that kept the
        // beginning would lose them.
        file.seek(file.size() - 4);
        file.write("TAIL");
    }
    delegate.showSupportForm();
    form().addAttachment(VelSupportAttachment::file(big));
    auto* send = form().findChild<QPushButton*>(QStringLiteral("sendButton"));
    auto* warning = form().findChild<QLabel*>(QStringLiteral("sizeWarning"));
    EXPECT_FALSE(send->isEnabled());
    // isHidden reads the label's own state and does not depend on whether its window is on screen.
    EXPECT_FALSE(warning->isHidden());
    EXPECT_FALSE(form().blockReason().isEmpty());
    form().removeAttachment(0);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(warning->isHidden());

    // Picks up previous.log from the log folder by its name. Cut to 10 MiB, it leaves the total
    // under the cap, so sending stays possible.
    delegate.attachConsoleLog();
    ASSERT_EQ(attachmentNames(), (QStringList{QStringLiteral("current.log"), QStringLiteral("previous.log")}));
    const VelSupportAttachment log = form().attachments().at(1);
    EXPECT_TRUE(log.isCut());
    EXPECT_EQ(log.sentSize(), VelSupportAttachment::maxLogBytes);
    auto* list = form().findChild<QTreeWidget*>(QStringLiteral("attachments"));
    EXPECT_TRUE(list->topLevelItem(1)->text(1).contains(QStringLiteral("last")));
    ASSERT_TRUE(sendAndWait());
    const Parts parts = parseMultipart(server.requests.first());
    const QByteArray sent = parts.files.value(QStringLiteral("previous.log"));
    // The size shown in the form is not enough; this counts the bytes that really arrived.
    EXPECT_EQ(sent.size(), VelSupportAttachment::maxLogBytes);
    EXPECT_TRUE(sent.endsWith("TAIL"));
}

TEST_F(SupportTest, AFailedSendKeepsTheFormAndSaysWhy)
{
    // The server receives the request and refuses it, so this covers an error answer, not a lost
    // connection.
    server.status = 503;
    delegate.showSupportForm();
    delegate.attachPreferences();
    EXPECT_FALSE(sendAndWait());
    EXPECT_TRUE(form().isVisible());
    // The attachment must survive the failure so that the user can send again without collecting
    // it anew.
    EXPECT_EQ(attachmentNames(), QStringList{QStringLiteral("Preferences.plist")});
    EXPECT_FALSE(form().findChild<QLabel*>(QStringLiteral("status"))->text().isEmpty());
    // The reason appears in the form's status label; the confirmation alert belongs to a
    // successful send.
    EXPECT_TRUE(alerts.isEmpty());
}

TEST(SupportAddress, OnlyHttpsOrALoopbackHostIsTaken)
{
    // A bare host name gets https and the fixed path.
    EXPECT_EQ(VelSupportRequest::postAddress(QStringLiteral("support.example")).toString(), QStringLiteral("https://support.example/v1/messages"));
    // Plain http passes for a loopback address, and the trailing slash does not become a double
    // one.
    EXPECT_EQ(VelSupportRequest::postAddress(QStringLiteral("http://127.0.0.1:9/")).toString(), QStringLiteral("http://127.0.0.1:9/v1/messages"));
    // Refusal shows as an empty URL.
    EXPECT_TRUE(VelSupportRequest::postAddress(QStringLiteral("http://support.example")).isEmpty());
    EXPECT_TRUE(VelSupportRequest::postAddress(QString()).isEmpty());
}
