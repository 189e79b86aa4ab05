// The reporter with consent against a server on 127.0.0.1, the consent alert answered by the
// kit's test double.

#include "LoopbackServer.h"

#include "app/crash/VelCrashManager.h"
#include "app/crash/VelCrashReporter.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLogger.h"
#include "support/LogRecorder.h"
#include "support/TestSupport.h"
#include "ui/kit/QBAlert.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QWidget>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

using crashtest::LoopbackServer;

namespace {

// Given as the user part of the endpoint's address; the tests then look for it in the header, the
// path and the log.
const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");

// Holds everything one reporter needs: a folder for logs and crash files, a server, a window to
// ask on and a recorder for the log. The manager itself is made by configure(), so that a test can
// set the answer, the status and the release first.
class ReporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
        // Takes the place of the user: every alert is recorded and answered at once with the
        // current value of answer, which a test may change between questions.
        QBAlert::setResponder([this](const QBAlert& alert) {
            asked.append(alert);
            return answer;
        });
    }
    void TearDown() override
    {
        // The manager goes first, while the responder and the defaults it may still use are there.
        // It is null if a test never made one.
        if (manager)
            manager->shutdown();
        QBAlert::setResponder({});
        QBUserDefaults::setStandard(nullptr);
    }

    // A manager with a window to ask on (unless told otherwise), reporting to the server.
    void configure(const QString& dsn, bool withWindow = true, bool withComment = false)
    {
        // The new manager is built before the old one is destroyed, so a test that calls this
        // again shuts the old one down beforehand.
        manager = std::make_unique<VelCrashManager>();
        VelCrashManager::Hooks hooks;
        // Leaving the finder out stands for the command line, which has no window. That is not the
        // same as a finder that returns null, where the question waits for a window.
        if (withWindow)
            hooks.windowFinder = [this] { return &window; };
        // Decides whether the alert has the middle button "Send with Comment".
        hooks.canShowSupportForm = [withComment] { return withComment; };
        hooks.showSupportFormAfterCrash = [this] { ++supportFormsShown; };
        manager->setHooks(std::move(hooks));
        // Hooks and release are set ahead of the manager's configure(), because that call can
        // already lead to the question about a crash of the previous run.
        if (!release.isEmpty())
            manager->setRelease(release, 7);
        manager->configure(dsn, QString(), {}, folder.path());
    }

    QString dsn() const { return server.url(QStringLiteral("/api/1/store"), key); }

    // Until the reporter has nothing in hand, then a little longer for a stray request.
    void settle()
    {
        // Gives what was just logged time to reach the reporter, which might otherwise still look
        // idle.
        testsupport::spinFor(std::chrono::milliseconds(50));
        // Polls with a wait of 0 and turns the event loop in between. One long wait would block
        // the thread on which the server has to answer.
        EXPECT_TRUE(testsupport::spinUntil([this] { return manager->reporter().waitUntilIdle(0); }, std::chrono::seconds(20)));
        testsupport::spinFor(std::chrono::milliseconds(100));
    }

    // An index beyond the requests gives an empty object, so a missing request shows as a failed
    // comparison and not as an access out of range.
    QJsonObject sentEvent(int index = 0) const
    {
        return QJsonDocument::fromJson(server.requests.value(index).body).object();
    }

    QTemporaryDir folder;
    LogRecorder log;
    LoopbackServer server;
    QWidget window;
    // Declared after the folder, the server and the window, and so destroyed before them.
    std::unique_ptr<VelCrashManager> manager;
    QList<QBAlert> asked;
    // A position, not a meaning: the second button is Cancel in the alert with two buttons and
    // "Send with Comment" in the one with three.
    int answer = QBAlert::firstButtonReturn;
    int supportFormsShown = 0;
    QString release;
};

}  // namespace

// Every row logs its errors through a fresh manager and then counts questions and requests
// separately. That tells a refusal (asked, not sent) from a reporter that is off (neither), and a
// failed send (asked and arrived) from both.
TEST_F(ReporterTest, ConsentDecidesWhatIsSent)
{
    // The field requests counts what reached the server, whatever it answered: the row with status
    // 500 expects one request too.
    struct Case {
        const char* name;
        int answer;
        QStringList errors;    // level-1 lines, in order
        bool window = true;    // false: the command line, which shows no window
        bool endpoint = true;
        int status = 200;
        QString release;
        int questions;
        int requests;
        QString logged;        // a line that must be in the log ("2 …": its level first)
    };
    const Case cases[] = {
        {"send gives one request", QBAlert::firstButtonReturn, {QStringLiteral("Import failed")}, true, true, 200, {}, 1, 1,
         QStringLiteral("4 Will send bug report with eventId=")},
        {"cancel gives none", QBAlert::secondButtonReturn, {QStringLiteral("Import failed")}, true, true, 200, {}, 1, 0,
         QStringLiteral("4 Will NOT send bug report with eventId=")},
        {"closing the sheet unanswered is cancel", QBAlert::abortReturn, {QStringLiteral("Import failed")}, true, true, 200, {}, 1,
         0, QStringLiteral("4 Will NOT send")},
        {"the same message twice is asked once", QBAlert::firstButtonReturn,
         {QStringLiteral("Import failed"), QStringLiteral("Import failed")}, true, true, 200, {}, 1, 1,
         QStringLiteral("4 Do not send, already seen")},
        {"two messages are asked each", QBAlert::firstButtonReturn,
         {QStringLiteral("Import failed"), QStringLiteral("Export failed")}, true, true, 200, {}, 2, 2, {}},
        {"a beta is asked too", QBAlert::firstButtonReturn, {QStringLiteral("Import failed")}, true, true, 200,
         QStringLiteral("1.5b2"), 1, 1, {}},
        {"the command line asks and sends nothing", QBAlert::firstButtonReturn, {QStringLiteral("Import failed")}, false, true,
         200, {}, 0, 0, {}},
        {"an empty endpoint sends nothing", QBAlert::firstButtonReturn, {QStringLiteral("Import failed")}, true, false, 200, {},
         0, 0, QStringLiteral("4 Reporter set up: off")},
        {"a failed send makes no event", QBAlert::firstButtonReturn, {QStringLiteral("Import failed")}, true, true, 500, {}, 1, 1,
         QStringLiteral("2 The report ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so whatever is counted has to start empty for each.
        log.clear();
        asked.clear();
        server.requests.clear();
        server.status = c.status;
        answer = c.answer;
        // An empty release leaves the manager's own in place; assigning it in every row keeps the
        // beta's from reaching the next one.
        release = c.release;
        configure(c.endpoint ? dsn() : QString(), c.window);
        // The errors are logged one straight after the other, without waiting for an answer, so
        // the second can arrive while the first is still being asked about.
        for (const QString& error : c.errors)
            logError(error);
        settle();
        EXPECT_EQ(asked.size(), c.questions);
        EXPECT_EQ(server.requests.size(), c.requests);
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logged)) << log.messages().join(QLatin1Char('\n')).toStdString();
        }
        // A failed send is a warning, never an error line (which would be a new event).
        EXPECT_EQ(log.messages(VelLogLevel::Error).size(), c.errors.size());
        if (c.requests > 0) {
            const QJsonObject event = sentEvent();
            // With two errors the first request must belong to the first one: the order of logging
            // is kept.
            EXPECT_EQ(event.value(QStringLiteral("message")).toString(), c.errors.first());
            EXPECT_EQ(event.value(QStringLiteral("level")).toString(), QStringLiteral("error"));
            EXPECT_EQ(event.value(QStringLiteral("environment")).toString(), QStringLiteral("linux"));
            EXPECT_EQ(event.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString(), manager->userID());
            EXPECT_EQ(event.value(QStringLiteral("event_id")).toString().size(), 32);
            if (!c.release.isEmpty()) {
                // The 7 is the build number configure() passes.
                EXPECT_EQ(event.value(QStringLiteral("release")).toString(), QStringLiteral("de.tavrolin.Vanteo@1.5b2+7"));
            }
        }
        if (c.questions > 0) {
            const QBAlert& alert = asked.first();
            // The question shows the logged message itself as its title, so the user sees which
            // error it is about.
            EXPECT_EQ(alert.messageText, c.errors.first());
            EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Send"), QStringLiteral("Cancel")}));
            EXPECT_EQ(alert.style, QBAlert::Style::Critical);
            EXPECT_TRUE(alert.informativeText.startsWith(QStringLiteral("By sending these error details")));
            // The details show the report as it goes.
            EXPECT_TRUE(alert.detailedText.contains(QStringLiteral("\"message\": \"%1\"").arg(c.errors.first())));
        }
        // Ends this row's reporter before the next configure() replaces the manager.
        manager->shutdown();
    }
}

// Three lines of different kinds come before the error, and the report's breadcrumbs are then
// compared with them. The same request shows where the key travels: in a header of its own, not in
// the path.
TEST_F(ReporterTest, BreadcrumbsCarryTheFormatNeverItsArgumentsAndTheKeyStaysOutOfAddressAndLog)
{
    configure(dsn());
    // The format and its argument are passed separately, so the reporter can keep the first and
    // leave out the second.
    logInfo(QStringLiteral("FILENAMES %1"), QStringLiteral("/home/anna/Rechnung 2026-03.pdf"));
    // Here the file name is already part of the text and there is no format to fall back on, so
    // the whole message has to stay out.
    logWarn(QStringLiteral("A finished text with /home/anna/Kontoauszug.pdf"));
    // Sent straight to the shared log at Debug level, which must not become a breadcrumb.
    VelLog::sharedObject()->logLevel(VelLogLevel::Debug, __FILE__, __func__, __LINE__, QString(), QStringLiteral("debug"));
    logError(QStringLiteral("Import failed"));
    settle();
    ASSERT_EQ(server.requests.size(), 1);
    const LoopbackServer::Request& request = server.requests.first();
    // The search covers the whole body, so a file name in any field of the event fails the test.
    EXPECT_FALSE(request.body.contains("Rechnung")) << request.body.toStdString();
    EXPECT_FALSE(request.body.contains("Kontoauszug")) << request.body.toStdString();
    QStringList messages;
    // Filled in step with messages: the same index in both lists is the same breadcrumb.
    QStringList files;
    for (const QJsonValue& crumb : sentEvent().value(QStringLiteral("breadcrumbs")).toArray()) {
        const QJsonObject data = crumb.toObject().value(QStringLiteral("data")).toObject();
        EXPECT_EQ(crumb.toObject().value(QStringLiteral("category")).toString(), QStringLiteral("log"));
        messages.append(data.value(QStringLiteral("message")).toString());
        files.append(data.value(QStringLiteral("file")).toString());
    }
    ASSERT_GE(messages.size(), 2);
    EXPECT_TRUE(messages.contains(QStringLiteral("FILENAMES %1")));
    // A finished text leaves only where it was logged.
    const qsizetype finished = files.indexOf(QRegularExpression(QStringLiteral("<ReporterTest\\.cpp:\\d+>")), messages.indexOf(QStringLiteral("FILENAMES %1")) + 1);
    ASSERT_GE(finished, 0);
    EXPECT_EQ(messages.at(finished), QString());
    EXPECT_FALSE(messages.contains(QStringLiteral("debug")));
    EXPECT_EQ(request.headers.value("x-vanteo-reporter-key"), key.toUtf8());
    EXPECT_FALSE(request.path.contains(key.toUtf8()));
    EXPECT_FALSE(log.messages().join(QLatin1Char('\n')).contains(key));
}

// A crash file is laid out as an ended process leaves it, once with an endpoint and once without.
// Both rounds must notice the crash and move the file aside; the question and the request belong
// to the first alone.
TEST_F(ReporterTest, TheCrashOfThePreviousRunIsOfferedOnceAndStaysAmongTheLogs)
{
    for (const bool endpoint : {true, false}) {
        SCOPED_TRACE(endpoint ? "with an endpoint" : "without one");
        log.clear();
        asked.clear();
        server.requests.clear();
        QFile crash(QDir(folder.path()).filePath(QStringLiteral("crash-4242.log")));
        ASSERT_TRUE(crash.open(QIODevice::WriteOnly));
        // Nobody holds a lock on this file, so process 4242 counts as ended.
        crash.write("Signal: SIGSEGV (11)\nStack:\n");
        // Closed before the manager starts, so that it finds the text on disk and not an empty
        // file.
        crash.close();
        configure(endpoint ? dsn() : QString());
        settle();
        EXPECT_TRUE(manager->didCrashLastTime());
        EXPECT_TRUE(log.contains(QStringLiteral("4 Did crash last time")));
        EXPECT_EQ(asked.size(), endpoint ? 1 : 0);
        if (endpoint) {
            EXPECT_EQ(asked.first().messageText, QStringLiteral("Vanteo crashed in the previous run"));
            ASSERT_EQ(server.requests.size(), 1);
            EXPECT_EQ(sentEvent().value(QStringLiteral("message")).toString(), QStringLiteral("Vanteo crashed in the previous run"));
            EXPECT_TRUE(sentEvent().value(QStringLiteral("crash")).toString().contains(QStringLiteral("SIGSEGV")));
        }
        // Moving the file may finish after the reporter has become idle, so it is waited for. The
        // check goes by name and notices the renaming.
        EXPECT_TRUE(testsupport::spinUntil([&] { return !crash.exists(); }));
        EXPECT_FALSE(QDir(folder.path()).entryList({QStringLiteral("crashed-*-4242.log")}, QDir::Files).isEmpty());
        manager->shutdown();
        // Not offered again.
        asked.clear();
        // With an endpoint in both rounds: a crash found while reporting was off is not offered
        // later when an endpoint is there.
        configure(dsn());
        settle();
        EXPECT_FALSE(manager->didCrashLastTime());
        EXPECT_TRUE(asked.isEmpty());
        manager->shutdown();
        // Otherwise the first round's file would satisfy the second round's search for
        // crashed-*-4242.log.
        for (const QString& name : QDir(folder.path()).entryList({QStringLiteral("crashed-*.log")}, QDir::Files))
            QFile::remove(QDir(folder.path()).filePath(name));
    }
}

// One press has two results: the report goes out and the form opens.
TEST_F(ReporterTest, SendWithCommentSendsAndThenShowsTheSupportForm)
{
    answer = QBAlert::secondButtonReturn;
    configure(dsn(), true, true);
    logError(QStringLiteral("Import failed"));
    settle();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().buttons,
              (QStringList{QStringLiteral("Send"), QStringLiteral("Send with Comment"), QStringLiteral("Cancel")}));
    EXPECT_EQ(server.requests.size(), 1);
    // Waited for, since the form may open only after the reporter has become idle.
    EXPECT_TRUE(testsupport::spinUntil([this] { return supportFormsShown == 1; }));
}

// The reporter has to stay busy as long as the question is open, and shutdown() has to settle it
// without showing it.
TEST_F(ReporterTest, AQuestionWaitsForAWindowAndQuittingCountsAsCancel)
{
    // No window yet: the question waits; quitting answers it with Cancel.
    manager = std::make_unique<VelCrashManager>();
    VelCrashManager::Hooks hooks;
    // The finder is there but has no window yet, so the question is put off and not dropped.
    hooks.windowFinder = [] { return nullptr; };
    manager->setHooks(std::move(hooks));
    manager->configure(dsn(), QString(), {}, folder.path());
    logError(QStringLiteral("First"));
    // Long enough for a wrongly given answer to show; the reporter must still be busy afterwards.
    testsupport::spinFor(std::chrono::milliseconds(700));
    EXPECT_FALSE(manager->reporter().waitUntilIdle(0));
    manager->shutdown();
    EXPECT_TRUE(manager->reporter().waitUntilIdle(2000));
    EXPECT_TRUE(log.contains(QStringLiteral("4 Will NOT send bug report")));
    testsupport::spinFor(std::chrono::milliseconds(100));
    // No alert was ever shown, so the Cancel came from the shutdown and not from the responder.
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(server.requests.isEmpty());
}

// The filter holds the first event back, so that the queue behind it fills up under the test's
// control. The numbers are then exact: one in hand, twenty waiting, the rest refused.
TEST(CrashReporter, AtMostTwentyEventsWaitBehindTheOneInHand)
{
    LoopbackServer server;
    VelCrashReporter reporter;
    std::mutex mutex;
    std::condition_variable answered;
    bool release = false;
    int filtered = 0;
    VelCrashReporter::Options options;
    options.dsn = server.url(QStringLiteral("/store"), key);
    // Called on a thread other than the test's, which goes on while the filter waits. Everything
    // it shares with the test is therefore read and changed under the mutex. Its false keeps each
    // event from being sent.
    options.beforeSend = [&](VelCrashEvent&) {
        std::unique_lock lock(mutex);
        ++filtered;
        // Waiting gives up the mutex, so the test can read the counter meanwhile. Once release is
        // true, later events pass without waiting.
        answered.wait(lock, [&] { return release; });
        return false;
    };
    ASSERT_TRUE(reporter.start(options));
    ASSERT_TRUE(reporter.captureEvent(QStringLiteral("error"), QStringLiteral("in hand")));
    // The first event must have left the queue before the others come; otherwise it would take one
    // of their places.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        std::lock_guard lock(mutex);
        return filtered == 1;
    }));
    int queued = 0;
    // 25 attempts for 20 places: captureEvent returns false for the last five.
    for (int i = 0; i < VelCrashReporter::maxWaiting + 5; ++i)
        queued += reporter.captureEvent(QStringLiteral("error"), QStringLiteral("waiting %1").arg(i)) ? 1 : 0;
    EXPECT_EQ(queued, VelCrashReporter::maxWaiting);
    {
        // Changed under the mutex, so the notification cannot fall between the filter's check and
        // its going to sleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    answered.notify_all();
    EXPECT_TRUE(reporter.waitUntilIdle(20000));
    // The one in hand and the twenty that waited, 21 in all; a refused event never reaches the
    // filter.
    EXPECT_EQ(filtered, 1 + VelCrashReporter::maxWaiting);
    // Breadcrumbs keep the last hundred.
    for (int i = 0; i < 120; ++i)
        reporter.addBreadcrumb(QStringLiteral("info"), QStringLiteral("log"), QStringLiteral("line %1").arg(i), QString());
    const QJsonArray crumbs = reporter.breadcrumbs();
    ASSERT_EQ(crumbs.size(), VelCrashReporter::maxBreadcrumbs);
    EXPECT_EQ(crumbs.first().toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("message")).toString(),
              QStringLiteral("line 20"));
    // The filter refers to locals declared after the reporter, which are destroyed before it; the
    // reporter is stopped while they still exist.
    reporter.stop();
    EXPECT_TRUE(server.requests.isEmpty());
}

// The limit counts QString's UTF-16 units, in which a character outside the basic plane takes two.
TEST(ReporterAlert, TheMessageIsCutTo255CharactersAtACharacterBoundary)
{
    const QString plain(300, QLatin1Char('a'));
    EXPECT_EQ(VelCrashManager::alertMessage(plain), plain.left(255));
    // The smile takes units 254 and 255, counted from 0. A cut after 255 units would keep its
    // first half, so the result has to end one unit earlier, with 254 letters.
    const QString smile = QString(254, QLatin1Char('b')) + QStringLiteral("\U0001F600") + QStringLiteral("end");
    const QString cut = VelCrashManager::alertMessage(smile);
    EXPECT_EQ(cut, QString(254, QLatin1Char('b')));
    EXPECT_EQ(VelCrashManager::alertMessage(QStringLiteral("short")), QStringLiteral("short"));
}

// Plain http is accepted for the two loopback addresses and refused for another host; other
// schemes and text that is no address are refused as well.
TEST(ReporterEndpoint, OnlyHttpsOrALoopbackHostIsTaken)
{
    // The expected address has no user part: the key is taken out and read separately through
    // keyOf().
    struct Case {
        const char* dsn;
        const char* address;  // empty: refused
    };
    const Case cases[] = {
        {"https://k@reports.example/api/1/store", "https://reports.example/api/1/store"},
        {"http://k@127.0.0.1:8080/store", "http://127.0.0.1:8080/store"},
        {"http://k@[::1]:8080/store", "http://[::1]:8080/store"},
        {"http://k@reports.example/store", ""},
        {"ftp://k@reports.example/store", ""},
        {"", ""},
        {"not a url", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        // A refused endpoint gives an empty address, so the comparison with "" covers the refusals
        // too.
        EXPECT_EQ(VelCrashReporter::postAddress(QString::fromUtf8(c.dsn)).toString(), QString::fromUtf8(c.address));
    }
    EXPECT_EQ(VelCrashReporter::keyOf(QStringLiteral("https://abc@reports.example/1")), QStringLiteral("abc"));
}
