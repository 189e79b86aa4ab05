// Creating, opening, checking, loading, saving, closing and reopening a library document.

#include "model/library/LibraryTestSupport.h"

#include "model/DocumentEntity.h"
#include "model/QBBillvaneSettings.h"
#include "model/library/SyncInfoFile.h"
#include "model/library/SyncStatus.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Plist.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/QBPrivateManagedObjectContext.h"
#include "model/LibraryAccessFixture.h"

#include <QRegularExpression>

using namespace librarytest;

namespace {

// Fetches the documents that match a predicate format, or all of them when the format is empty. A
// failed fetch gives the same empty list as a store without documents. The pointers belong to the
// context and last no longer than it does, and the order is not fixed.
QList<DocumentEntity*> documents(ManagedObjectContext& context, const QString& format = QString())
{
    QList<DocumentEntity*> result;
    const auto fetched = context.qzFetch(DocumentEntity::entityName(),
                                         format.isEmpty() ? PredicatePtr() : Predicate::withFormat(format));
    if (fetched)
        for (ManagedObject* object : *fetched)
            result.append(dynamic_cast<DocumentEntity*>(object));
    return result;
}

}  // namespace

// Adds nothing to the shared fixture; it only gives these tests a suite of their own.
class LibraryDocumentTest : public LibraryTest {};

TEST_F(LibraryDocumentTest, NewLibraryHoldsOnlyItsInfoWithTwoDistinctIdentifiers)
{
    const QString folder = createLibrary();
    // Opening is what adds settings and a store; creating writes this one file.
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("info.json")});

    const std::optional<SyncInfoFile> info = readInfoFile(QDir(folder).filePath(QStringLiteral("info.json")));
    ASSERT_TRUE(info);
    // Ten digits and 22 letters make 32 symbols, with i, l, o and s left out. At five bits each,
    // 26 of them can hold up to 130 bits.
    static const QRegularExpression base32(QStringLiteral("^[0-9abcdefghjkmnpqrtuvwxyz]{26}$"));
    EXPECT_TRUE(base32.match(info->workspaceId).hasMatch()) << info->workspaceId.toStdString();
    EXPECT_TRUE(base32.match(info->createClientId).hasMatch()) << info->createClientId.toStdString();
    EXPECT_NE(info->workspaceId, info->createClientId);
    EXPECT_EQ(info->apiVersion, 2);
    EXPECT_EQ(info->workspaceType, QStringLiteral("billvane2"));
}

TEST_F(LibraryDocumentTest, CreatingNeverMovesExistingUserFilesAway)
{
    const QString folder = path(QStringLiteral("Taxes"));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("letter.pdf")), "mine"));
    const QString file = path(QStringLiteral("notes.txt"));
    ASSERT_TRUE(writeFile(file, "notes"));

    // A folder that already holds something is refused, and the listing below shows that the
    // user's file neither moved nor gained a neighbour.
    EXPECT_FALSE(QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok());
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("letter.pdf")});
    // A plain file at the path is refused in the same way and stays a file.
    EXPECT_FALSE(QBBillvaneLibrary::createNewLibraryWithUrl(file).ok());
    EXPECT_TRUE(QFileInfo(file).isFile());

    // An empty folder is used as it is.
    const QString empty = path(QStringLiteral("Empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    EXPECT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(empty).ok());
    EXPECT_EQ(entries(empty), QStringList{QStringLiteral("info.json")});
}

TEST_F(LibraryDocumentTest, ChangesSurviveClosingByOpeningAnotherLibraryAndReopening)
{
    const QString first = createLibrary(QStringLiteral("A.billvane"));
    const QString second = createLibrary(QStringLiteral("B.billvane"));

    std::shared_ptr<QBBillvaneLibrary> a = open(first);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->displayName(), QStringLiteral("A"));
    EXPECT_EQ(controller.documents().size(), 1);
    // Taken as an own reference for the edits below and given back before the next library opens,
    // so that the test does not keep the context alive past the close.
    std::shared_ptr<ManagedObjectContext> context = a->moc();
    ASSERT_TRUE(context);
    a->doNewEntry();
    // The list's value(0) yields a null pointer when it is empty, which the assertion catches,
    // where indexing would read out of range.
    DocumentEntity* saved = documents(*context).value(0);
    ASSERT_TRUE(saved);
    saved->setTitle(QStringLiteral("Saved by the document"));
    a->saveDocument();
    // Left unsaved: closing saves it without asking.
    DocumentEntity* unsaved = DocumentEntity::makeWithMOC(context.get());
    unsaved->setTitle(QStringLiteral("Saved by closing"));
    // Neither this setting nor the second title is saved by the test; both have to be written by
    // the close that opening B brings about.
    a->settings()->setObject(Value(QStringLiteral("CHF")), QStringLiteral("QBDefaultCurrency"));
    context.reset();

    // The controller keeps one library at a time, so opening B closes A, as the checks after it
    // confirm.
    std::shared_ptr<QBBillvaneLibrary> b = open(second);
    ASSERT_TRUE(b);
    EXPECT_TRUE(a->isClosed());
    EXPECT_FALSE(a->moc());
    EXPECT_EQ(controller.documents(), QList<std::shared_ptr<QBBillvaneLibrary>>{b});
    // Stored as the text of a file URL and not as a plain path.
    EXPECT_EQ(QBUserDefaults::standard()->objectForKey(QStringLiteral("QBPrefLastOpenDocumentURL")).stringValue(),
              QUrl::fromLocalFile(second).toString());
    // B has a store of its own, so nothing entered in A may show up here.
    EXPECT_TRUE(documents(*b->moc()).isEmpty());

    std::shared_ptr<QBBillvaneLibrary> again = open(first);
    ASSERT_TRUE(again);
    QStringList titles;
    for (DocumentEntity* document : documents(*again->moc()))
        titles.append(document->title());
    // A fetch without sort order may return the two documents either way round.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Saved by closing"), QStringLiteral("Saved by the document")}));
    EXPECT_EQ(again->settings()->objectForKeyedSubscript(QStringLiteral("QBDefaultCurrency")).stringValue(), QStringLiteral("CHF"));
}

TEST_F(LibraryDocumentTest, RequestWhileOpeningIsDroppedWithoutCompletion)
{
    const QString first = createLibrary(QStringLiteral("A.billvane"));
    const QString second = createLibrary(QStringLiteral("B.billvane"));
    LogRecorder log;

    bool firstDone = false;
    bool secondCalled = false;
    controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(first), true,
                                             [&](auto, bool, auto) { firstDone = true; });
    // Opening goes on after the call returns, and this flag is what makes the next request fall
    // away.
    EXPECT_TRUE(controller.isCurrentlyOpening());
    controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(second), true,
                                             [&](auto, bool, auto) { secondCalled = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return firstDone; }));
    // Extra turns of the event loop after the first library is open, so that a late completion of
    // the dropped request would still be noticed.
    testsupport::spinFor(std::chrono::milliseconds(50));

    EXPECT_FALSE(secondCalled);
    EXPECT_FALSE(controller.isCurrentlyOpening());
    ASSERT_EQ(controller.documents().size(), 1);
    EXPECT_EQ(controller.documents().first()->fileURL(), first);
    // The caller of the dropped request hears nothing back, so the log is where it leaves a trace.
    EXPECT_TRUE(log->contains(QStringLiteral("because another opening process is currently happening.")));
}

TEST_F(LibraryDocumentTest, UnreadableLibrariesFailWithTheirMessageAndChangeNothing)
{
    struct Case {
        const char* name;
        QByteArray info;  // empty: no info.json
        int code;
        const char* message;
    };
    // The damaged variants are made from this valid file by replacing text, which depends on how
    // the encoder writes names and spaces. If a replacement found no match, the file would stay
    // valid, the library would open and the case would fail, so a changed format does not go
    // unnoticed.
    const QByteArray valid = encodeInfoFile({2, QStringLiteral("w1"), QStringLiteral("billvane2"), QStringLiteral("c1"), 1700000000, {}, {}});
    QByteArray newer = valid;
    newer.replace("\"apiVersion\": 2", "\"apiVersion\": 3");
    QByteArray wrongType = valid;
    wrongType.replace("billvane2", "billvane");
    QByteArray noWorkspace = valid;
    noWorkspace.replace("\"w1\"", "\"\"");
    // Broken, absent, wrongly typed and empty-workspace files share code 1 and one message. Only a
    // higher version has code 2, because such a library is intact and just needs a newer program.
    const Case cases[] = {
        {"broken json", "{ \"apiVersion\": 2, ", 1, "info.json is missing or damaged"},
        {"no info", QByteArray(), 1, "info.json is missing or damaged"},
        {"wrong type", wrongType, 1, "info.json is missing or damaged"},
        {"empty workspace", noWorkspace, 1, "info.json is missing or damaged"},
        {"newer version", newer, 2, "written by a newer version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder named after it, so no case sees the files of another.
        const QString folder = path(QString::fromUtf8(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        // Empty bytes stand for an absent file, so nothing is written and the folder stays empty.
        if (!c.info.isEmpty()) {
            ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("info.json")), c.info));
        }
        const QStringList before = entries(folder);
        // Cleared for each case, so that exactly one message can be expected below.
        ui->errors.clear();

        std::optional<Error> failure;
        EXPECT_FALSE(open(folder, &failure));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, c.code);
        EXPECT_TRUE(failure->message.contains(QString::fromUtf8(c.message))) << failure->message.toStdString();
        ASSERT_EQ(ui->errors.size(), 1) << "a library that does not open says why";
        EXPECT_EQ(ui->errors.first(), failure->message);
        // A refused library must not gain a settings file or anything else from the attempt.
        EXPECT_EQ(entries(folder), before);
        if (!c.info.isEmpty()) {
            EXPECT_EQ(readFile(QDir(folder).filePath(QStringLiteral("info.json"))), c.info);
        }
        EXPECT_TRUE(controller.documents().isEmpty());
        // A failed attempt has to clear this flag, or the controller would drop the request of the
        // next case.
        EXPECT_FALSE(controller.isCurrentlyOpening());
    }
}

TEST_F(LibraryDocumentTest, FileWhereTheStoreFolderShouldBeFailsAndChangesNothing)
{
    const QString folder = createLibrary();
    const std::optional<SyncInfoFile> info = readInfoFile(QDir(folder).filePath(QStringLiteral("info.json")));
    ASSERT_TRUE(info);
    // The store's place follows from the workspace identifier and the library's address, so the
    // test can put a file there before the library is ever opened.
    const QString storage = localStorageUrl(info->workspaceId, libraryUrlString(folder));
    ASSERT_TRUE(writeFile(storage, "not a folder"));

    std::optional<Error> failure;
    EXPECT_FALSE(open(folder, &failure));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, 101);
    const QString expected = QStringLiteral("Expected a folder to store application data, found a file (%1).").arg(storage);
    EXPECT_EQ(failure->message, expected);
    // The user sees the same text that the caller gets, including the path of the file in the way.
    EXPECT_EQ(ui->errors, QStringList{expected});
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("info.json")});
    // The file is left alone and not replaced by the folder that was needed.
    EXPECT_TRUE(QFileInfo(storage).isFile());
}

TEST_F(LibraryDocumentTest, OldSingleStoreLibraryOffersMigrationInsteadOfOpening)
{
    const QString folder = createLibrary();
    // The content is no real database, so the presence of a file with this name is enough to bring
    // up the offer.
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("Database.sqlite")), "old"));

    std::optional<Error> failure;
    EXPECT_FALSE(open(folder, &failure));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, 0);
    EXPECT_EQ(ui->alerts, QStringList{QStringLiteral("Migrate old library?")});
    // Offering the migration touches neither the old store nor the info file.
    EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("Database.sqlite"), QStringLiteral("info.json")}));
}

TEST_F(LibraryDocumentTest, FirstLoadWritesTheDefaultSettingsAndKeepsAnExistingStamp)
{
    const QString folder = createLibrary();
    std::shared_ptr<QBBillvaneLibrary> library = open(folder);
    ASSERT_TRUE(library);
    const Result<Value> stored = readPlistFile(QDir(folder).filePath(QStringLiteral("Settings.plist")));
    ASSERT_TRUE(stored.ok());
    for (const char* key : {"exportPattern", "topLeftPattern", "topRightPattern", "bottomLeftPattern",
             "bottomRightPattern", "referencePattern", "referenceCounter", "QBDefaultCurrency", "ExportSign"})
        EXPECT_TRUE(stored->contains(QString::fromUtf8(key))) << key;
    // Shows the reference pattern and counter working together right after the defaults are
    // written: the first number is 0.
    EXPECT_EQ(library->nextReferenceNumber(), QStringLiteral("0"));

    // A library that keeps its top-left stamp keeps every stamp as it is, even a missing one.
    library->settings()->setObject(Value(), QStringLiteral("bottomRightPattern"));
    // Writes the removed stamp to disk, and the close after it makes the next open read the file
    // instead of values in memory.
    library->settings()->synchronize();
    closeAll();
    library = open(folder);
    ASSERT_TRUE(library);
    // The top-left stamp is still there, so the defaults are not filled in again and the removed
    // stamp stays missing. Filling each gap by itself would bring back a stamp the user took out.
    EXPECT_TRUE(library->settings()->objectForKeyedSubscript(QStringLiteral("bottomRightPattern")).isNull());
    EXPECT_FALSE(library->settings()->objectForKeyedSubscript(QStringLiteral("topRightPattern")).isNull());
}

// A Settings.plist that is there but cannot be read is never replaced: opening, changing a
// setting and closing leave it byte for byte, the library works with the defaults, and the user
// is told why. A well-formed file that is no dictionary counts as unreadable too.
TEST_F(LibraryDocumentTest, AnUnreadableSettingsFileIsKeptByteForByteAndTheUserIsTold)
{
    // Three ways to be unreadable: a control character that XML 1.0 does not allow, a file cut off
    // inside a tag, and a well-formed list whose root is an array where a dictionary is needed.
    const QList<QByteArray> unreadable = {
        QByteArray("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>exportPattern</key><string>A\x01B</string></dict></plist>\n"),
        QByteArray("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>referencePattern</key><str"),
        QByteArray("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array><string>x</string></array></plist>\n"),
    };
    for (const QByteArray& bytes : unreadable) {
        SCOPED_TRACE(bytes.toStdString());
        // The number of errors so far makes the name unique. Each pass adds one when the library
        // opens, so the folders come out as Tax0, Tax1 and Tax2.
        const QString folder = createLibrary(QStringLiteral("Tax%1.billvane").arg(ui->errors.size()));
        const QString file = QDir(folder).filePath(QStringLiteral("Settings.plist"));
        ASSERT_TRUE(writeFile(file, bytes));
        const qsizetype errorsBefore = ui->errors.size();
        std::shared_ptr<QBBillvaneLibrary> library = open(folder);
        ASSERT_TRUE(library);
        // An unreadable file is reported but does not stop the library from opening, unlike a
        // damaged info.json.
        ASSERT_EQ(ui->errors.size(), errorsBefore + 1);
        EXPECT_TRUE(ui->errors.last().contains(QStringLiteral("Settings.plist"))) << ui->errors.last().toStdString();
        // The defaults are in effect in memory although they are not written over the file.
        EXPECT_EQ(library->settings()->objectForKeyedSubscript(QStringLiteral("ExportSign")), Value(true));
        EXPECT_FALSE(library->settings()->objectForKeyedSubscript(QStringLiteral("exportPattern")).isNull());
        library->settings()->setObject(Value(QStringLiteral("changed")), QStringLiteral("SomeSetting"));
        // Asks for a write outright, and closing gives a second occasion for one; neither may
        // touch the file.
        library->settings()->synchronize();
        closeAll();
        EXPECT_EQ(readFile(file), bytes);
    }

    // A missing file is still made.
    const QString folder = createLibrary(QStringLiteral("Fresh.billvane"));
    // The returned pointer is dropped at once; the controller holds the library until the close
    // below.
    ASSERT_TRUE(open(folder));
    closeAll();
    EXPECT_TRUE(readPlistFile(QDir(folder).filePath(QStringLiteral("Settings.plist"))).ok());
}

TEST_F(LibraryDocumentTest, LoadingHidesBusyDocumentsAndCountsArchivedOnes)
{
    const QString folder = createLibrary();
    std::shared_ptr<QBBillvaneLibrary> library = open(folder);
    ASSERT_TRUE(library);
    ManagedObjectContext& context = *library->moc();
    DocumentEntity* busy = DocumentEntity::makeWithMOC(&context);
    busy->setTitle(QStringLiteral("interrupted"));
    // A busy document that reaches the store is what an import cut short leaves behind; the next
    // load has to deal with it.
    busy->setBusy(true);
    DocumentEntity::makeWithMOC(&context)->setArchived(true);
    DocumentEntity::makeWithMOC(&context)->setArchived(false);
    library->saveDocument();
    closeAll();

    library = open(folder);
    ASSERT_TRUE(library);
    // All three are counted: the plain document, the archived one and the busy one that loading
    // has just archived.
    EXPECT_EQ(library->count(), 3);
    const QList<DocumentEntity*> reset = documents(*library->moc(), QStringLiteral("title == 'interrupted'"));
    ASSERT_EQ(reset.size(), 1);
    // Loading clears the busy mark and archives the document, so it moves out of sight but is not
    // deleted.
    EXPECT_EQ(reset.first()->busy(), std::optional<bool>(false));
    EXPECT_EQ(reset.first()->archived(), std::optional<bool>(true));
    EXPECT_FALSE(library->moc()->hasChanges()) << "the reset is saved";
}

TEST_F(LibraryDocumentTest, DateFormatDefaultIsSetOnceFromTheLocaleCurrency)
{
    const QString folder = createLibrary();
    {
        // The locale applies only inside this block, so each opening runs under the one set right
        // before it.
        modeltest::ScopedLocale locale(QStringLiteral("en_US"));
        ASSERT_TRUE(open(folder));
    }
    EXPECT_TRUE(QBUserDefaults::standard()->boolForKey(QStringLiteral("DateFormatMDY")));
    closeAll();
    {
        modeltest::ScopedLocale locale(QStringLiteral("de_DE"));
        ASSERT_TRUE(open(folder));
    }
    // A German locale alone would give false here, as the last part shows, so true can only be the
    // value stored by the first opening.
    EXPECT_TRUE(QBUserDefaults::standard()->boolForKey(QStringLiteral("DateFormatMDY"))) << "an existing value stays";

    // Storing a null value removes the default, which makes the next opening choose again.
    QBUserDefaults::standard()->setObject(Value(), QStringLiteral("DateFormatMDY"));
    closeAll();
    {
        modeltest::ScopedLocale locale(QStringLiteral("de_DE"));
        ASSERT_TRUE(open(folder));
    }
    // Checked along with the value below, so that a stored false is told apart from no value at
    // all.
    EXPECT_FALSE(QBUserDefaults::standard()->objectForKey(QStringLiteral("DateFormatMDY")).isNull());
    EXPECT_FALSE(QBUserDefaults::standard()->boolForKey(QStringLiteral("DateFormatMDY")));
}

TEST_F(LibraryDocumentTest, UntitledLibrariesAreRefusedSilently)
{
    // The error comes back as the return value, with no completion to wait for.
    const std::optional<Error> error = controller.openUntitledDocumentAndDisplay(true);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1);
    // The controller declines to present this error, so the user sees nothing, unlike the failures
    // to open above.
    EXPECT_FALSE(controller.presentError(*error));
    EXPECT_TRUE(ui->errors.isEmpty());
}

TEST_F(LibraryDocumentTest, JoinsPathsInsideTheFolderAndTheModelFindsTheLibrary)
{
    const QString folder = createLibrary();
    std::shared_ptr<QBBillvaneLibrary> library = open(folder);
    ASSERT_TRUE(library);
    EXPECT_EQ(library->joinDocumentPath(QStringLiteral("Settings.plist")), QDir(folder).filePath(QStringLiteral("Settings.plist")));
    // The cast turns the library into a pointer of the base type that the lookup returns, so both
    // sides compare as the same type.
    EXPECT_EQ(QBLibraryAccess::libraryForContext(library->moc().get()).get(), static_cast<QBLibraryAccess*>(library.get()));
    // The private context has to lead to the same library, since objects living in it ask for the
    // library too.
    EXPECT_EQ(QBLibraryAccess::libraryForContext(library->moc()->qzPrivateMOC().get()).get(),
              static_cast<QBLibraryAccess*>(library.get()));
    // New documents take the library's default currency through the installed lookup.
    library->settings()->setObject(Value(QStringLiteral("JPY")), QStringLiteral("QBDefaultCurrency"));
    DocumentEntity* document = DocumentEntity::makeWithMOC(library->moc().get());
    // The document is given only its context, so the currency shows that the lookup from context
    // to library and on to its settings works.
    EXPECT_EQ(document->defaultCurrencyCode(), QStringLiteral("JPY"));
    // The window shares the context's undo manager, so undo in the window acts on changes to the
    // model.
    EXPECT_EQ(library->windowWillReturnUndoManager(), library->moc()->undoManager());
}
