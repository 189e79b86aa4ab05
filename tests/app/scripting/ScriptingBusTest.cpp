// The running program's scripting commands on a private session bus: its answers against those of
// `vanteo export` on the same library, hostile arguments refused before anything is fetched or
// written, callers of another user or another mount namespace refused, files written through a
// descriptor, and imports.

#include "app/AppTestSupport.h"
#include "app/shell/ShellFixture.h"

#include "app/cli/QBAppStartup.h"
#include "app/cli/QBExportCommand.h"
#include "app/scripting/QBScriptingBus.h"
#include "app/shell/AppMover.h"
#include "app/shell/QBApplicationBus.h"
#include "model/DocumentEntity.h"
#include "model/TagEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBUserDefaults.h"
#include "pdf/PdfFixtures.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <thread>

#include <unistd.h>

using shelltest::XdgFolders;

namespace {

// Upper limit for the waits on a condition. They pass as soon as the condition holds, so the full
// minute is spent only when a test is about to fail.
constexpr auto patience = std::chrono::seconds(60);

// What a finished child process left behind. The code stays -1 when the child did not start, ran
// past its time or crashed, so a check for a non-zero code alone does not tell a refusal from
// these; the error output does.
struct ChildRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Gives each test its own XDG folders, a closed library on disk, a private bus daemon and a
// connection to it. The program itself is not started here: some tests first need the command
// line's answers, or the library's lock, while no program holds the library.
class ScriptingBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root is state of the whole process, so the old value is kept and TearDown() puts it
        // back for the tests that follow.
        m_previousRoot = privateFolderRoot();
        // The program's own folders: the same XDG folders for this process and its children.
        setPrivateFolderRoot(QString());
        // The library must be written and closed again before any child starts, because the
        // process that has it open holds its lock.
        library = xdg.path(QStringLiteral("Tax.billvane"));
        ASSERT_NO_FATAL_FAILURE(makeFixtureLibrary());

        // A bus that admits every user, so that a caller of another user reaches the check.
        ASSERT_TRUE(busFolder.isValid());
        // QTemporaryDir makes a folder that only its owner can enter. Mode 0755 lets another user
        // reach the socket inside it; without that, the call made as uid 65534 would fail at
        // connecting and never get to the program's own check.
        QFile::setPermissions(busFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        // The daemon picks a socket name inside the folder, so the address is known only once it
        // prints it. The message limit of 134217728 bytes is 128 MiB: the 51 MiB import value of
        // the refusal test passes the bus, and its refusal then comes from the program.
        const QString config = busFolder.filePath(QStringLiteral("bus.conf"));
        ASSERT_TRUE(testsupport::writeFile(config, QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
            "<limit name=\"max_message_size\">134217728</limit><limit name=\"max_incoming_bytes\">1000000000</limit></busconfig>\n").arg(busFolder.path()).toUtf8()));
        bus.setProgram(QStringLiteral("dbus-daemon"));
        // With --nofork the daemon stays this QProcess's own child, so that kill() in TearDown()
        // ends it. The printed address goes to the standard output, where the wait below looks for
        // a whole line.
        bus.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        bus.start();
        ASSERT_TRUE(bus.waitForStarted(30000)) << "dbus-daemon is not installed";
        ASSERT_TRUE(testsupport::spinUntil([&] { return bus.canReadLine(); }, patience));
        // readLine() keeps the line break, which would otherwise become part of the address handed
        // to the children.
        address = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        // The children get this process's environment with the folders and the bus replaced by the
        // private ones. Whatever is not overridden here, such as PATH, comes from the real
        // session.
        env = QProcessEnvironment::systemEnvironment();
        for (const char* name : XdgFolders::names)
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), qEnvironmentVariable("XDG_DATA_DIRS"));
        // Both the program and tools such as gdbus --session find the bus through this variable.
        // Without it they would talk to the bus of the user who runs the tests.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        // The offscreen platform needs no display, and with both display variables removed no
        // child can open a window on the desktop of whoever runs the tests.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The desktop knows the built program, so no registration is offered at start.
        bool registered = false;
        // The callback writes to a local variable, so SetUp() must not return before it has been
        // called. The wait is for the end of the registration; the result passed to the callback
        // is not looked at.
        ASSERT_TRUE(AppMover::registerExecutable(QFileInfo(QStringLiteral(VANTEO_PROGRAM)).canonicalFilePath(), xdg.dataHome(),
                                                 [&](bool) { registered = true; }));
        ASSERT_TRUE(testsupport::spinUntil([&] { return registered; }, patience));
        // Qt keeps connections by name and gives back an existing one for a known name. Each test
        // starts a daemon with a new address, so TearDown() has to disconnect this name or the
        // next test would get the old connection.
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, connectionName));
        ASSERT_TRUE(connection->isConnected());
    }

    // Runs after a failed SetUp() too, so the program and the connection may still be null here.
    // The program is stopped first, while its bus is still there; the bus goes last.
    void TearDown() override
    {
        if (program && program->state() != QProcess::NotRunning) {
            // A polite end first, so that the program can close its library; after 30 seconds it
            // is killed, so that a hanging program cannot block the whole run.
            program->terminate();
            if (!program->waitForFinished(30000)) {
                program->kill();
                program->waitForFinished(30000);
            }
        }
        delete program;
        // The object is only a handle. The named connection itself is closed by
        // disconnectFromBus(), which is why both steps are needed.
        connection.reset();
        QDBusConnection::disconnectFromBus(connectionName);
        bus.kill();
        bus.waitForFinished(30000);
        setPrivateFolderRoot(m_previousRoot);
    }

    // Documents with uids and creation dates, so that an export makes up no values.
    void makeFixtureLibrary()
    {
        // For the time of this method the test process plays the program: it needs the same
        // defaults, services and shared controller to create and open a library. They are all
        // taken down again at the end.
        QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
        QBAppStartup::installServices();
        QBLibraryController controller;
        QBLibraryController::setShared(&controller);
        ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(library).ok());
        bool done = false;
        std::shared_ptr<QBBillvaneLibrary> opened;
        // The answer comes through a callback while the event loop spins. A separate done flag
        // ends the wait on a failed opening as well, and the check of opened then reports it at
        // once instead of after the full patience.
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(library), true,
                                                 [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                                                     opened = std::move(document);
                                                     done = true;
                                                 });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, patience));
        ASSERT_TRUE(opened);
        ManagedObjectContext* context = opened->moc().get();
        // The uid is the title in lower case with hyphens for spaces: "Paid late" becomes
        // "paid-late", the text that startProgram() waits for, and "Marked" becomes "marked",
        // which the worker test looks up. Changing a title here changes those too.
        const auto document = [context](const char* title, const QDateTime& date) {
            DocumentEntity* made = DocumentEntity::makeWithMOC(context);
            made->setTitle(QString::fromUtf8(title));
            made->setUid(QString::fromUtf8(title).toLower().replace(QLatin1Char(' '), QLatin1Char('-')));
            made->setDate(date);
            made->setDateCreated(dateWithYear(2025, 1, 2));
            return made;
        };
        // Paid in the afternoon of the 10th: the day as both bounds keeps it.
        document("Paid late", dateWithYear(2025, 3, 1))->setPaymentDate(dateWithYear(2025, 3, 10).addSecs(23 * 3600 + 30 * 60));
        // Midnight is the first moment of the 10th and 23:30 above is near its last, so a filter
        // for that day has to keep both ends. An upper bound read as midnight would lose "Paid
        // late".
        document("Paid early", dateWithYear(2025, 3, 2))->setPaymentDate(dateWithYear(2025, 3, 10));
        // The first moment outside the day: an upper bound that reaches one day too far, or
        // includes the next midnight, would let this one in.
        document("Paid next day", dateWithYear(2025, 3, 3))->setPaymentDate(dateWithYear(2025, 3, 11));
        // Its document date is the 10th but it has no payment date. If the export filtered by the
        // document date instead of the payment date, this title would turn up in the one-day case.
        document("Marked", dateWithYear(2025, 3, 10))->setInbox(true);
        // Left out of an export without arguments, so the default answer holds four documents: the
        // three paid ones and "Marked". That is why the tests expect five after one import.
        document("Archived", dateWithYear(2025, 3, 5))->setArchived(true);
        // Tags differ from documents here: an export of tags lists the archived one as well, so
        // both "old" and "tax" are expected.
        TagEntity* old = TagEntity::makeWithMOC(context);
        old->setTitle(QStringLiteral("old"));
        old->setArchived(true);
        TagEntity::makeWithMOC(context)->setTitle(QStringLiteral("tax"));
        ASSERT_TRUE(context->qzSaveAndHandleError());
        // The last reference held here has to go and the library has to be closed before a child
        // can open it. The posted events run while the controller still exists, and the shared
        // pointers are cleared before it leaves its scope.
        opened.reset();
        controller.closeAllDocuments({});
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QBLibraryController::setShared(nullptr);
        QBUserDefaults::setStandard(nullptr);
    }

    // Runs a tool to its end and collects its output. The wait runs no event loop of this process,
    // so messages to an object it offers on the bus, such as the notice recorder, are handled only
    // at a later spin.
    ChildRun runChild(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        ChildRun run;
        // On a timeout the run keeps its code of -1 and no output, and the destructor of the
        // QProcess kills the child that is still running.
        if (!process.waitForStarted(30000) || !process.waitForFinished(120000))
            return run;
        // After a crash exitCode() has no meaning, so a crash is turned into -1 and can never pass
        // as a success.
        run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    ChildRun vanteo(const QStringList& arguments) { return runChild(QStringLiteral(VANTEO_PROGRAM), arguments); }

    // The program with the fixture library open, once its scripting commands answer with its documents.
    void startProgram()
    {
        // Owned by the fixture as a raw pointer and deleted in TearDown(), which also covers a
        // test that ends early on a failed assertion.
        program = new QProcess;
        program->setProcessEnvironment(env);
        program->start(QStringLiteral(VANTEO_PROGRAM), {QStringLiteral("--verbose"), QStringLiteral("--library"), library});
        ASSERT_TRUE(program->waitForStarted(30000));
        QDBusMessage answer;
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                // The error output is collected on each round, so that the failure messages below
                // can show what the program said up to then.
                log += program->readAllStandardError();
                // A program that has already ended will never answer, so the wait stops at once.
                // The check after it then fails with the log, as there is no reply to show.
                if (program->state() == QProcess::NotRunning)
                    return true;
                // Asked first, because a call to a name nobody owns on the bus could only bring an
                // error.
                if (!connection->interface()->isServiceRegistered(QBApplicationBus::serviceName))
                    return false;
                // Until its first sync has read the library in, the program's store may still be empty.
                answer = exportWith({{QStringLiteral("format"), QStringLiteral("json")}});
                // Answered ones were logged by the export; refused ones never reached it.
                if (answer.type() == QDBusMessage::ReplyMessage)
                    ++startExports;
                // A reply alone is not enough: an export of a store that is still empty succeeds
                // too. The uid of a fixture document in the answer shows that the library has been
                // read in.
                return answer.type() == QDBusMessage::ReplyMessage && text(answer).contains(QStringLiteral("\"paid-late\""));
            },
            patience))
            << log.toStdString();
        ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage() << log.toStdString();
    }

    // Sends one call and blocks until the answer or 60 seconds. A timeout or a missing service
    // also comes back as an error message, but under an error name of D-Bus's own, which is why
    // the tests for refusals compare the name as well as the type.
    QDBusMessage call(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QBApplicationBus::serviceName, QBApplicationBus::objectPath,
                                                              QBScriptingBus::interfaceName, method);
        message.setArguments(arguments);
        return connection->call(message, QDBus::Block, 60000);
    }

    // The braces make a list with one element, the map, which travels as a single argument of type
    // a{sv}. Without them the map would not be a list of arguments at all.
    QDBusMessage exportWith(const QVariantMap& arguments) { return call(QStringLiteral("Export"), {arguments}); }

    // An error gives an empty string, so a comparison with an expected text fails instead of
    // reading the arguments of an error message.
    static QString text(const QDBusMessage& answer)
    {
        return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() ? answer.arguments().first().toString()
                                                                                           : QString();
    }

    // What the program's log gained since the last look.
    QByteArray newLog()
    {
        // Reading empties the buffer, so each piece of output is returned once only. A caller that
        // waits for a line has to add up the pieces itself, as the refusal test does; log keeps
        // the whole text for failure messages.
        const QByteArray gained = program->readAllStandardError();
        log += gained;
        return gained;
    }

    // The titles of a JSON export, sorted so that tests need not rely on the order of the items.
    // Text that does not parse gives an empty list, which then fails the comparison with expected
    // titles.
    static QStringList titles(const QString& json)
    {
        QStringList list;
        const Result<Value> parsed = parseJson(json.toUtf8());
        if (parsed)
            for (const Value& item : parsed->value(QStringLiteral("items")).arrayValue())
                list.append(item.value(QStringLiteral("title")).stringValue());
        list.sort();
        return list;
    }

    inline static const QString connectionName = QStringLiteral("scripting-test-bus");
    XdgFolders xdg;
    // Directly under /tmp the path stays short, and a socket address has room for only about a
    // hundred characters; other users can also pass through /tmp to reach it.
    QTemporaryDir busFolder{QStringLiteral("/tmp/vanteo-scripting-bus-XXXXXX")};
    QString library;
    QProcess bus;
    QString address;
    QProcessEnvironment env;
    std::unique_ptr<QDBusConnection> connection;
    // Null until a test starts the program; newLog() may be called only after that.
    QProcess* program = nullptr;
    QByteArray log;
    // The exports startProgram() made while it waited.
    qsizetype startExports = 0;
    QString m_previousRoot;
};

}  // namespace

// Each case describes the same export twice, once as command line options and once as the map sent
// over the bus. The two answers must be the same text, so neither way can drift from the other in
// filters, defaults or formatting.
TEST_F(ScriptingBusTest, AnswersAsTheCommandLineExportsAndImportsByTheValuesType)
{
    struct Case {
        const char* name;
        QStringList commandLine;
        QVariantMap arguments;
        // Left empty, the comparison with the command line is the only check of the case.
        QStringList titles;  // for JSON answers
    };
    const QList<Case> cases{
        {"no arguments: every document that is not archived, as a property list", {}, {}, {}},
        {"tags as JSON, archived ones included",
         {QStringLiteral("tags"), QStringLiteral("--format"), QStringLiteral("json")},
         {{QStringLiteral("entity"), QStringLiteral("TagEntity")}, {QStringLiteral("format"), QStringLiteral("json")}},
         {QStringLiteral("old"), QStringLiteral("tax")}},
        {"one day as both bounds of the payment date keeps that whole day",
         {QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--date-type"), QStringLiteral("paymentDate"),
          QStringLiteral("--from"), QStringLiteral("2025-03-10"), QStringLiteral("--to"), QStringLiteral("2025-03-10")},
         {{QStringLiteral("format"), QStringLiteral("json")}, {QStringLiteral("dateType"), QStringLiteral("paymentDate")},
          {QStringLiteral("from"), QStringLiteral("2025-03-10")}, {QStringLiteral("to"), QStringLiteral("2025-03-10")}},
         {QStringLiteral("Paid early"), QStringLiteral("Paid late")}},
        {"marked documents as extended JSON",
         {QStringLiteral("--marked"), QStringLiteral("--format"), QStringLiteral("ejson")},
         {{QStringLiteral("mark"), true}, {QStringLiteral("format"), QStringLiteral("ejson")}},
         {QStringLiteral("Marked")}},
    };
    // The command line's answers come first: once the program holds the library it would hand over.
    QList<QByteArray> references;
    for (const Case& c : cases) {
        // The options of the case are added after the library, so an empty list asks for the
        // command's defaults, just as the empty map does on the bus.
        const ChildRun run = vanteo(QStringList{QStringLiteral("export"), QStringLiteral("--library"), library} + c.commandLine);
        ASSERT_EQ(run.code, 0) << c.name << run.err.toStdString();
        references.append(run.out);
    }
    // Makes sure that the reference is a property list with content. Two empty or equally wrong
    // answers would otherwise count as agreement.
    ASSERT_TRUE(references.first().contains("<string>billvane</string>")) << references.first().toStdString();

    ASSERT_NO_FATAL_FAILURE(startProgram());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QDBusMessage answer = exportWith(c.arguments);
        ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << c.name << answer.errorMessage();
        // The command line ends its output with a line break.
        EXPECT_EQ(text(answer).toUtf8().trimmed(), references[i].trimmed()) << c.name;
        // titles() reads plain JSON only, so the other formats are held to the command line's text
        // alone.
        if (!c.titles.isEmpty() && c.arguments.value(QStringLiteral("format")) == QStringLiteral("json")) {
            EXPECT_EQ(titles(text(answer)), c.titles) << c.name;
        }
    }
    // The type written into the JSON is "tags", not the entity's class name. Both spellings of the
    // space after the colon are accepted, so the check does not depend on how the JSON is laid
    // out.
    EXPECT_TRUE(text(exportWith({{QStringLiteral("entity"), QStringLiteral("TagEntity")}, {QStringLiteral("format"), QStringLiteral("json")}}))
                    .contains(QStringLiteral("\"type\":\"tags\"")) ||
                text(exportWith({{QStringLiteral("entity"), QStringLiteral("TagEntity")}, {QStringLiteral("format"), QStringLiteral("json")}}))
                    .contains(QStringLiteral("\"type\": \"tags\"")));
    // The library named as the caller means it, through a link too.
    const QString link = xdg.path(QStringLiteral("link-to-library"));
    ASSERT_TRUE(QFile::link(library, link));
    // The link and the trailing slash make a path that differs from the library's own as text. The
    // answer must equal the one without arguments, so the comparison has to be by the folder that
    // is meant, not by the string.
    EXPECT_EQ(text(exportWith({{QStringLiteral("library"), link + QLatin1Char('/')}})).toUtf8().trimmed(), references.first().trimmed());

    // Imports: no value and a folder queue nothing; a file becomes a document.
    const QString work = xdg.path(QStringLiteral("work"));
    ASSERT_TRUE(testsupport::writeFile(work + QStringLiteral("/in/bill.pdf"),
                                       fixtures::pdf({fixtures::textPage({"Scripted bill", "Total EUR 7,00"})})));
    // An import without a value is answered, not refused; the reply names the type it was given.
    const QDBusMessage none = call(QStringLiteral("Import"), {QString(), QStringLiteral("path")});
    ASSERT_EQ(none.type(), QDBusMessage::ReplyMessage) << none.errorMessage();
    EXPECT_TRUE(text(none).contains(QStringLiteral("type=path")));
    // The folder holds the very file that is imported next. If its content were taken as well, the
    // count of documents would show it.
    const QDBusMessage folder = call(QStringLiteral("Import"), {work + QStringLiteral("/in"), QStringLiteral("path")});
    ASSERT_EQ(folder.type(), QDBusMessage::ReplyMessage) << folder.errorMessage();
    const QDBusMessage file = call(QStringLiteral("Import"), {work + QStringLiteral("/in/bill.pdf"), QStringLiteral("path")});
    ASSERT_EQ(file.type(), QDBusMessage::ReplyMessage) << file.errorMessage();
    // The import is still at work when its call has been answered, so the new document is waited
    // for: four that are not archived and the imported one make five.
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return titles(text(exportWith({{QStringLiteral("format"), QStringLiteral("json")}}))).size() == 5; }, patience))
        << titles(text(exportWith({{QStringLiteral("format"), QStringLiteral("json")}}))).join(QStringLiteral(", ")) << newLog().toStdString();
    // Only the one file: the folder imported nothing (the same file again would be a duplicate).
    QCoreApplication::processEvents();
    EXPECT_EQ(titles(text(exportWith({{QStringLiteral("format"), QStringLiteral("json")}}))).size(), 5);
}

// Shows two things for each bad argument: the caller gets the program's own error, and the export
// was never begun. The second is read from the log, where a single good export at the end must be
// the only entry gained.
TEST_F(ScriptingBusTest, RefusesHostileArgumentsBeforeFetchingOrWriting)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const QString outside = xdg.path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString victim = outside + QStringLiteral("/victim.txt");
    // The link below points to this file. Its content is compared at the end, since an export that
    // followed the link would overwrite it.
    ASSERT_TRUE(testsupport::writeFile(victim, "keep me"));
    const QString link = outside + QStringLiteral("/link.json");
    ASSERT_TRUE(QFile::link(victim, link));
    const QString otherLibrary = xdg.path(QStringLiteral("Other.billvane"));
    // A real library, so that the request is refused because it is not the open one and not
    // because nothing is there.
    ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(otherLibrary).ok());

    struct Case {
        const char* name;
        QVariantMap arguments;
        QString untouched;  // a path that must not appear
    };
    // Most cases have one thing wrong, so the error belongs to that argument. "title" is a real
    // attribute of a document but holds text, and 20250310 would read as a date but comes as a
    // number: a right-looking value of the wrong kind must be refused too.
    const QList<Case> cases{
        {"a text attribute as the date", {{QStringLiteral("dateType"), QStringLiteral("title")}, {QStringLiteral("from"), QStringLiteral("2025-01-01")}}, {}},
        {"a key path as the date", {{QStringLiteral("dateType"), QStringLiteral("sender.iban")}}, {}},
        {"a format specifier as the date", {{QStringLiteral("dateType"), QStringLiteral("%K")}}, {}},
        {"the workspace entity", {{QStringLiteral("entity"), QStringLiteral("WorkspaceEntity")}}, {}},
        {"a class that is no entity", {{QStringLiteral("entity"), QStringLiteral("NSObject")}}, {}},
        {"a flag as text", {{QStringLiteral("paid"), QStringLiteral("yes")}}, {}},
        {"a bound that is no date", {{QStringLiteral("from"), QStringLiteral("yesterday")}}, {}},
        {"a bound as a number", {{QStringLiteral("to"), 20250310}}, {}},
        {"an unknown key", {{QStringLiteral("predicate"), QStringLiteral("TRUEPREDICATE")}}, {}},
        {"another library", {{QStringLiteral("library"), otherLibrary}}, {}},
        {"a file in the library folder", {{QStringLiteral("file"), library + QStringLiteral("/export.json")}}, library + QStringLiteral("/export.json")},
        {"a file in the program's data folder",
         {{QStringLiteral("file"), xdg.dataHome() + QStringLiteral("/Vanteo/x.json")}}, xdg.dataHome() + QStringLiteral("/Vanteo/x.json")},
        {"a symbolic link", {{QStringLiteral("file"), link}}, {}},
        {"a relative path", {{QStringLiteral("file"), QStringLiteral("out.json")}}, {}},
        {"a file as a number", {{QStringLiteral("file"), 3}}, {}},
    };
    // The start's own export has logged before the refusals begin.
    ASSERT_TRUE(testsupport::spinUntil([&] { newLog(); return log.count("Export Script:") >= startExports; }, patience));
    // All refusals are made in one run of the program, so one count of the log afterwards covers
    // them together.
    for (const Case& c : cases) {
        const QDBusMessage answer = exportWith(c.arguments);
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage) << c.name;
        // This name is what separates a refusal by the scripting commands from a timeout or a
        // failure of the bus.
        EXPECT_EQ(answer.errorName(), QBScriptingBus::errorName) << c.name;
        EXPECT_FALSE(answer.errorMessage().isEmpty()) << c.name;
        if (!c.untouched.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.untouched)) << c.name;
        }
    }
    // A tag export after the refusals shows the log is read; the refusals never reached the
    // export, which logs its arguments before it fetches.
    ASSERT_EQ(exportWith({{QStringLiteral("entity"), QStringLiteral("TagEntity")}}).type(), QDBusMessage::ReplyMessage);
    // The log comes through a pipe and can lag behind the reply on the bus, so the pieces are
    // added up until the entry of the good export is there.
    QByteArray gained;
    ASSERT_TRUE(testsupport::spinUntil([&] { gained += newLog(); return gained.contains("Export Script:"); }, patience)) << gained.toStdString();
    // The pipe keeps its order, so an entry of a refused call would stand before the one just
    // awaited. One refusal that got as far as the export would make the count 2.
    EXPECT_EQ(gained.count("Export Script:"), 1) << gained.toStdString();
    EXPECT_EQ(testsupport::readFile(victim), QByteArray("keep me"));

    // Imports from outside: no loopback hosts, no other schemes, nothing above the size cap.
    for (const auto& [value, type] : QList<std::pair<QString, QString>>{
             {QStringLiteral("http://127.0.0.1:8080/admin"), QStringLiteral("url")},
             {QStringLiteral("https://localhost/"), QStringLiteral("url")},
             {QStringLiteral("http://[::1]/"), QStringLiteral("url")},
             {QStringLiteral("ftp://example.org/a.pdf"), QStringLiteral("url")},
             {QStringLiteral("relative/bill.pdf"), QStringLiteral("path")},
             {QString(51 * 1024 * 1024, QLatin1Char('x')), QStringLiteral("html")}}) {
        // The last value is 51 * 1024 * 1024 = 53477376 bytes, well below the bus's limit, so it
        // does reach the program. Only the first 40 characters go into a failure message for the
        // same reason: the value is huge.
        const QDBusMessage answer = call(QStringLiteral("Import"), {value, type});
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage) << value.left(40);
        EXPECT_EQ(answer.errorName(), QBScriptingBus::errorName) << value.left(40);
    }
}

// The text that an export returns without a file is the measure for the others: with a descriptor
// or a path the same text must be both returned and written.
TEST_F(ScriptingBusTest, WritesThroughADescriptorOrAPathAndReportsAFullDisk)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const QVariantMap json{{QStringLiteral("format"), QStringLiteral("json")}};
    const QString expected = text(exportWith(json));
    ASSERT_FALSE(expected.isEmpty());

    const QString target = xdg.path(QStringLiteral("out/through-descriptor.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
    {
        QFile file(target);
        // Opening creates the empty file, and from then on this process writes nothing to it;
        // whatever is read back below came from the program.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QVariantMap arguments = json;
        // QDBusUnixFileDescriptor duplicates the descriptor, so the QFile still owns and closes
        // its own. The bus passes the open file itself, and the program needs no path for it.
        arguments.insert(QStringLiteral("file"), QVariant::fromValue(QDBusUnixFileDescriptor(file.handle())));
        const QDBusMessage answer = exportWith(arguments);
        ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage();
        EXPECT_EQ(text(answer), expected);
    }
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(target)), expected);

    const QString path = xdg.path(QStringLiteral("out/by-path.json"));
    QVariantMap byPath = json;
    byPath.insert(QStringLiteral("file"), path);
    EXPECT_EQ(text(exportWith(byPath)), expected);
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(path)), expected);

    // On Linux this device can be opened for writing, but each write to it fails as if the disk
    // were full. The descriptor is therefore good, and the error can only come from the writing,
    // which must not be reported as a success.
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly));
    QVariantMap arguments = json;
    arguments.insert(QStringLiteral("file"), QVariant::fromValue(QDBusUnixFileDescriptor(full.handle())));
    const QDBusMessage answer = exportWith(arguments);
    EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(answer.errorName(), QBScriptingBus::errorName);

    // Replaces the descriptor in the same map with one that cannot be written to, although the
    // file exists and this user may write it. How the descriptor was opened counts, not the rights
    // on the file.
    QFile readOnly(target);
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    arguments.insert(QStringLiteral("file"), QVariant::fromValue(QDBusUnixFileDescriptor(readOnly.handle())));
    EXPECT_EQ(exportWith(arguments).type(), QDBusMessage::ErrorMessage);
}

// Calls through separate gdbus processes, because the program judges the process behind a call and
// this one cannot change its own user or namespace for a single call.
TEST_F(ScriptingBusTest, RefusesCallersOfAnotherUserOrAnotherMountNamespace)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const QString target = xdg.path(QStringLiteral("out/elsewhere.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
    // Everything up to the method's argument. The argument is added per call in GVariant text
    // form, where <...> wraps a value as a variant, as a map of type a{sv} needs.
    const QStringList gdbusExport{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), QBApplicationBus::serviceName,
                                  QStringLiteral("--object-path"), QBApplicationBus::objectPath, QStringLiteral("--method"),
                                  QBScriptingBus::interfaceName + QStringLiteral(".Export")};

    // The same call from this user and namespace is served, so a refusal below is the check's.
    const ChildRun same = runChild(QStringLiteral("gdbus"), gdbusExport + QStringList{QStringLiteral("{'file': <'%1'>}").arg(target)});
    ASSERT_EQ(same.code, 0) << same.err.toStdString();
    // The good call has created the file. It has to go, or its presence after the refused call
    // would prove nothing.
    ASSERT_TRUE(QFile::remove(target));

    bool ran = false;
    // A trial with a command that does nothing: a new mount namespace needs rights that not every
    // machine gives, and without them this half of the test is left out.
    if (runChild(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}).code == 0) {
        ran = true;
        // The user and the arguments are the same as in the call that was served, and only the
        // mount namespace differs. There a path can name another file than it does for the
        // program.
        const ChildRun other = runChild(QStringLiteral("unshare"), QStringList{QStringLiteral("-m"), QStringLiteral("gdbus")} + gdbusExport +
                                                                 QStringList{QStringLiteral("{'file': <'%1'>}").arg(target)});
        EXPECT_NE(other.code, 0);
        // A non-zero code could also mean that gdbus never reached the bus. The error name in its
        // output shows that the program answered and refused.
        EXPECT_TRUE(other.err.contains(QBScriptingBus::errorName.toUtf8())) << other.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
        // Reading is refused as writing is: an import, too, takes a path that the caller sees in
        // its own namespace.
        const ChildRun import = runChild(QStringLiteral("unshare"), QStringList{QStringLiteral("-m"), QStringLiteral("gdbus")} +
            QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), QBApplicationBus::serviceName,
                        QStringLiteral("--object-path"), QBApplicationBus::objectPath, QStringLiteral("--method"),
                        QBScriptingBus::interfaceName + QStringLiteral(".Import"), QStringLiteral("/etc/hostname"), QStringLiteral("path")});
        EXPECT_NE(import.code, 0) << import.out.toStdString();
    }
    // Only root can start a process as another user, so for everyone else this half is left out.
    if (::getuid() == 0) {
        ran = true;
        // The empty map asks for the plain answer with no file, so the refusal cannot come from an
        // argument. The open folder and the bus's policy let this user through as far as the
        // program.
        const ChildRun nobody = runChild(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                                           QStringLiteral("--clear-groups"), QStringLiteral("gdbus")} +
                                                                   gdbusExport + QStringList{QStringLiteral("{}")});
        EXPECT_NE(nobody.code, 0);
        EXPECT_TRUE(nobody.err.contains("AccessDenied")) << nobody.err.toStdString() << nobody.out.toStdString();
        // An answer with the library's content would contain this word, as the first test checks
        // for the property list; none of it may reach the other user.
        EXPECT_FALSE(nobody.out.contains("billvane"));
    }
    // One of the two halves is enough for the test to count; it is skipped only when neither could
    // run.
    if (!ran)
        GTEST_SKIP() << "needs root for a caller as nobody, or unshare for another mount namespace";
}

namespace {

// A notification server on the private bus that records the summaries it is sent.
class NoticeRecorder : public QDBusVirtualObject {
public:
    // Uses a connection of its own, apart from the fixture's, so it has its own name on the bus
    // and can be closed by itself.
    explicit NoticeRecorder(const QString& address)
        : m_connection(QDBusConnection::connectToBus(address, QStringLiteral("scripting-test-notices")))
    {
        // The object is in place before the name is taken. In the other order a caller could find
        // the name and get an error for the missing object.
        registered = m_connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
                     m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~NoticeRecorder() override
    {
        // The bus must not deliver to this object once it is gone, so it is taken off before the
        // connection is closed.
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("scripting-test-notices"));
    }

    QString introspect(const QString&) const override { return QString(); }
    // Returning true means that the message has been answered here; for false QtDBus sends the
    // caller an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Answered so that a sender which first asks what the server can do gets a proper reply.
        if (message.member() == QStringLiteral("GetCapabilities")) {
            connection.send(message.createReply(QVariant(QStringList{QStringLiteral("actions")})));
            return true;
        }
        if (message.member() == QStringLiteral("Notify")) {
            // The arguments of Notify are the application's name, the id to replace, the icon and
            // then the summary, so the summary has index 3. With fewer arguments value() gives an
            // empty one instead of failing.
            summaries.append(message.arguments().value(3).toString());
            // The reply is the notice's id. The summary has been added already, so the first id is
            // 1; 0 is no valid id in this protocol.
            connection.send(message.createReply(QVariant(uint(summaries.size()))));
            return true;
        }
        return false;
    }

    // Checked by the test right after construction, because a constructor cannot end the test with
    // an assertion.
    bool registered = false;
    QStringList summaries;

private:
    QDBusConnection m_connection;
};

}  // namespace

// The same commands give the same results whether or not the program has the library open. Before
// it runs, the command reads the library itself; afterwards it passes the work on, for the
// standard output, for a file and for an import.
TEST_F(ScriptingBusTest, TheCommandLineHandsItsWorkToTheProgramThatHoldsTheLibrary)
{
    const QStringList paidJson{QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--paid")};
    // The reference before the program holds the library: afterwards the command would hand over.
    const ChildRun reference = vanteo(QStringList{QStringLiteral("export"), QStringLiteral("--library"), library} + paidJson);
    ASSERT_EQ(reference.code, 0) << reference.err.toStdString();
    ASSERT_TRUE(reference.out.contains("\"paid-late\"")) << reference.out.toStdString();

    // Set up before the program starts, so that a notification server is already on the bus
    // whenever the program looks for one.
    NoticeRecorder notices(address);
    ASSERT_TRUE(notices.registered);
    ASSERT_NO_FATAL_FAILURE(startProgram());

    // To the standard output, the same as the bus's own answer.
    const ChildRun handed = vanteo(QStringList{QStringLiteral("export"), QStringLiteral("--library"), library} + paidJson);
    ASSERT_EQ(handed.code, 0) << handed.err.toStdString();
    // The reference was made by the command on its own, so the handover must not change the text.
    EXPECT_EQ(handed.out.trimmed(), reference.out.trimmed());
    EXPECT_EQ(text(exportWith({{QStringLiteral("format"), QStringLiteral("json")}, {QStringLiteral("paid"), true}})).toUtf8().trimmed(),
              handed.out.trimmed());

    // To the -o file, which appears complete or not at all, and nothing on the standard output.
    const QString out = xdg.path(QStringLiteral("out/handed.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(out).path()));
    const ChildRun toFile =
        vanteo(QStringList{QStringLiteral("export"), QStringLiteral("--library"), library, QStringLiteral("-o"), out} + paidJson);
    ASSERT_EQ(toFile.code, 0) << toFile.err.toStdString();
    EXPECT_TRUE(toFile.out.isEmpty()) << toFile.out.toStdString();
    EXPECT_EQ(testsupport::readFile(out).trimmed(), reference.out.trimmed());
    // Hidden files are listed as well, so a temporary file left next to the result would show up
    // as a second entry.
    EXPECT_EQ(QDir(QFileInfo(out).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("handed.json")});

    // The bounds reach the program as given: a day as both bounds keeps the whole day.
    const ChildRun day = vanteo({QStringLiteral("export"), QStringLiteral("--library"), library, QStringLiteral("--date-type"),
                                     QStringLiteral("paymentDate"), QStringLiteral("--from"), QStringLiteral("2025-03-10"),
                                     QStringLiteral("--to"), QStringLiteral("2025-03-10"), QStringLiteral("--format"), QStringLiteral("json")});
    ASSERT_EQ(day.code, 0) << day.err.toStdString();
    // "Paid late" at 23:30 is still in and "Paid next day" at midnight is out, the same outcome as
    // in the bus's own case for this day.
    EXPECT_EQ(titles(QString::fromUtf8(day.out)), (QStringList{QStringLiteral("Paid early"), QStringLiteral("Paid late")}));

    // An import: the file becomes a document of the open library, and its notice arrives.
    const QString bill = xdg.path(QStringLiteral("work/handed bill.pdf"));
    ASSERT_TRUE(testsupport::writeFile(bill, fixtures::pdf({fixtures::textPage({"Handed bill", "Total EUR 9,00"})})));
    const ChildRun imported = vanteo({QStringLiteral("import"), QStringLiteral("--library"), library, bill});
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    // The command says that it passed the file on. Without this check an import made by the
    // command itself would look the same from the outside.
    EXPECT_TRUE(imported.out.contains("running program")) << imported.out.toStdString();
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return titles(text(exportWith({{QStringLiteral("format"), QStringLiteral("json")}}))).size() == 5; }, patience))
        << newLog().toStdString();
    EXPECT_TRUE(testsupport::spinUntil([&] { return !notices.summaries.isEmpty(); }, patience)) << newLog().toStdString();
    // One file gives one notice, not one for the handover and another for the import.
    EXPECT_EQ(notices.summaries.size(), 1) << notices.summaries.join(QStringLiteral(" | ")).toStdString();

    // A script's folder imports nothing, and says so; no value at all queues nothing.
    ASSERT_EQ(call(QStringLiteral("Import"), {QString(), QStringLiteral("path")}).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(call(QStringLiteral("Import"), {QFileInfo(bill).path(), QStringLiteral("path")}).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(testsupport::spinUntil([&] { return notices.summaries.size() >= 2; }, patience)) << newLog().toStdString();
    // The wait above ends with the second notice. These 300 ms leave room for a surplus one, which
    // would otherwise arrive after the count: one for the bill, one for the folder and none for
    // the empty value make 2.
    testsupport::spinFor(std::chrono::milliseconds(300));
    ASSERT_EQ(notices.summaries.size(), 2) << notices.summaries.join(QStringLiteral(" | ")).toStdString();
    // The notice starts with the number of imported documents, and the folder gives 0.
    EXPECT_TRUE(notices.summaries.last().startsWith(QStringLiteral("0 "))) << notices.summaries.last().toStdString();
    EXPECT_EQ(titles(text(exportWith({{QStringLiteral("format"), QStringLiteral("json")}}))).size(), 5);
}

// Runs within this process and starts no program: one context holds an unsaved change while an
// export reads through another context on a second thread.
TEST_F(ScriptingBusTest, TheWorkersExportSeesWhatIsSavedOnly)
{
    QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
    QBAppStartup::installServices();
    QBLibraryController controller;
    QBLibraryController::setShared(&controller);
    bool done = false;
    std::shared_ptr<QBBillvaneLibrary> opened;
    controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(library), true,
                                             [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                                                 opened = std::move(document);
                                                 done = true;
                                             });
    // The count awaited after this is 5, not 4, because it takes in the archived document as well.
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, patience));
    ASSERT_TRUE(opened);
    // Until the first sync has read the library in, its store may be empty.
    ASSERT_TRUE(testsupport::spinUntil([&] { return opened->moc()->qzCount(DocumentEntity::entityName()) == 5; }, patience));

    // Exports as JSON on a new thread and returns the text. The worker's context shares only the
    // store coordinator with the main one, so it reads what the store holds and never the objects
    // changed in the main context.
    const auto exportOnAWorker = [&] {
        const Result<QBExportCommand::Plan> plan =
            QBExportCommand({{QStringLiteral("format"), Value(QStringLiteral("json"))}}).plan();
        EXPECT_TRUE(plan.ok());
        QString answer;
        std::thread worker([&] {
            auto context = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::PrivateQueue);
            context->setNotificationCenter(nullptr);
            context->setPersistentStoreCoordinator(opened->moc()->persistentStoreCoordinator());
            const Result<QByteArray> data = QBExportCommand::serialise(*plan, *context);
            // On a failure the message takes the place of the JSON, so that the checks, which
            // print the text, show the reason.
            answer = data ? QString::fromUtf8(*data) : data.error().message;
        });
        // Joining at once keeps the variables captured by reference alive and holds this thread
        // still, so the main context cannot change during the export.
        worker.join();
        return answer;
    };
    const auto found = opened->moc()->qzFetch(DocumentEntity::entityName(),
                                              Predicate::withFormat(QStringLiteral("uid == %@"), {PropertyValue(QStringLiteral("marked"))}));
    ASSERT_TRUE(found && found->size() == 1);
    auto* marked = dynamic_cast<DocumentEntity*>(found->first());
    // Changes the object in the main context only. Until the save the store still has "Marked",
    // and that is the title the worker must find.
    marked->setTitle(QStringLiteral("Renamed, not saved"));
    const QString before = exportOnAWorker();
    EXPECT_TRUE(titles(before).contains(QStringLiteral("Marked"))) << before.toStdString();
    EXPECT_FALSE(before.contains(QStringLiteral("Renamed"))) << before.toStdString();
    ASSERT_TRUE(opened->moc()->qzSaveAndHandleError());
    // Each call makes a new context, so nothing is left over from the first export and the saved
    // title must appear.
    EXPECT_TRUE(titles(exportOnAWorker()).contains(QStringLiteral("Renamed, not saved")));

    // The same order as in makeFixtureLibrary(): the last reference, the libraries, the events
    // still waiting, and then the shared pointers, before the controller leaves its scope.
    opened.reset();
    controller.closeAllDocuments({});
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QBLibraryController::setShared(nullptr);
    QBUserDefaults::setStandard(nullptr);
}

// A program on the bus is not enough for a handover: it must be the one that holds the library
// asked for. Here the holder is this process, so the command has to refuse and name it.
TEST_F(ScriptingBusTest, ALockHeldByAnotherProcessThanTheProgramKeepsTheRefusal)
{
    // This process holds the fixture library (as the program names its folders, so that the
    // command line finds the same lock); the running program has another one open.
    const QString testName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("Vanteo"));
    QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
    QBAppStartup::installServices();
    QBLibraryController controller;
    QBLibraryController::setShared(&controller);
    bool done = false;
    std::shared_ptr<QBBillvaneLibrary> opened;
    controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(library), true,
                                             [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                                                 opened = std::move(document);
                                                 done = true;
                                             });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, patience));
    ASSERT_TRUE(opened);

    const QString other = xdg.path(QStringLiteral("Other.billvane"));
    ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(other).ok());
    // Started by hand, because startProgram() opens the fixture library, which is locked here, and
    // waits for its documents. TearDown() stops this one all the same.
    program = new QProcess;
    program->setProcessEnvironment(env);
    program->start(QStringLiteral(VANTEO_PROGRAM), {QStringLiteral("--library"), other});
    ASSERT_TRUE(program->waitForStarted(30000));
    // This library is new and has no documents to wait for, so the first successful answer is
    // enough.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return exportWith({{QStringLiteral("format"), QStringLiteral("json")}}).type() == QDBusMessage::ReplyMessage; },
        patience));

    const ChildRun refused = vanteo({QStringLiteral("export"), QStringLiteral("--library"), library});
    EXPECT_EQ(refused.code, 1) << refused.out.toStdString();
    // The message names the process id of the lock's holder, which is this test's own. The id of
    // the running program would mean that the command had asked the wrong one.
    EXPECT_TRUE(refused.err.contains(QStringLiteral("process %1").arg(::getpid()).toUtf8())) << refused.err.toStdString();
    // A refused export leaves the standard output empty, so a script cannot take an error text for
    // data.
    EXPECT_TRUE(refused.out.isEmpty());

    opened.reset();
    controller.closeAllDocuments({});
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QBLibraryController::setShared(nullptr);
    QBUserDefaults::setStandard(nullptr);
    // The name is shared by the whole test process and later tests may build their folders from
    // it, so the old one is put back.
    QCoreApplication::setApplicationName(testName);
}
