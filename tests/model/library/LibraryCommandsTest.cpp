// The library's commands that need no window: view options, search text, the trash, new
// entries, export and report, and the messages of the commands that are not available.

#include "model/library/LibraryTestSupport.h"

#include "model/DocumentEntity.h"
#include "model/library/QBExport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/store/ManagedObjectContext.h"

using namespace librarytest;

namespace {

// Records what each notification of the names carried.
struct Posted {
    // Runs parallel to the list of objects: the same index in both belongs to one notification.
    QStringList names;
    QList<QVariant> objects;
    explicit Posted(const QStringList& watched)
    {
        // The null sender lets posts from any object through. The callbacks capture this, so a
        // recorder has to stay at its address while it observes.
        for (const QString& name : watched)
            NotificationCenter::defaultCenter().addObserver(this, name, nullptr, [this](const Notification& n) {
                names.append(n.name);
                objects.append(n.userInfo.value(Notification::objectValueKey));
            });
    }
    // The default center outlives the recorder and would otherwise call into a destroyed object.
    ~Posted() { NotificationCenter::defaultCenter().removeObservers(this); }
};

struct CountingExport : QBExport {
    // Static because the library makes the exporter through the factory and the test never holds
    // it. The start value of -1 tells an export that never ran from one with an empty list.
    static inline int documents = -1;
    bool exportForPositions(const QList<DocumentEntity*>& list, QObject*) override
    {
        documents = static_cast<int>(list.size());
        return true;
    }
};

}  // namespace

// Fixture with a library already open when the test body starts. A test that needs another export
// or import controller has to close that library, set the factory and open one again.
class LibraryCommandsTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        library = open(createLibrary());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // library without checking it.
        ASSERT_TRUE(library);
    }
    void TearDown() override
    {
        library.reset();
        // The factory is global state; clearing it keeps a counting exporter out of the tests that
        // follow.
        QBExport::Factory::set({});
        LibraryTest::TearDown();
    }

    // Leaves the new document unsaved in the library's context, so a test that needs it in the
    // store saves it itself. The pointer belongs to the context and must not be used after the
    // library closes.
    DocumentEntity* document(const QString& title, bool archived, bool busy = false)
    {
        DocumentEntity* made = DocumentEntity::makeWithMOC(library->moc().get());
        made->setTitle(title);
        made->setArchived(archived);
        made->setBusy(busy);
        return made;
    }

    std::shared_ptr<QBBillvaneLibrary> library;
};

TEST_F(LibraryCommandsTest, ViewOptionTogglesTheUserDefaultAndAsksTheViewsToUpdate)
{
    Posted posted({QStringLiteral("NOTIFICATION_shouldUpdateView")});
    const auto defaults = QBUserDefaults::standard();
    // A known start value makes the two toggles below run from true to false and back to true.
    defaults->setBool(true, QStringLiteral("showNotes"));

    library->doUpdateView(QStringLiteral("showNotes"));
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("showNotes")));
    library->doUpdateView(QStringLiteral("showNotes"));
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("showNotes")));
    EXPECT_EQ(posted.names.size(), 2);

    LogRecorder log;
    // An empty key trips the logged assertion, and no notification goes out, so the count stays at
    // two.
    library->doUpdateView(QString());
    EXPECT_TRUE(log->contains(QStringLiteral("!!(!!key)")));
    EXPECT_EQ(posted.names.size(), 2);

    bool state = false;
    EXPECT_FALSE(library->validateUpdateViewItem(true, QStringLiteral("showNotes"), &state)) << "menu items are hidden";
    EXPECT_TRUE(library->validateUpdateViewItem(false, QStringLiteral("showNotes"), &state));
    EXPECT_TRUE(state);
}

TEST_F(LibraryCommandsTest, SearchTextIsAlwaysTextAndTermsAreAppended)
{
    Posted posted({QStringLiteral("NOTIFICATION_didChangeSearchString")});
    // One call and the text expected after it. A row with a value to set replaces the text, any
    // other row adds its term, which may be missing.
    struct Step {
        std::optional<Value> set;
        std::optional<QString> term;
        const char* expected;
    };
    // The rows build on each other, so their order matters. The number 42 is no text and leaves an
    // empty string; the term T then gives " T", because text that is present, even if empty, is
    // followed by a space and the term. In the first row no text exists and the term is dropped.
    const Step steps[] = {
        {std::nullopt, QStringLiteral("T"), ""},  // no text yet: the empty text
        {Value(42), std::nullopt, ""},
        {std::nullopt, QStringLiteral("T"), " T"},
        {Value(QStringLiteral("X")), std::nullopt, "X"},
        {std::nullopt, QStringLiteral("amount:>10"), "X amount:>10"},
        {std::nullopt, std::nullopt, "X amount:>10"},  // no term: nothing changes
    };
    for (const Step& step : steps) {
        if (step.set)
            library->setSearchString(*step.set);
        else
            library->doAddSearchTerm(step.term);
        EXPECT_EQ(library->searchString(), QString::fromUtf8(step.expected));
    }
    // Six steps but five notifications, since the row without a term changes nothing and posts
    // nothing. Index 1 is therefore the post for the number 42.
    ASSERT_EQ(posted.objects.size(), 5);
    EXPECT_EQ(posted.objects.at(1).toString(), QString());
    EXPECT_EQ(posted.objects.last().toString(), QStringLiteral("X amount:>10"));
}

TEST_F(LibraryCommandsTest, DeletingTheTrashPermanentlyNeedsConsentAndLeavesAssetFilesAlone)
{
    document(QStringLiteral("live"), false);
    document(QStringLiteral("trashed 1"), true);
    document(QStringLiteral("trashed 2"), true);
    library->saveDocument();
    const QString asset = QDir(library->fileURL()).filePath(QStringLiteral("assets/c/1/1"));
    ASSERT_TRUE(writeFile(asset, "%PDF"));
    ManagedObjectContext& context = *library->moc();

    ui->answer = 1;  // Cancel
    library->doTrashDeletePermanentlyAll();
    EXPECT_EQ(context.qzCount(DocumentEntity::entityName()), 3);
    EXPECT_EQ(ui->alerts, QStringList{QStringLiteral("trash.alertTitle")});

    QList<ObjectID> deleted;
    // Added after the cancelled run, so it collects only what the confirmed one deletes.
    const auto token = context.addDidSaveObserver([&](const ContextDidSave& save) { deleted += save.deleted; });
    ui->answer = 0;  // OK
    library->doTrashDeletePermanentlyAll();
    // The callback refers to a local list and must be gone before that list is.
    context.removeObserver(token);
    EXPECT_EQ(context.qzCount(DocumentEntity::entityName()), 1);
    EXPECT_EQ(deleted.size(), 2) << "one save carries both deletions";
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(readFile(asset), "%PDF");
}

TEST_F(LibraryCommandsTest, NewEntryIsSavedAndSelected)
{
    Posted posted({QStringLiteral("NOTIFICATION_shouldSelectDocumentEntity")});
    library->doNewEntry();
    ASSERT_EQ(posted.objects.size(), 1);
    // The notification carries the identifier and not the object, so the entry is looked up the
    // way a receiver would have to do it.
    const auto found = library->moc()->qzFetch(DocumentEntity::entityName(),
                                               Predicate::withFormat(QStringLiteral("uid == %@"), {PropertyValue(posted.objects.first().toString())}));
    ASSERT_TRUE(found && found->size() == 1);
    auto* made = dynamic_cast<DocumentEntity*>(found->first());
    // Compared with an optional so that an unset value fails too; the new entry has to store
    // false.
    EXPECT_EQ(made->busy(), std::optional<bool>(false));
    EXPECT_TRUE(made->importGroupDate().isValid());
    // The test saves nothing itself, so a context without changes means the command saved the
    // entry.
    EXPECT_FALSE(library->moc()->hasChanges());
}

TEST_F(LibraryCommandsTest, ExportTakesDocumentsThatAreNeitherBusyNorTrashed)
{
    // The library from SetUp was opened before the counting factory was set, so it is closed and
    // opened again with that factory in place.
    closeAll();
    QBExport::Factory::set([] { return std::make_unique<CountingExport>(); });
    library = open(path(QStringLiteral("Tax.billvane")));
    ASSERT_TRUE(library);
    document(QStringLiteral("one"), false);
    document(QStringLiteral("two"), false);
    document(QStringLiteral("trashed"), true);
    document(QStringLiteral("importing"), false, true);
    EXPECT_TRUE(library->doExport());
    // Of four documents, the trashed one and the one still importing drop out, which leaves two.
    EXPECT_EQ(CountingExport::documents, 2);
}

TEST_F(LibraryCommandsTest, DescriptionCountsTheLibrarysObjects)
{
    for (int i = 0; i < 3; ++i)
        document(QStringLiteral("d"), false);
    // The three documents are unsaved, so the description counts pending objects as well as stored
    // ones.
    EXPECT_TRUE(library->description().endsWith(QStringLiteral("docs=3 contacts=0 categories=0 tags=0>")))
        << library->description().toStdString();
    EXPECT_TRUE(library->description().startsWith(QStringLiteral("<QBBillvaneLibrary ")));
}

TEST_F(LibraryCommandsTest, CommandsThatAreNotAvailableSayWhy)
{
    library->doSaveCopyTo();
    library->doImportFromGrandTotal();
    EXPECT_EQ(ui->errors, (QStringList{QStringLiteral("Currently not available due to missing implementation related to sync"),
                                       QStringLiteral("This feature requires GrandTotal 4.3 or newer.")}));
    const Error error = QBBillvaneLibraryBase::qbErrorWithMessage(QStringLiteral("m"));
    EXPECT_EQ(error.domain, QStringLiteral("com.ostreda.error"));
    EXPECT_EQ(error.code, 0);
}

namespace {

struct ImportRecorder : QBImport {
    // One inner list for each call, kept static so that it outlives the controller that the
    // library owns.
    static inline QList<QStringList> imported;
    void importFiles(const QStringList& paths) override { imported.append(paths); }
};

}  // namespace

TEST_F(LibraryCommandsTest, AQuestionAnsweredLaterIsFollowedUpOnlyThenAndNotAfterTheLibraryClosed)
{
    document(QStringLiteral("trashed"), true);
    library->saveDocument();
    ManagedObjectContext& context = *library->moc();
    // From here on, alerts and panels are only collected as callbacks, and the test answers them
    // when it chooses.
    ui->later = true;

    // The trash: nothing goes while the alert is up; OK empties it.
    library->doTrashDeletePermanentlyAll();
    ASSERT_EQ(ui->pendingAlerts.size(), 1u);
    testsupport::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(context.qzCount(DocumentEntity::entityName()), 1);
    // Answers with the index of the OK button; the deletion and its save happen inside this call.
    ui->pendingAlerts.front()(0);
    EXPECT_EQ(context.qzCount(DocumentEntity::entityName()), 0);
    EXPECT_FALSE(context.hasChanges());

    // The import panel: the files are imported once chosen, nothing when cancelled.
    library.reset();
    // The context reference taken above ends with this library and is not used again.
    closeAll();
    ImportRecorder::imported.clear();
    QBImport::Factory::set([] { return std::make_unique<ImportRecorder>(); });
    library = open(createLibrary(QStringLiteral("Second.billvane")));
    ASSERT_TRUE(library);
    const QStringList files{path(QStringLiteral("a.pdf")), path(QStringLiteral("b.pdf"))};
    library->doImport();
    // Two panels are open at once, so one can be cancelled and the other confirmed, each through
    // its own callback.
    library->doImport();
    ASSERT_EQ(ui->pendingPanels.size(), 2u);
    EXPECT_TRUE(ImportRecorder::imported.isEmpty());
    ui->pendingPanels[0](std::nullopt);
    EXPECT_TRUE(ImportRecorder::imported.isEmpty());
    ui->pendingPanels[1](files);
    // Both files arrive in a single call, and the cancelled panel has added none.
    EXPECT_EQ(ImportRecorder::imported, QList<QStringList>{files});

    // Answered after the library closed, the questions do nothing.
    document(QStringLiteral("trashed again"), true);
    library->saveDocument();
    library->doTrashDeletePermanentlyAll();
    library->doImport();
    const std::weak_ptr<QBBillvaneLibrary> closed = library;
    library.reset();
    closeAll();
    // The waiting questions must not keep the library alive; if a callback held it strongly, this
    // would never come true.
    ASSERT_TRUE(testsupport::spinUntil([&] { return closed.expired(); }));
    // Answered callbacks stay in the list, so the one from the first part is still at the front
    // and the new one is at the back.
    ASSERT_EQ(ui->pendingAlerts.size(), 2u);
    ui->pendingAlerts.back()(0);
    ui->pendingPanels.back()(files);
    // Still the one import from before: the late answer found no library to import into.
    EXPECT_EQ(ImportRecorder::imported.size(), 1);
}
