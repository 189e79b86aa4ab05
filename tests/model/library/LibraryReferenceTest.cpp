// Reference numbers, the document count and the entity lists of an open library.

#include "model/library/LibraryTestSupport.h"

#include "model/DocumentEntity.h"
#include "model/QBBillvaneSettings.h"
#include "model/SenderEntity.h"
#include "model/library/QBTemplateServices.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Plist.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ObservableSortedList.h"

using namespace librarytest;

namespace {

// The defaults describe a document that counts towards the next number, confirmed and not
// archived, so a case spells out the flags only where a document should be left out.
struct Reference {
    QString name;
    bool confirmed = true;
    bool archived = false;
};

}  // namespace

// Adds one helper to the shared fixture. It needs two openings: the first to put documents into
// the store, the second to let the library work out its numbering from them.
class LibraryReferenceTest : public LibraryTest {
protected:
    // A library whose documents carry the references; the reference template is made anew at the
    // next opening, which is answered.
    std::shared_ptr<QBBillvaneLibrary> openWithReferences(const QList<Reference>& references)
    {
        const QString folder = createLibrary();
        std::shared_ptr<QBBillvaneLibrary> library = open(folder);
        if (!library)
            return nullptr;
        // Nothing is saved explicitly here. The documents, like the emptied settings below, have
        // to outlast closeAll() for the second opening to see them.
        for (const Reference& reference : references) {
            DocumentEntity* document = DocumentEntity::makeWithMOC(library->moc().get());
            document->setName(reference.name);
            document->setConfirmed(reference.confirmed);
            document->setArchived(reference.archived);
        }
        // Null values empty both settings. A pattern or counter kept from the first opening would
        // know nothing of the documents just made, and the tests would see that instead of a
        // derived one.
        library->settings()->setObject(Value(), QStringLiteral("referencePattern"));
        library->settings()->setObject(Value(), QStringLiteral("referenceCounter"));
        closeAll();
        return open(folder);
    }
};

TEST_F(LibraryReferenceTest, TemplateContinuesTheHighestConfirmedReference)
{
    // `next` is the text shown and `counter` the number stored behind it. Both are given because
    // the text alone cannot tell which part of a reference is being counted.
    struct Case {
        const char* name;
        QList<Reference> references;
        const char* next;
        qint64 counter;
    };
    // In the first case 41, 7 and 39 share prefix and suffix once outer white space is ignored; 41
    // is the highest, so 42 follows, padded to four digits as "0042". In "2023-05" the last run of
    // digits is counted, hence "2023-06" with counter 6 while 2023 stays in the prefix. R-900
    // lacks confirmation and R-800 is archived, so R-12 leads to 13. Without a usable reference
    // the result is a bare 0.
    const Case cases[] = {
        {"prefix, padded number and suffix",
         {{QStringLiteral("INV-0041/A")}, {QStringLiteral("INV-0007/A")}, {QStringLiteral("  INV-0039/A ")}},
         "INV-0042/A", 42},
        {"year and month", {{QStringLiteral("2023-05")}}, "2023-06", 6},
        {"archived and unconfirmed documents do not count",
         {{QStringLiteral("R-12")}, {QStringLiteral("R-900"), false, false}, {QStringLiteral("R-800"), true, true}},
         "R-13", 13},
        {"no digits", {{QStringLiteral("ohne Nummer")}}, "0", 0},
        {"no confirmed documents", {{QStringLiteral("X-5"), false, false}}, "0", 0},
        {"no documents", {}, "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<QBBillvaneLibrary> library = openWithReferences(c.references);
        ASSERT_TRUE(library);
        EXPECT_EQ(library->nextReferenceNumber(), QString::fromUtf8(c.next));
        // The fallback of -1 keeps a missing counter apart from a stored 0, which three of the
        // cases expect.
        EXPECT_EQ(library->settings()->objectForKeyedSubscript(QStringLiteral("referenceCounter")).integerValue(-1), c.counter);
        closeAll();
        // createLibrary() uses the same default folder name for each case, so the closed library
        // is removed before the next one is created there.
        QDir(path(QStringLiteral("Tax.billvane"))).removeRecursively();
    }
}

TEST_F(LibraryReferenceTest, AdvancingShowsTheFollowingNumberAndWritesTheCounter)
{
    // The opening derives counter 42 from this reference, so the first advance below has to arrive
    // at 43.
    std::shared_ptr<QBBillvaneLibrary> library = openWithReferences({{QStringLiteral("INV-0041/A")}});
    ASSERT_TRUE(library);
    int willChange = 0;
    int didChange = 0;
    // The two signals are counted separately: one advance must emit each exactly once.
    QObject::connect(library.get(), &QBBillvaneLibraryBase::nextReferenceNumberWillChange, [&] { ++willChange; });
    QObject::connect(library.get(), &QBBillvaneLibraryBase::nextReferenceNumberChanged, [&] { ++didChange; });

    library->updateNextReferenceNumber();
    EXPECT_EQ(library->nextReferenceNumber(), QStringLiteral("INV-0043/A"));
    EXPECT_EQ(willChange, 1);
    EXPECT_EQ(didChange, 1);
    // The settings are read from disk while the library is still open, which shows that advancing
    // writes the counter itself and does not leave it to closing.
    const Result<Value> stored = readPlistFile(QDir(library->fileURL()).filePath(QStringLiteral("Settings.plist")));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->value(QStringLiteral("referenceCounter")).integerValue(), 43);

    // A missing or non-numeric counter renders and advances from 0.
    library->settings()->setObject(Value(QStringLiteral("many")), QStringLiteral("referenceCounter"));
    // Only the number falls back to 0; prefix, padding and suffix still come from the pattern,
    // giving "0000". Advancing then goes from 0 to 1.
    EXPECT_EQ(library->nextReferenceNumber(), QStringLiteral("INV-0000/A"));
    library->updateNextReferenceNumber();
    EXPECT_EQ(library->nextReferenceNumber(), QStringLiteral("INV-0001/A"));
}

TEST_F(LibraryReferenceTest, CountFollowsArchivingAndAnnouncesOnlyChanges)
{
    const QString folder = createLibrary();
    std::shared_ptr<QBBillvaneLibrary> library = open(folder);
    ASSERT_TRUE(library);
    ManagedObjectContext& context = *library->moc();
    DocumentEntity* first = DocumentEntity::makeWithMOC(&context);
    DocumentEntity::makeWithMOC(&context);
    // Two documents stay active and one is archived, so a count with archived documents (3)
    // differs from one without them (2).
    DocumentEntity::makeWithMOC(&context)->setArchived(true);
    library->saveDocument();
    closeAll();
    library = open(folder);
    ASSERT_TRUE(library);
    EXPECT_EQ(library->count(), 3) << "the count after loading includes archived documents";

    // The notification and the signal are recorded in separate lists, since each must carry the
    // new count in the same order.
    QList<qint64> announced;
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("NOTIFICATION_didChangeDocumentCount"), nullptr,
        [&](const Notification& n) { announced.append(n.userInfo.value(Notification::objectValueKey).toLongLong()); });
    QList<qint64> signalled;
    QObject::connect(library.get(), &QBBillvaneLibraryBase::countChanged, [&](qint64 c) { signalled.append(c); });
    LogRecorder log;

    // The check leaves out the archived document, so the count goes from 3 to 2 and the first
    // announcement is 2.
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldCheckDocumentCount"));
    EXPECT_EQ(library->count(), 2);
    // `first` and `context` belong to the opening that closeAll() ended. A live document has to be
    // fetched from the reopened library's own context before it can be changed.
    first = dynamic_cast<DocumentEntity*>(library->moc()->qzFetch(DocumentEntity::entityName(),
                                                                 Predicate::withFormat(QStringLiteral("archived <> TRUE")))->first());
    first->setArchived(true);
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldCheckDocumentCount"));
    EXPECT_EQ(library->count(), 1);
    // Earlier messages are dropped so that the "unchanged" line found below can only come from the
    // third check.
    log->clear();
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldCheckDocumentCount"));
    // Events get a moment to run, so that a late third announcement would still land in the lists
    // before they are compared.
    testsupport::spinFor(std::chrono::milliseconds(20));

    EXPECT_EQ(announced, (QList<qint64>{2, 1}));
    EXPECT_EQ(signalled, (QList<qint64>{2, 1}));
    EXPECT_TRUE(log->contains(QStringLiteral("Document Count = unchanged")));
    // The observer's callback refers to the local list `announced`, so it must be gone before the
    // test returns.
    NotificationCenter::defaultCenter().removeObservers(this);
}

TEST_F(LibraryReferenceTest, EntityListsShowLiveObjectsByTitleIgnoringCase)
{
    std::shared_ptr<QBBillvaneLibrary> library = open(createLibrary());
    ASSERT_TRUE(library);
    ManagedObjectContext& context = *library->moc();
    for (const char* title : {"b", "A", "c"})
        SenderEntity::makeWithMOC(&context)->setTitle(QString::fromUtf8(title));
    // Ignoring case, this title would sort between "A" and "b", so it would show up in the middle
    // of the list if archived senders were not filtered out.
    SenderEntity* archived = SenderEntity::makeWithMOC(&context);
    archived->setTitle(QStringLiteral("a archived"));
    archived->setArchived(true);
    // The new objects are only pending until this call; the list is asked for afterwards, without
    // any save.
    context.processPendingChanges();

    ObservableSortedList* senders = library->sendersArrayController();
    ASSERT_TRUE(senders);
    EXPECT_EQ(library->sendersArrayController(), senders) << "made once";
    QStringList titles;
    for (ManagedObject* object : senders->arrangedObjects())
        titles.append(dynamic_cast<SenderEntity*>(object)->title());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c")}));
    ASSERT_TRUE(library->categoriesArrayController());
    // No tag was made, so the list has to exist and be empty.
    EXPECT_TRUE(library->tagsArrayController()->arrangedObjects().isEmpty());
}

// The model's own renderer reads a template once per thread and keeps it while it stays the same:
// renders that alternate between templates must each see their own.
TEST(ReferenceRendering, EachTemplateRendersItsOwnTextWhenTheyAlternate)
{
    const QBTemplateServices& services = QBTemplateServices::shared();
    // `digits` is the least number of digits, filled up with zeros; 0 and 1 add none, and a longer
    // number is never cut.
    struct Case {
        const char* name;
        const char* prefix;
        int digits;
        const char* suffix;
        std::int64_t counter;
        const char* expected;
    };
    // The minus sign is not part of the width: -5 with three digits gives "-005". Runs of spaces
    // and tabs shrink to one space and the ends are trimmed, so "  Nr.", two tabs, 3 and "  x "
    // become "Nr. 3 x". The no-break space in "Rechnung" is not folded.
    const Case cases[] = {
        {"padded", "INV-", 4, "/A", 42, "INV-0042/A"},
        {"wider than the padding", "INV-", 2, "", 12345, "INV-12345"},
        {"one digit pads nothing", "", 1, "", 7, "7"},
        {"negative counter", "R", 3, "", -5, "R-005"},
        {"white space folded and trimmed", "  Nr.\t\t", 0, "  x ", 3, "Nr. 3 x"},
        {"non-ASCII literal kept", "Rechnung\u00a0", 0, "", 9, "Rechnung\u00a09"},
        {"zero between white space", " ", 0, " ", 0, "0"},
    };
    // All templates are built before the first render, at the same positions as their cases, so
    // that rendering can switch between them.
    std::vector<QByteArray> templates;
    for (const Case& c : cases) {
        const std::optional<QByteArray> data =
            services.referencePattern(QString::fromUtf8(c.prefix), c.digits, QString::fromUtf8(c.suffix));
        ASSERT_TRUE(data) << c.name;
        templates.push_back(*data);
    }
    // Twice round, each template after a different one.
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            const std::optional<QString> text = services.renderReference(templates[i], c.counter, QDateTime());
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, QString::fromUtf8(c.expected));
        }
    // Data that is no template yields no text. The render after it must again give the first
    // template's text, with 43 padded to "0043".
    EXPECT_FALSE(services.renderReference(QByteArray("no template"), 1, QDateTime()));
    EXPECT_EQ(services.renderReference(templates[0], 43, QDateTime()).value_or(QString()), QStringLiteral("INV-0043/A"))
        << "a template read again after data that is none";
}
