// The share helper as a program: the packages it writes for each kind of item, the hand-over to
// a test service that owns the program's bus name, and the start of the program beside it when
// no one answers on the bus.

#include "ShareTestSupport.h"

#include "platform/foundation/QBHandOffPackage.h"
#include "share/ShareHandOver.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using sharetest::PrivateBus;
using sharetest::ShareRun;

namespace {

// One row of the table: what goes on the helper's command line, and what the package must then
// contain.
struct PackageCase {
    // Becomes part of the test's name, so it may hold letters and digits but no spaces.
    const char* name;
    // Paths below the input folder, or links.
    QStringList items;
    // Nothing: no --note at all.
    std::optional<QString> note;
    // Names below the package's Files folder, in any order, since the test sorts them. Empty when
    // no item is copied, as with links.
    QStringList files;
    // The Info.plist as JSON.
    const char* info;
};

class SharePackageTest : public ::testing::TestWithParam<PackageCase> {};

// Lays out one input of each kind; the cases pick from them by name. It must return void, as a
// failing ASSERT_TRUE leaves the function with a plain return.
void makeInputs(const QString& in)
{
    const QByteArray pdf = fixtures::pdf({fixtures::textPage({"Invoice", "Total EUR 12,00"})});
    ASSERT_TRUE(testsupport::writeFile(in + QStringLiteral("/a.pdf"), pdf));
    // The same PDF without an extension, so its type has to come from the content.
    ASSERT_TRUE(testsupport::writeFile(in + QStringLiteral("/scan"), pdf));
    // The appended PDF comments make the two files of the same name differ in their bytes, so that
    // a mix-up can be noticed.
    ASSERT_TRUE(testsupport::writeFile(in + QStringLiteral("/March/a.pdf"), pdf + "%march\n"));
    ASSERT_TRUE(testsupport::writeFile(in + QStringLiteral("/April/a.pdf"), pdf + "%april\n"));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    // QImage::save does not make missing folders, so the folder is made sure of first.
    ASSERT_TRUE(QDir().mkpath(in));
    ASSERT_TRUE(image.save(in + QStringLiteral("/photo.png"), "PNG"));
    // The format is given explicitly, as the name has no extension to take it from. The package is
    // expected to hold it as "receipt.jpeg".
    ASSERT_TRUE(image.save(in + QStringLiteral("/receipt"), "JPEG"));
    ASSERT_TRUE(testsupport::writeFile(in + QStringLiteral("/notes.txt"), "just text\n"));
    // Complete mail headers, so that the content looks like a mail as well as the name.
    ASSERT_TRUE(testsupport::writeFile(in + QStringLiteral("/mail.eml"),
                                       "From: a@example.com\r\nTo: b@example.com\r\nSubject: Invoice\r\n"
                                       "Date: Mon, 1 Jun 2026 10:00:00 +0200\r\nMIME-Version: 1.0\r\n\r\nbody\r\n"));
    ASSERT_TRUE(QDir().mkpath(in + QStringLiteral("/Folder/inner")));
}

TEST_P(SharePackageTest, WritesExactlyThePackageAndOpensItOnceWithoutToken)
{
    const PackageCase& c = GetParam();
    PrivateBus bus;
    ASSERT_TRUE(bus.start());
    ASSERT_TRUE(bus.ownProgramName());
    const QString in = bus.xdg.path(QStringLiteral("in"));
    makeInputs(in);

    QStringList arguments{QStringLiteral("--post")};
    // An empty note still passes --note with an empty argument, while no value leaves the option
    // out and brings the standard note. The table has a case for each.
    if (c.note)
        arguments += {QStringLiteral("--note"), *c.note};
    arguments += c.items;
    const ShareRun run = bus.runHelper(arguments, in);
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();

    // However many items the case has, the program is called once with one URI, that of the
    // package folder.
    ASSERT_EQ(bus.service.calls.size(), 1);
    const auto& call = bus.service.calls.constFirst();
    EXPECT_TRUE(call.platformData.isEmpty()) << "no activation token, nothing comes to the front";
    ASSERT_EQ(call.uris.size(), 1);
    const QString package = QUrl(call.uris.constFirst()).toLocalFile();
    EXPECT_EQ(QFileInfo(package).absolutePath(), bus.runtimeShareFolder());
    EXPECT_TRUE(QBHandOffPackage::hasPackageName(package));

    // Package, share folder and the folder above it must be closed to other users: 0700, with no
    // special bits either, since modeOf returns those too.
    for (const QString& folder : {bus.runtimeShareFolder(), QFileInfo(bus.runtimeShareFolder()).absolutePath(), package})
        EXPECT_EQ(sharetest::modeOf(folder), 0700) << folder.toStdString();
    // Files is expected even when nothing is copied into it, as with a package of links alone.
    QStringList expected{QStringLiteral("Files"), QStringLiteral("Info.plist")};
    for (const QString& file : c.files)
        expected.append(QStringLiteral("Files/") + file);
    // Needed for the comparison with entriesBelow, which returns its list sorted by the same
    // string order.
    expected.sort();
    EXPECT_EQ(sharetest::entriesBelow(package), expected)
        << "no scratch file, no link, nothing else";
    // Both sides go through QJsonDocument, so spacing and key order do not matter, while the order
    // of items and urls does. Comparing text makes a failure show both documents.
    EXPECT_EQ(QJsonDocument(sharetest::plistAsJson(package + QStringLiteral("/Info.plist"))).toJson().toStdString(),
              QJsonDocument(QJsonDocument::fromJson(c.info).object()).toJson().toStdString());

    // The program takes what the helper wrote.
    const Result<QBHandOffPackageContents> read = QBHandOffPackage::read(package);
    ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
    // The reader has to find as many files as the case expects, so a file on disk that it passes
    // over would fail here.
    EXPECT_EQ(read->files.size(), c.files.size());
}

// The Info.plist entry expected for a PDF, the same whether or not the source file had an
// extension.
const char* pdfItem = R"({"registeredTypeIdentifiers": ["com.adobe.pdf", "public.data"], "identifier": "com.adobe.pdf", "extension": "pdf"})";

// Builds the expected Info.plist. The items are JSON texts, parsed here so that they nest as
// objects and not as quoted strings.
QByteArray info(const QString& note, const QStringList& urls, const QStringList& items)
{
    QJsonArray links;
    for (const QString& url : urls)
        links.append(url);
    QJsonArray list;
    for (const QString& item : items)
        list.append(QJsonDocument::fromJson(item.toUtf8()).object());
    return QJsonDocument(QJsonObject{{QStringLiteral("note"), note}, {QStringLiteral("urls"), links}, {QStringLiteral("items"), list}})
        .toJson();
}

std::vector<PackageCase> packageCases()
{
    // A PackageCase holds a bare pointer to its JSON, so the bytes must outlive this function.
    // When the vector grows, the QByteArrays move but their buffers stay where they are, so
    // pointers handed out earlier remain valid.
    static std::vector<QByteArray> texts;
    // The note written when the helper gets no --note.
    const QString standard = QStringLiteral("Import via Share Dialog");
    const QString pdf = QString::fromLatin1(pdfItem);
    // Stores the text first and takes the pointer from the stored copy, not from the argument,
    // which ends with the call.
    auto c = [&](const char* name, QStringList items, std::optional<QString> note, QStringList files, QByteArray json) {
        texts.push_back(std::move(json));
        return PackageCase{name, std::move(items), std::move(note), std::move(files), texts.back().constData()};
    };
    // The rows fix some less obvious rules. Three links with one given twice make two sorted urls
    // but three items, so items count the arguments. Unsupported items keep an entry with an empty
    // identifier and add no file. Two files called a.pdf become "a.pdf" and "a 2.pdf".
    return {
        c("APdfKeepsItsName", {QStringLiteral("a.pdf")}, std::nullopt, {QStringLiteral("a.pdf")}, info(standard, {}, {pdf})),
        c("APdfWithoutExtensionGetsOne", {QStringLiteral("scan")}, QStringLiteral("Trip to Hamburg"),
          {QStringLiteral("scan.pdf")}, info(QStringLiteral("Trip to Hamburg"), {}, {pdf})),
        c("TwoImagesKeepTheirTypes", {QStringLiteral("photo.png"), QStringLiteral("receipt")}, QStringLiteral("Fahrt nach Lübeck"),
          {QStringLiteral("photo.png"), QStringLiteral("receipt.jpeg")},
          info(QStringLiteral("Fahrt nach Lübeck"), {},
               {QStringLiteral(R"({"registeredTypeIdentifiers": ["public.png", "public.data"], "identifier": "public.png", "extension": "png"})"),
                QStringLiteral(R"({"registeredTypeIdentifiers": ["public.jpeg", "public.data"], "identifier": "public.jpeg", "extension": "jpeg"})")})),
        c("WebLinksGoToUrlsOnceAndSorted",
          {QStringLiteral("https://b.example/invoice?id=7"), QStringLiteral("http://a.example/x"), QStringLiteral("https://b.example/invoice?id=7")},
          std::nullopt, {},
          info(standard, {QStringLiteral("http://a.example/x"), QStringLiteral("https://b.example/invoice?id=7")},
               {QStringLiteral(R"({"registeredTypeIdentifiers": ["public.url"], "identifier": "public.url", "extension": ""})"),
                QStringLiteral(R"({"registeredTypeIdentifiers": ["public.url"], "identifier": "public.url", "extension": ""})"),
                QStringLiteral(R"({"registeredTypeIdentifiers": ["public.url"], "identifier": "public.url", "extension": ""})")})),
        c("AnEmptyNoteStaysEmpty", {QStringLiteral("a.pdf")}, QString(), {QStringLiteral("a.pdf")}, info(QString(), {}, {pdf})),
        c("AMailAndAFileUri", {QStringLiteral("mail.eml"), QStringLiteral("file:a.pdf")}, std::nullopt,
          {QStringLiteral("a.pdf"), QStringLiteral("mail.eml")},
          info(standard, {},
               {QStringLiteral(R"({"registeredTypeIdentifiers": ["com.apple.mail.email", "public.plain-text", "public.data"], "identifier": "com.apple.mail.email", "extension": "eml"})"),
                pdf})),
        c("AnUnsupportedTypeAndAFolderAreListedButNotLoaded",
          {QStringLiteral("notes.txt"), QStringLiteral("Folder"), QStringLiteral("sftp://host/x.pdf")}, std::nullopt, {},
          info(standard, {},
               {QStringLiteral(R"({"registeredTypeIdentifiers": ["public.plain-text", "public.data"], "identifier": "", "extension": ""})"),
                QStringLiteral(R"({"registeredTypeIdentifiers": ["public.folder"], "identifier": "", "extension": ""})"),
                QStringLiteral(R"({"registeredTypeIdentifiers": [], "identifier": "", "extension": ""})")})),
        c("TwoFilesOfOneNameFromTwoFoldersAreBothKept", {QStringLiteral("March/a.pdf"), QStringLiteral("April/a.pdf")},
          std::nullopt, {QStringLiteral("a 2.pdf"), QStringLiteral("a.pdf")}, info(standard, {}, {pdf, pdf})),
    };
}

// Names each test after its row, so a failure reads as the case and not as an index.
INSTANTIATE_TEST_SUITE_P(Items, SharePackageTest, ::testing::ValuesIn(packageCases()),
                         [](const ::testing::TestParamInfo<PackageCase>& info) { return std::string(info.param.name); });

// The table above compares names alone; this checks which content sits behind each. The first
// argument, from March, keeps the plain name, and the one from April gets the number.
TEST(SharePackage, TwoFilesOfOneNameKeepTheirOwnContentInOrder)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.start());
    ASSERT_TRUE(bus.ownProgramName());
    const QString in = bus.xdg.path(QStringLiteral("in"));
    makeInputs(in);
    const ShareRun run = bus.runHelper({QStringLiteral("--post"), QStringLiteral("March/a.pdf"), QStringLiteral("April/a.pdf")}, in);
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    ASSERT_EQ(bus.service.calls.size(), 1);
    const QString files = QUrl(bus.service.calls.constFirst().uris.value(0)).toLocalFile() + QStringLiteral("/Files/");
    EXPECT_EQ(testsupport::readFile(files + QStringLiteral("a.pdf")), testsupport::readFile(in + QStringLiteral("/March/a.pdf")));
    EXPECT_EQ(testsupport::readFile(files + QStringLiteral("a 2.pdf")), testsupport::readFile(in + QStringLiteral("/April/a.pdf")));
}

TEST(SharePackage, AFileThatCannotBeReadKeepsItsEntryAndIsReported)
{
    // Root may read a file whatever its mode, so the failure this test needs could not be brought
    // about.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    PrivateBus bus;
    ASSERT_TRUE(bus.start());
    ASSERT_TRUE(bus.ownProgramName());
    const QString in = bus.xdg.path(QStringLiteral("in"));
    makeInputs(in);
    // Write permission alone, mode 0200: the file is still there and can be named, but opening it
    // for reading fails.
    QFile::setPermissions(in + QStringLiteral("/scan"), QFileDevice::WriteOwner);
    const ShareRun run = bus.runHelper({QStringLiteral("--post"), QStringLiteral("scan"), QStringLiteral("a.pdf")}, in);
    // One unreadable file does not fail the whole run. The readable one is still handed over, and
    // standard error names the other.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.standardError.contains("scan")) << run.standardError.toStdString();
    // value(0) gives an empty entry when no call came, so that case fails in the checks below and
    // does not index into an empty list.
    const QString package = QUrl(bus.service.calls.value(0).uris.value(0)).toLocalFile();
    EXPECT_EQ(sharetest::entriesBelow(package),
              (QStringList{QStringLiteral("Files"), QStringLiteral("Files/a.pdf"), QStringLiteral("Info.plist")}));
    // Two items against one copied file: the entry of the unreadable one stays in the list.
    EXPECT_EQ(sharetest::plistAsJson(package + QStringLiteral("/Info.plist")).value(QStringLiteral("items")).toArray().size(), 2);
}

TEST(SharePackage, WithoutARuntimeFolderThePackageGoesToTheCacheAndTheProgramTakesItFromThere)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.start());
    ASSERT_TRUE(bus.ownProgramName());
    const QString in = bus.xdg.path(QStringLiteral("in"));
    makeInputs(in);
    // A runtime folder that others may enter is no private place.
    QFile::setPermissions(bus.xdg.path(QStringLiteral("xdg_runtime_dir")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                              QFileDevice::ReadGroup);
    // The folder's mode is now 0750. It is changed after the bus has started and before the helper
    // looks at it, so the helper alone has to react to it.
    const ShareRun run = bus.runHelper({QStringLiteral("--post"), QStringLiteral("a.pdf")}, in);
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    const QString package = QUrl(bus.service.calls.value(0).uris.value(0)).toLocalFile();
    EXPECT_EQ(QFileInfo(package).absolutePath(), bus.xdg.cacheHome() + QStringLiteral("/vanteo/share"));
    // Reading and removing are both tried, because the reader has to accept a package from the
    // cache folder just as from the runtime folder.
    EXPECT_TRUE(QBHandOffPackage::read(package).ok());
    EXPECT_TRUE(QBHandOffPackage::remove(package));
}

// --- The hand-over ---------------------------------------------------------------------------

TEST(ShareHandOver, TheProgramsNameIsTheHelpersWithoutItsLastComponent)
{
    EXPECT_EQ(ShareHandOver::applicationIdentifier(ShareHandOver::shareIdentifier), QStringLiteral("de.tavrolin.Vanteo"));
    // The object path is the bus name with dots turned into slashes and one slash in front.
    EXPECT_EQ(ShareHandOver::objectPathFor(QStringLiteral("de.tavrolin.Vanteo")), QStringLiteral("/de/tavrolin/Vanteo"));
    // A direct start is right where the bus could not bring the call to anyone: no owner, or a
    // failed activation. With NoReply or Timeout the program may already have the call, and a
    // second start could open the package twice. AccessDenied and UnknownMethod are answers too,
    // not a missing program.
    struct {
        const char* error;
        bool fallback;
    } const cases[] = {
        {"org.freedesktop.DBus.Error.ServiceUnknown", true},
        {"org.freedesktop.DBus.Error.Spawn.ExecFailed", true},
        {"org.freedesktop.DBus.Error.Spawn.ChildExited", true},
        {"org.freedesktop.DBus.Error.NoReply", false},
        {"org.freedesktop.DBus.Error.Timeout", false},
        {"org.freedesktop.DBus.Error.AccessDenied", false},
        {"org.freedesktop.DBus.Error.UnknownMethod", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShareHandOver::needsFallbackStart(QString::fromLatin1(c.error)), c.fallback) << c.error;
}

// One way for the bus to fail, combined with whether a program lies beside the helper.
struct FallbackCase {
    const char* name;
    // How the bus answers: "none" (no bus), "unknown" (no owner, nothing to activate) or
    // "spawn" (a service file whose program cannot run).
    const char* bus;
    bool programBeside;
    // In the rows below it is 0 where a program lies beside the helper and 1 where none does,
    // whatever the bus answers.
    int exitCode;
};

class ShareFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

// The program's name is never taken on the bus here, so no hand-over by call can succeed and the
// helper must fall back on its own folder.
TEST_P(ShareFallbackTest, StartsTheProgramBesideTheHelperOrFailsAndRemovesThePackage)
{
    const FallbackCase& c = GetParam();
    PrivateBus bus;
    // Written before the bus starts, so the daemon finds it on coming up. Its Exec line points
    // into a folder that does not exist, so activation is tried and fails.
    if (std::string(c.bus) == "spawn") {
        ASSERT_TRUE(testsupport::writeFile(bus.xdg.dataHome() + QStringLiteral("/dbus-1/services/de.tavrolin.Vanteo.service"),
                                           "[D-BUS Service]\nName=de.tavrolin.Vanteo\nExec=" +
                                               bus.xdg.path(QStringLiteral("missing/vanteo")).toUtf8() + "\n"));
    }
    // For "none" no daemon runs at all, and runHelper below also gets an address that nothing
    // listens on.
    if (std::string(c.bus) != "none") {
        ASSERT_TRUE(bus.start());
    }
    const QString in = bus.xdg.path(QStringLiteral("in"));
    makeInputs(in);
    // A copy of the helper in a folder of its own, beside a stand-in for the program that
    // writes down its arguments.
    const QString beside = bus.xdg.path(QStringLiteral("bin"));
    // The helper looks for the program in its own folder. Running a copy from here lets the test
    // decide whether one is there and keeps the built program out of it.
    ASSERT_TRUE(QDir().mkpath(beside));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VANTEO_SHARE_PROGRAM), beside + QStringLiteral("/vanteo-share")));
    const QString recorded = bus.xdg.path(QStringLiteral("started.txt"));
    if (c.programBeside) {  // NOLINT
        // The script writes one argument per line into a .part file and then renames it. The
        // rename puts the finished file in place in one step, so the wait below cannot see it half
        // written.
        ASSERT_TRUE(testsupport::writeFile(beside + QStringLiteral("/vanteo"),
                                           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + recorded.toUtf8() + ".part\nmv " +
                                               recorded.toUtf8() + ".part " + recorded.toUtf8() + "\n"));
        // A written file is not executable by itself; without the owner's execute bit the helper
        // could not start the script.
        QFile::setPermissions(beside + QStringLiteral("/vanteo"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The last argument cuts the helper off from the bus for the "none" cases; for the others it
    // gets the private bus's address.
    const ShareRun run = bus.runHelper({QStringLiteral("--post"), QStringLiteral("a.pdf")}, in, beside + QStringLiteral("/vanteo-share"),
                                       std::string(c.bus) == "none");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError.toStdString();
    if (c.programBeside) {
        // The script is a process of its own and may still be writing when the helper has ended.
        ASSERT_TRUE(testsupport::spinUntil([&] { return QFileInfo::exists(recorded); }, sharetest::patience));
        const QStringList arguments = QString::fromUtf8(testsupport::readFile(recorded)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The program is started with the package's path as its one argument. The empty part after
        // the last line break was dropped by the split.
        ASSERT_EQ(arguments.size(), 1);
        EXPECT_TRUE(QBHandOffPackage::hasPackageName(arguments.constFirst()));
        // After a successful start the package must still be there with its file, as the program
        // has yet to read it.
        EXPECT_TRUE(QFileInfo::exists(arguments.constFirst() + QStringLiteral("/Files/a.pdf")));
    } else {
        EXPECT_TRUE(run.standardError.contains("Vanteo could not be started")) << run.standardError.toStdString();
        // A folder that does not exist lists as empty too, so this holds whether the helper
        // removed the package alone or the folder with it.
        EXPECT_TRUE(QDir(bus.runtimeShareFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << "the package of a failed hand-over is removed";
    }
}

// The last two rows repeat the first two bus states without a program, which turns the same
// failure of the bus from a success into an error.
INSTANTIATE_TEST_SUITE_P(Buses, ShareFallbackTest,
                         ::testing::Values(FallbackCase{"NoBus", "none", true, 0}, FallbackCase{"NoOwner", "unknown", true, 0},
                                           FallbackCase{"ActivationFails", "spawn", true, 0},
                                           FallbackCase{"NoOwnerAndNoProgram", "unknown", false, 1},
                                           FallbackCase{"NoBusAndNoProgram", "none", false, 1}),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

TEST(ShareCommandLine, WrongCallsAreRefusedWithUsageAndWriteNothing)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.start());
    // The recording service is in place so that a wrong call which went through after all would be
    // seen in the checks after the loop.
    ASSERT_TRUE(bus.ownProgramName());
    // Three kinds of mistake: no item at all, --note without its value, and an unknown option in
    // front of a proper item name.
    for (const QStringList& arguments : {QStringList{QStringLiteral("--post")}, QStringList{QStringLiteral("--post"), QStringLiteral("--note")},
                                         QStringList{QStringLiteral("--bogus"), QStringLiteral("a.pdf")}}) {
        const ShareRun run = bus.runHelper(arguments, bus.xdg.root.path());
        // Wrong usage ends with 2, apart from the 1 of a failed hand-over.
        EXPECT_EQ(run.exitCode, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.standardError.contains("vanteo-share")) << run.standardError.toStdString();
    }
    EXPECT_TRUE(bus.service.calls.isEmpty());
    // Passes when the share folder was never made as well as when it is empty; a package inside it
    // is what fails.
    EXPECT_FALSE(QFileInfo::exists(bus.runtimeShareFolder()) &&
                 !QDir(bus.runtimeShareFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
