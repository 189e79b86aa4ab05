// The shell's parts on their own: hand-off packages, opened items, the import link, recent
// libraries, deployment settings, the defaults controller and the desktop registration.

#include "app/shell/ShellFixture.h"

#include "app/shell/AppMover.h"
#include "app/shell/AppSharedUserDefaultsController.h"
#include "app/shell/QBAppDelegate.h"
#include "app/shell/QBImportLink.h"
#include "app/shell/QBOpenedItem.h"
#include "app/shell/QBRecentLibraries.h"
#include "pdf/PdfFixtures.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/QBDeploymentSettings.h"
#include "platform/foundation/QBHandOffPackage.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/Identifiers.h"
#include "ui/kit/QBBinding.h"

#include <QCheckBox>
#include <QProcess>
#include <QSpinBox>
#include <QStandardPaths>
#include <QUrlQuery>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using shelltest::XdgFolders;

namespace {

// Builds the Info.plist bytes of a test package. If writing the plist fails, the result is an
// empty array, which shows up later as a failed read.
QByteArray infoPlist(const QString& note, const QStringList& urls)
{
    Value::Array list;
    for (const QString& url : urls)
        list.append(Value(url));
    Value::Dictionary info{{QStringLiteral("note"), Value(note)}, {QStringLiteral("urls"), Value(list)}};
    return writePlist(Value(info)).valueOr(QByteArray());
}

class HandOffPackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture's xdg member is built before SetUp runs, so this path is already resolved
        // inside the temporary cache folder; the second assertion makes sure no test works in a
        // real one.
        folder = QBHandOffPackage::packageFolder(true);
        ASSERT_FALSE(folder.isEmpty());
        ASSERT_TRUE(folder.startsWith(xdg.cacheHome()));
    }

    // A package with a note, links and two files (one in a subfolder).
    QString makePackage(const QString& parent, const QStringList& urls = {QStringLiteral("https://example.com/bill")})
    {
        // A new short id for each call lets one test make several packages in the same parent
        // without their files mixing.
        const QString package = parent + QStringLiteral("/") + uuidShort() + QBHandOffPackage::suffix;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // cannot stand in a function that returns a QString.
        EXPECT_TRUE(testsupport::writeFile(package + QStringLiteral("/Info.plist"), infoPlist(QStringLiteral("From the phone"), urls)));
        EXPECT_TRUE(testsupport::writeFile(package + QStringLiteral("/Files/a.pdf"), "%PDF-1.4 a"));
        EXPECT_TRUE(testsupport::writeFile(package + QStringLiteral("/Files/sub/b.pdf"), "%PDF-1.4 b"));
        return package;
    }

    // Lives as long as the fixture object, and gtest makes a new one for each test, so every test
    // of this fixture starts with empty folders and the environment is restored after it.
    XdgFolders xdg;
    QString folder;
};

}  // namespace

TEST_F(HandOffPackageTest, ReadsNoteWebLinksAndRegularFilesFromThePackageFolder)
{
    // Five links go in: the https and http ones must come out in their given order, and the file,
    // ftp and javascript ones must each add an entry to skipped, which gives the 3 below. A
    // refused link does not fail the package.
    const QString package = makePackage(folder, {QStringLiteral("https://example.com/bill"), QStringLiteral("http://shop.example/x"),
                                                 QStringLiteral("file:///etc/passwd"), QStringLiteral("ftp://example.com/a"),
                                                 QStringLiteral("javascript:alert(1)")});
    const Result<QBHandOffPackageContents> read = QBHandOffPackage::read(package);
    ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
    EXPECT_EQ(read->note, QStringLiteral("From the phone"));
    EXPECT_EQ(read->links, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/bill")), QUrl(QStringLiteral("http://shop.example/x"))}));
    // Full paths in a fixed order, with the subfolder walked too. A change in the order of the
    // walk breaks this comparison even if the same files are found.
    EXPECT_EQ(read->files, (QStringList{package + QStringLiteral("/Files/a.pdf"), package + QStringLiteral("/Files/sub/b.pdf")}));
    EXPECT_EQ(read->skipped.size(), 3) << read->skipped.join(QLatin1Char('\n')).toStdString();

    EXPECT_TRUE(QBHandOffPackage::remove(package));
    EXPECT_FALSE(QFileInfo::exists(package));
}

// Each case starts from a package that makePackage fills correctly and changes one thing about it,
// so a refusal can be traced to that change. The case that loosens the folder's permissions comes
// last, since it affects every package in the folder.
TEST_F(HandOffPackageTest, HostilePackagesImportNothingHostile)
{
    const QString outside = xdg.path(QStringLiteral("elsewhere"));
    QDir().mkpath(outside);
    const QString secret = xdg.path(QStringLiteral("secret.txt"));
    ASSERT_TRUE(testsupport::writeFile(secret, "private"));

    // Outside the helper's folder: refused as a whole, and never removed.
    const QString foreign = makePackage(outside);
    // The package is complete and well formed; its place under elsewhere is the sole reason for
    // the refusal. remove() must apply the same rule, or a wrong path could delete a folder that
    // is not a package of ours.
    EXPECT_FALSE(QBHandOffPackage::read(foreign).ok());
    EXPECT_FALSE(QBHandOffPackage::remove(foreign));
    EXPECT_TRUE(QFileInfo::exists(foreign));

    // A package that is itself a link into the helper folder's neighbour.
    const QString linkedPackage = folder + QStringLiteral("/linked") + QBHandOffPackage::suffix;
    // The link has the right suffix and sits in the right folder, so a check of the path text
    // alone would accept it. The target holds good contents, so the refusal must come from the
    // link or from where it leads.
    ASSERT_TRUE(QFile::link(foreign, linkedPackage));
    EXPECT_FALSE(QBHandOffPackage::read(linkedPackage).ok());

    // A symbolic link in Files, at any depth: the whole package is refused.
    for (const QString& where : {QStringLiteral("/Files/passwd"), QStringLiteral("/Files/sub/passwd")}) {
        // A new package for each place, so that the link in Files/sub is tested without the one in
        // Files being there as well. The regular PDFs beside the link do not rescue the package.
        const QString package = makePackage(folder);
        ASSERT_TRUE(QFile::link(secret, package + where));
        const Result<QBHandOffPackageContents> read = QBHandOffPackage::read(package);
        EXPECT_FALSE(read.ok()) << where.toStdString();
    }
    // Files itself or Info.plist as a link.
    {
        const QString package = makePackage(folder);
        // The real folder has to go first, because QFile::link does not replace an existing name.
        // The same holds for Info.plist below.
        ASSERT_TRUE(QDir(package + QStringLiteral("/Files")).removeRecursively());
        ASSERT_TRUE(QFile::link(outside, package + QStringLiteral("/Files")));
        EXPECT_FALSE(QBHandOffPackage::read(package).ok());
        // A second package, since the first is already refused for its Files link and would prove
        // nothing about Info.plist.
        const QString other = makePackage(folder);
        ASSERT_TRUE(QFile::remove(other + QStringLiteral("/Info.plist")));
        ASSERT_TRUE(QFile::link(secret, other + QStringLiteral("/Info.plist")));
        EXPECT_FALSE(QBHandOffPackage::read(other).ok());
    }
    // A FIFO and a socket are skipped; the regular files stay.
    {
        const QString package = makePackage(folder);
        // Opening a FIFO for reading blocks until a writer comes, so a reader that did not check
        // the file type first could hang here.
        ASSERT_EQ(::mkfifo(QFile::encodeName(package + QStringLiteral("/Files/pipe")).constData(), 0600), 0);
        // bind() creates the socket's entry in the file system, and closing the descriptor does
        // not remove it, so the entry is still there when the package is read.
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = QFile::encodeName(package + QStringLiteral("/Files/sock"));
        // sun_path is a short fixed array, and a deep temporary folder can exceed it. Then the
        // bind is left out and the FIFO alone covers the case. The strict comparison keeps at
        // least one zero byte from the initializer as the terminator.
        if (socketPath.size() < qsizetype(sizeof(address.sun_path))) {
            std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
            EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        }
        ::close(sock);
        const Result<QBHandOffPackageContents> read = QBHandOffPackage::read(package);
        ASSERT_TRUE(read.ok());
        // Two is a.pdf plus sub/b.pdf. Unlike a symbolic link, a special file costs only itself
        // and not the whole package.
        EXPECT_EQ(read->files.size(), 2);
        for (const QString& file : read->files)
            EXPECT_TRUE(file.endsWith(QStringLiteral(".pdf"))) << file.toStdString();
    }
    // A package folder that others may write into is not the helper's.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteOther |
                                                  QFile::ExeOther | QFile::ReadOther));
    // The new package is sound in itself, so the refusal comes from the permissions of the folder
    // above it. Nothing may follow this in the test, because the folder stays writable for others.
    EXPECT_FALSE(QBHandOffPackage::read(makePackage(folder)).ok());
}

TEST(HandOffPackageNames, EntryNamesMustStayInsideTheirFolder)
{
    // Only the exact names "." and ".." are refused, not every name that starts with dots, so
    // ".hidden" and "..a" pass. A slash is refused wherever it stands, which covers "../x", "a/b"
    // and "/etc", and the empty name is refused because it would mean the folder itself.
    const struct {
        const char* name;
        bool safe;
    } cases[] = {{"a.pdf", true}, {".hidden", true}, {"..a", true}, {"", false}, {".", false}, {"..", false},
                 {"../x", false}, {"a/b", false}, {"/etc", false}};
    for (const auto& c : cases)
        EXPECT_EQ(QBHandOffPackage::isSafeEntryName(QString::fromUtf8(c.name)), c.safe) << c.name;
    // Kept out of the table because a const char* ends at the first zero. System calls would stop
    // there too and see "a" where Qt sees three characters, so the name checked and the file
    // opened would differ.
    EXPECT_TRUE(QBHandOffPackage::isSafeEntryName(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) == false);
}

TEST(OpenedItems, KindsAreToldApartInOrder)
{
    XdgFolders xdg;
    const QString library = xdg.path(QStringLiteral("Tax"));
    // Either info.json or Database.sqlite in a folder is enough to make it a library. The contents
    // here are mere fillers, so the kind must not depend on the file being readable.
    ASSERT_TRUE(testsupport::writeFile(library + QStringLiteral("/info.json"), "{}"));
    const QString old = xdg.path(QStringLiteral("Old"));
    ASSERT_TRUE(testsupport::writeFile(old + QStringLiteral("/Database.sqlite"), "x"));
    // A folder named like a package that holds a library is a library.
    const QString libraryPackage = xdg.path(QStringLiteral("odd.billvane-package"));
    ASSERT_TRUE(testsupport::writeFile(libraryPackage + QStringLiteral("/info.json"), "{}"));
    const QString package = xdg.path(QStringLiteral("p.billvane-package"));
    // An empty folder suffices: with no library file inside, the suffix alone makes it a package.
    QDir().mkpath(package);
    const QString records = xdg.path(QStringLiteral("invoices.billvane-import"));
    ASSERT_TRUE(testsupport::writeFile(records, "<plist/>"));
    const QString pdf = xdg.path(QStringLiteral("BillvaneMove-scan.pdf"));
    ASSERT_TRUE(testsupport::writeFile(pdf, "%PDF"));
    const QString plainFolder = xdg.path(QStringLiteral("folder"));
    QDir().mkpath(plainFolder);

    // The order of the checks matters for libraryPackage, which fits two kinds: the library test
    // must come before the suffix test. An ordinary folder and a path that does not exist both
    // fall through to other instead of failing.
    const struct {
        QString path;
        QBOpenedItemKind kind;
    } cases[] = {{library, QBOpenedItemKind::library},          {old, QBOpenedItemKind::library},
                 {libraryPackage, QBOpenedItemKind::library},   {package, QBOpenedItemKind::handOffPackage},
                 {records, QBOpenedItemKind::invoiceRecords},   {pdf, QBOpenedItemKind::other},
                 {plainFolder, QBOpenedItemKind::other},        {xdg.path(QStringLiteral("missing.pdf")), QBOpenedItemKind::other}};
    for (const auto& c : cases)
        EXPECT_EQ(int(QBOpenedItem::kind(c.path)), int(c.kind)) << c.path.toStdString();
    // The move file was reported as kind other just above, so callers must ask this separately.
    // The matching name is not enough either, since the file has to exist.
    EXPECT_TRUE(QBOpenedItem::isMoveFile(pdf));
    EXPECT_FALSE(QBOpenedItem::isMoveFile(xdg.path(QStringLiteral("BillvaneMove-missing.pdf"))));

    // A relative argument is resolved against the given working folder and then percent-encoded,
    // so the space turns into %20.
    EXPECT_EQ(QBOpenedItem::argumentUri(QStringLiteral("in/a b.pdf"), QStringLiteral("/home/u")),
              QStringLiteral("file:///home/u/in/a%20b.pdf"));
    // The parent step is resolved in the text: /home/u/../x.pdf becomes /home/x.pdf.
    EXPECT_EQ(QBOpenedItem::argumentUri(QStringLiteral("../x.pdf"), QStringLiteral("/home/u")), QStringLiteral("file:///home/x.pdf"));
    // One of our schemes passes through unchanged, and the working folder plays no part.
    EXPECT_EQ(QBOpenedItem::argumentUri(QStringLiteral("vanteo://import?content=AA"), QStringLiteral("/")),
              QStringLiteral("vanteo://import?content=AA"));
    // Only our schemes and file URLs are taken as URLs; "https:" text is a (strange) file name.
    EXPECT_TRUE(QBOpenedItem::argumentUri(QStringLiteral("mailto:x"), QStringLiteral("/w")).startsWith(QStringLiteral("file:///w/")));

    // The whole scheme is compared, so vanteox does not count as vanteo. Of the two that match,
    // the one earlier in the list wins: billvane-sync, at the third place, before vanteo at the
    // fourth.
    EXPECT_EQ(QBOpenedItem::firstSchemeUrl({QUrl(QStringLiteral("https://a")), QUrl(QStringLiteral("vanteox://import")),
                                            QUrl(QStringLiteral("billvane-sync://support")), QUrl(QStringLiteral("vanteo://import"))}),
              QUrl(QStringLiteral("billvane-sync://support")));
}

TEST(ImportLink, OnlyCanonicalBase64OfAReadablePdfWithinTheSize)
{
    // Two pages, so that the page count checked below cannot be a constant 1 or a mere sign of
    // success.
    const QByteArray pdf = fixtures::pdf({fixtures::textPage({"Invoice"}), fixtures::textPage({"Page 2"})});
    // Base64 can contain +, / and =, which have meanings of their own in a query. Percent-encoding
    // them first lets the content arrive as it was sent.
    auto link = [](const QByteArray& content) {
        QUrl url(QStringLiteral("billvane://import"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("content"), QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(content))));
        url.setQuery(query);
        return url;
    };
    const Result<QBImportLinkContent> good = QBImportLink::read(link(pdf.toBase64()));
    ASSERT_TRUE(good.ok()) << good.error().message.toStdString();
    // Compared byte for byte: the link must deliver the PDF as it was, not a version that has been
    // loaded and saved again.
    EXPECT_EQ(good->pdf, pdf);
    EXPECT_EQ(good->pageCount, 2);

    // The header takes 9 bytes and the filler maxBytes, so the decoded size is 9 over the limit.
    // The limit is on the decoded bytes; the Base64 text is about a third longer.
    QByteArray big = "%PDF-1.4\n";
    big.append(QByteArray(QBImportLink::maxBytes, ' '));
    // From first to last, the cases get further through the checks. The extra "A" leaves a length
    // of 4n+1, which no Base64 encoder produces, although a lenient decoder might ignore it and
    // still return the PDF. "%PDF-1.4 broken" has the right header, so only an attempt to open it
    // reveals the fault.
    const QByteArray cases[] = {
        "",                                         // empty
        "not base64 at all!",                       // not base64
        pdf.toBase64() + "A",                       // not canonical
        QByteArray("hello world").toBase64(),       // no PDF
        QByteArray("%PDF-1.4 broken").toBase64(),   // no readable PDF
        big.toBase64(),                             // too large
    };
    for (const QByteArray& content : cases)
        EXPECT_FALSE(QBImportLink::read(link(content)).ok()) << content.left(40).toStdString();
    // A link without a content item is an ordinary failure result, just like one with empty
    // content.
    EXPECT_FALSE(QBImportLink::read(QUrl(QStringLiteral("billvane://import?other=1"))).ok());
}

TEST(RecentLibraries, NewestFirstOnePerFolderAtMostTenVanishedLeftOut)
{
    XdgFolders xdg;
    QBUserDefaults defaults;
    QList<QUrl> made;
    // Twelve folders are noted in the order lib0 to lib11, two more than the list keeps, so lib0
    // and lib1 drop out at the old end.
    for (int i = 0; i < 12; ++i) {
        const QString folder = xdg.path(QStringLiteral("lib%1").arg(i));
        ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/info.json"), "{}"));
        made.append(QUrl::fromLocalFile(folder));
        QBRecentLibraries::noteNewRecentDocumentURL(defaults, made.last());
    }
    // The same folder again, spelt with a trailing slash: it moves to the front, not twice.
    QBRecentLibraries::noteNewRecentDocumentURL(defaults, QUrl::fromLocalFile(made[5].toLocalFile() + QStringLiteral("/")));
    QList<QUrl> recent = QBRecentLibraries::recentDocumentURLs(defaults);
    // With a limit of ten the list is now 5, 11, 10, 9, 8, 7, 6, 4, 3, 2. Noting lib5 again moved
    // it and did not push out lib2. The size is asserted fatally because the indexes below rely on
    // it.
    ASSERT_EQ(recent.size(), QBRecentLibraries::maxCount);
    // made[5] has no trailing slash, and QUrl treats the two spellings as different, so equality
    // here shows that the returned URL is in the plain form.
    EXPECT_EQ(recent[0], made[5]);
    EXPECT_EQ(recent[1], made[11]);
    EXPECT_EQ(recent.count(made[5]), 1);
    EXPECT_FALSE(recent.contains(made[0]));

    // Only the folder goes; the store is not told. The next read has to notice by itself that
    // lib11 is missing.
    ASSERT_TRUE(QDir(made[11].toLocalFile()).removeRecursively());
    recent = QBRecentLibraries::recentDocumentURLs(defaults);
    EXPECT_FALSE(recent.contains(made[11]));
    // One fewer, not refilled: lib1 was dropped when the list was cut and does not come back when
    // a place becomes free.
    EXPECT_EQ(recent.size(), QBRecentLibraries::maxCount - 1);
    const QList<QVariantMap> documents = QBRecentLibraries::recentDocuments(defaults);
    ASSERT_FALSE(documents.isEmpty());
    // The title is the folder's name. The maps follow the same order as the URLs, so lib5 is first
    // here too.
    EXPECT_EQ(documents[0].value(QStringLiteral("title")).toString(), QStringLiteral("lib5"));
    EXPECT_EQ(documents[0].value(QStringLiteral("path")).toString(), made[5].toLocalFile());
    EXPECT_EQ(documents[0].value(QStringLiteral("url")).toUrl(), made[5]);
}

TEST(DeploymentSettings, RegisteredUnderStoredValuesFixedKeysWinSecretsHidden)
{
    // Three parts work together: settings gives the values, while fixed and secret list keys whose
    // stored value is ignored or whose value is kept out of logs. The empty issue tracker entry is
    // there on purpose for the check of earlier defaults.
    const QByteArray plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>settings</key><dict>
<key>QBSupportHost</key><string>https://support.example</string>
<key>QBUpdaterPublicKey</key><string>KEY1</string>
<key>QBExchangeRateServiceToken</key><string>tok</string>
<key>QBIssueTrackerURL</key><string></string>
</dict>
<key>fixed</key><array><string>QBUpdaterPublicKey</string></array>
<key>secret</key><array><string>QBExchangeRateServiceToken</string></array>
</dict></plist>)";
    ASSERT_TRUE(QBDeploymentSettings::load(plist));
    auto defaults = std::make_shared<QBUserDefaults>();
    // Must come before registerIn, so that there is an earlier default which the empty setting
    // could wrongly replace.
    defaults->registerDefaults({{QBDeploymentKey::IssueTrackerURL, Value(QStringLiteral("https://earlier"))}});
    QBDeploymentSettings::registerIn(*defaults);
    // stringValue() takes no store and reads the standard one, so the prepared store has to be
    // installed before the checks below.
    QBUserDefaults::setStandard(defaults);

    EXPECT_EQ(QBDeploymentSettings::stringValue(QBDeploymentKey::SupportHost), QStringLiteral("https://support.example"));
    // An empty setting leaves the earlier default.
    EXPECT_EQ(QBDeploymentSettings::stringValue(QBDeploymentKey::IssueTrackerURL), QStringLiteral("https://earlier"));
    defaults->setObject(Value(QStringLiteral("https://mine")), QBDeploymentKey::SupportHost);
    defaults->setObject(Value(QStringLiteral("EVIL")), QBDeploymentKey::UpdaterPublicKey);
    EXPECT_EQ(QBDeploymentSettings::stringValue(QBDeploymentKey::SupportHost), QStringLiteral("https://mine"));
    EXPECT_EQ(QBDeploymentSettings::stringValue(QBDeploymentKey::UpdaterPublicKey), QStringLiteral("KEY1"));
    // The key decides, not the value: "tok" is replaced because its key is in the secret list,
    // while the plain key's "h" is shown as it is.
    EXPECT_EQ(QBDeploymentSettings::loggable(QBDeploymentKey::ExchangeRateServiceToken, Value(QStringLiteral("tok"))),
              QStringLiteral("<hidden>"));
    EXPECT_EQ(QBDeploymentSettings::loggable(QBDeploymentKey::SupportHost, Value(QStringLiteral("h"))), QStringLiteral("h"));

    // As shipped: every key named, nothing set, the updater's key fixed.
    QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
    // Loading without an argument takes the built-in settings in place of the test's plist. The
    // new store installed just before holds none of the values set above, so the answers come from
    // those settings.
    ASSERT_TRUE(QBDeploymentSettings::load());
    EXPECT_TRUE(QBDeploymentSettings::keys().contains(QBDeploymentKey::ExchangeRateServiceToken));
    EXPECT_TRUE(QBDeploymentSettings::isFixed(QBDeploymentKey::UpdaterPublicKey));
    EXPECT_TRUE(QBDeploymentSettings::isSecret(QBDeploymentKey::ExchangeRateServiceToken));
    // Any key that ships with a value fails here by name. The exchange rate address is the one
    // exception that may be filled.
    for (const QString& key : QBDeploymentSettings::keys())
        EXPECT_TRUE(QBDeploymentSettings::value(key).stringValue().isEmpty() || key == QBDeploymentKey::ExchangeRateServiceURL)
            << key.toStdString();
    // The standard store is shared by the whole process, so it is cleared to keep this one out of
    // later tests.
    QBUserDefaults::setStandard(nullptr);
}

TEST(SharedDefaultsController, ControlsFollowTheKeyBothWaysAndOtherStores)
{
    XdgFolders xdg;
    const QString file = xdg.path(QStringLiteral("defaults.plist"));
    // Backed by a file, unlike the stores in the tests above, because a second store has to open
    // the same file later.
    auto defaults = std::make_shared<QBUserDefaults>(file);
    defaults->registerApplicationDefaults();
    QBUserDefaults::setStandard(defaults);
    {
        // The inner block ends the controls and then the controller, in reverse order of
        // declaration, before the standard store is taken away below.
        AppSharedUserDefaultsController controller;
        QCheckBox box;
        QSpinBox pages;
        controller.bind(&box, QStringLiteral("value"), QStringLiteral("showTags"));
        controller.bind(&pages, QStringLiteral("value"), QStringLiteral("recoPages"));
        // The registered defaults show.
        EXPECT_TRUE(box.isChecked());
        // Nothing has been stored yet, so true and 3 come from the registered defaults and reach
        // the controls through bind() alone.
        EXPECT_EQ(pages.value(), 3);

        // An edit stores the key with its type.
        box.click();
        // Compared as a Value and not as text: the check box must store a boolean and the spin box
        // a number, or readers of the key would find the wrong type.
        EXPECT_EQ(defaults->objectForKey(QStringLiteral("showTags")), Value(false));
        pages.setValue(5);
        // No user leaves the field in this test, so the finished edit is passed on by hand; the
        // stored value is checked only after that.
        QBBinding::commit(&pages);
        EXPECT_EQ(defaults->objectForKey(QStringLiteral("recoPages")), Value(5));

        // A change in code and one by another store on the same file reach the controls.
        defaults->setBool(true, QStringLiteral("showTags"));
        EXPECT_TRUE(box.isChecked());
        // Writes the pending changes out before the other store opens the file, so that it starts
        // from the current contents.
        ASSERT_TRUE(defaults->synchronize());
        QBUserDefaults other(file);
        other.setInteger(7, QStringLiteral("recoPages"));
        ASSERT_TRUE(other.synchronize());
        // reload() is repeated within the wait until the file's change arrives, for at most ten
        // seconds. Seven differs from the default 3 and from the edit 5, so it can only come from
        // the other store.
        EXPECT_TRUE(testsupport::spinUntil([&] { defaults->reload(); return pages.value() == 7; }, std::chrono::seconds(10)));
    }
    QBUserDefaults::setStandard(nullptr);
}

TEST(ClientID, KeptAcrossLaunchesAndRemadeWhenDeleted)
{
    QBUserDefaults defaults;
    const QString made = QBAppDelegate::ensureClientID(defaults);
    EXPECT_EQ(made.size(), 26);
    EXPECT_TRUE(isIdentifierText(made));
    // The second call with the same store must return the stored id and not make another.
    EXPECT_EQ(QBAppDelegate::ensureClientID(defaults), made);
    // Storing an empty Value under cid stands for deleting it. The next call makes a new id of the
    // same form, and that it differs shows the old one is not kept elsewhere.
    defaults.setObject(Value(), QStringLiteral("cid"));
    const QString again = QBAppDelegate::ensureClientID(defaults);
    EXPECT_EQ(again.size(), 26);
    EXPECT_NE(again, made);
}

TEST(DesktopRegistration, ExecQuotingRoundTrips)
{
    // The third path gathers the characters that the Exec key treats specially: space, both
    // quotes, dollar, backtick, backslash and percent. Desktop files double a percent sign, so
    // /100%/ would otherwise be read as the start of a field code.
    const QString paths[] = {QStringLiteral("/usr/bin/vanteo"), QStringLiteral("/opt/My Apps/vanteo"),
                             QStringLiteral("/tmp/it's \"q\"/$HOME/`x`/a\\b/100%/vanteo")};
    for (const QString& path : paths) {
        const QString exec = AppMover::desktopExec(path, QStringLiteral("%U"));
        // The field code must stay outside the quotes, since launchers do not expand it reliably
        // within them.
        EXPECT_TRUE(exec.endsWith(QStringLiteral(" %U")));
        EXPECT_EQ(AppMover::execProgram(exec), path) << exec.toStdString();
    }
    // Entries with a bare, unquoted program name must be readable as well; the name comes back as
    // written, without a search for its full path.
    EXPECT_EQ(AppMover::execProgram(QStringLiteral("vanteo %U")), QStringLiteral("vanteo"));
}

TEST(DesktopRegistration, RegistersThisExecutableAsDefaultForOurTypesOnly)
{
    XdgFolders xdg;
    const QString program = QFileInfo(QStringLiteral(VANTEO_PROGRAM)).canonicalFilePath();
    EXPECT_FALSE(AppMover::isRegistered(program));

    // Declining writes nothing.
    AppMover::setOfferResponder([] { return false; });
    bool continued = false;
    // The callback is how the launch goes on, so it has to run after a refusal too, or the app
    // would never start.
    AppMover::moveIfNecessary([&] { continued = true; });
    EXPECT_TRUE(continued);
    EXPECT_TRUE(AppMover::offerWasMade());
    // Hidden entries are counted as well, so even a dot file left by the refused offer would fail
    // the test.
    EXPECT_TRUE(QDir(xdg.dataHome()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    bool finished = false;
    bool defaultSet = false;
    // The return value covers only the start; the outcome arrives through the callback, which may
    // come later from the event loop. It writes to local variables by reference, so the test waits
    // for it before going on.
    ASSERT_TRUE(AppMover::registerExecutable(program, xdg.dataHome(), [&](bool ok) {
        finished = true;
        defaultSet = ok;
    }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return finished; }, std::chrono::seconds(60)));
    EXPECT_TRUE(defaultSet);
    EXPECT_TRUE(AppMover::isRegistered(program));
    // Another executable is not registered by our entry.
    EXPECT_FALSE(AppMover::isRegistered(QStandardPaths::findExecutable(QStringLiteral("sh"))));

    const QString entry = xdg.dataHome() + QStringLiteral("/applications/") + AppMover::desktopFileName;
    // The validator and xdg-mime are optional tools, so their checks are left out where they are
    // not installed; the others still run.
    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        ASSERT_TRUE(validate.waitForFinished(60000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    }
    // The child process inherits the environment set by xdg, so xdg-mime looks in the temporary
    // folders and not in the real user's settings. Trimming removes the line end from its output.
    auto query = [](const QString& type) {
        QProcess xdgMime;
        xdgMime.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
        xdgMime.waitForFinished(60000);
        return QString::fromUtf8(xdgMime.readAllStandardOutput()).trimmed();
    };
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) {
        EXPECT_EQ(query(QStringLiteral("x-scheme-handler/vanteo")), AppMover::desktopFileName);
        EXPECT_EQ(query(QStringLiteral("application/x-billvane-import")), AppMover::desktopFileName);
        // Defaults are set for our own types only, never for PDF files or images.
        const QByteArray apps = testsupport::readFile(xdg.configHome() + QStringLiteral("/mimeapps.list"));
        // Read from the file itself, because a query shows only the winning default, while this
        // also proves that no line for PDF files or images was written.
        EXPECT_TRUE(apps.contains("x-scheme-handler/billvane-sync=de.tavrolin.Vanteo.desktop")) << apps.toStdString();
        EXPECT_FALSE(apps.contains("application/pdf")) << apps.toStdString();
        EXPECT_FALSE(apps.contains("image/")) << apps.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(xdg.dataHome() + QStringLiteral("/mime/packages/de.tavrolin.Vanteo.xml")));
    EXPECT_TRUE(QFileInfo::exists(xdg.dataHome() + QStringLiteral("/icons/hicolor/scalable/apps/de.tavrolin.Vanteo.svg")));

    // Registered: the next launch offers nothing.
    finished = false;
    // The first registration was for the built program, but moveIfNecessary() runs within this
    // test's own executable. That one is registered now, so the check for an existing entry can
    // succeed.
    ASSERT_TRUE(AppMover::registerExecutable(AppMover::executable(), xdg.dataHome(), [&](bool) { finished = true; }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return finished; }, std::chrono::seconds(60)));
    // Being asked at all is the failure. The answer false only lets the launch continue so that
    // the test can end.
    AppMover::setOfferResponder([] {
        ADD_FAILURE() << "offered again";
        return false;
    });
    continued = false;
    AppMover::moveIfNecessary([&] { continued = true; });
    EXPECT_TRUE(continued);
    // The responder is kept beyond this test, so it is reset; otherwise a later offer would report
    // a failure here.
    AppMover::setOfferResponder({});
}

TEST(DesktopRegistration, ShippedFilesValidate)
{
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    QProcess validate;
    // Checks the desktop file in the source folder as it is, without registering it, so no
    // temporary folders are needed.
    validate.start(QStringLiteral("desktop-file-validate"), {QStringLiteral(VANTEO_DESKTOP_DIR "/de.tavrolin.Vanteo.desktop")});
    ASSERT_TRUE(validate.waitForFinished(60000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    const QByteArray entry = testsupport::readFile(QStringLiteral(VANTEO_DESKTOP_DIR "/de.tavrolin.Vanteo.desktop"));
    // The closing semicolon makes each match a whole entry: without it, billvane would also be
    // found in billvane2 or billvane-sync. PDF is listed because the app can open it, although
    // registration must not make the app its default.
    for (const char* type : {"x-scheme-handler/billvane;", "x-scheme-handler/vanteo;", "x-scheme-handler/billvane2;",
                             "x-scheme-handler/billvane-sync;", "application/x-billvane-import;", "application/pdf;"})
        EXPECT_TRUE(entry.contains(type)) << type;
    // Launchers that support this start the app by a D-Bus message instead of running its Exec
    // line.
    EXPECT_TRUE(entry.contains("DBusActivatable=true"));
}
