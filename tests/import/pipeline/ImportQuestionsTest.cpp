// The import's questions to the user, answered later as a sheet answers: what follows an answer
// happens only once it is given.

#include "import/pipeline/ImportFixture.h"

#include "import/QBImportSession.h"
#include "import/QBTrackedFolders.h"
#include "model/SourceEntity.h"

using namespace importtest;

namespace {

// Checks that the import and the folder tracking act on a question only when it is answered. The
// user interface holds back its answers, so a test waits until a question is pending, checks that
// nothing has happened yet, then gives the answer by its button index and checks the effect.
// Trackers are counted in the main context, and one case closes the library while a question is
// still open.
class ImportQuestionsTest : public ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        // Set before the imports are started, so that no question can be answered at once.
        ui->later = true;
        import->kickOffImports();
    }
    qsizetype trackers() { return library->moc()->qzCount(SourceEntity::entityName()); }
    QBTrackedFolders* sources() { return dynamic_cast<QBTrackedFolders*>(library->sources()); }
};

}  // namespace

TEST_F(ImportQuestionsTest, AFolderIsTrackedOnlyOnceTheOfferIsAccepted)
{
    struct Case {
        int answer;
        qsizetype trackers;
        bool trackerOff;
    };
    // The declining answer has to come first: each round expects no tracker before its answer, and
    // the accepting one leaves a tracker behind.
    const Case cases[] = {{1, 0, false}, {0, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const QString folder = path(QStringLiteral("drop %1").arg(c.answer));
        ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("a.pdf")),
                              textPdf(QStringLiteral("Gut GmbH"), QStringLiteral("03.06.2024"), QStringLiteral("12,00 €"))));
        import->importFiles({QVariant(folder)}, nullptr, {});
        ASSERT_TRUE(testsupport::spinUntil([&] { return ui->waiting() == 1; }));
        // Lets the import finish with the question still open, which shows that the missing
        // tracker is not just a matter of time.
        waitForQueue();
        EXPECT_EQ(trackers(), 0);
        ASSERT_TRUE(ui->answerNext(c.answer));
        EXPECT_EQ(trackers(), c.trackers);
    }
    // "Never ask again" answered after the library closed changes nothing.
    const QString folder = path(QStringLiteral("drop late"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("b.pdf")), "%PDF-1.4\n"));
    import->importFiles({QVariant(folder)}, nullptr, {});
    ASSERT_TRUE(testsupport::spinUntil([&] { return ui->waiting() >= 1; }));
    waitForQueue();
    // Watches the library without keeping it alive. It has to expire although a question is
    // pending, so the waiting answer must not own the library.
    const std::weak_ptr<QBBillvaneLibrary> closed = library;
    controller.closeAllDocuments({});
    library.reset();
    ASSERT_TRUE(testsupport::spinUntil([&] { return closed.expired(); }));
    // Answers whatever is still waiting until nothing is left. There is nothing to compare here;
    // the answers just have to run without the library.
    while (ui->answerNext(2)) {
    }
}

TEST_F(ImportQuestionsTest, TheFailureAlertEndsTheImportWhenAnsweredAndTheGoodDocumentsAreSavedBefore)
{
    const QString broken = path(QStringLiteral("in/kaputt.pdf"));
    const QString good = path(QStringLiteral("in/gut.pdf"));
    ASSERT_TRUE(writeFile(broken, "%PDF-1.4\nthis is no PDF at all\n"));
    ASSERT_TRUE(writeFile(good, textPdf(QStringLiteral("Gut GmbH"), QStringLiteral("03.06.2024"), QStringLiteral("12,00 €"))));
    auto session = std::make_shared<QBImportSession>();
    bool completed = false;
    import->importFiles({QVariant(broken), QVariant(good)}, session, [&] { completed = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return ui->waiting() == 1; }, std::chrono::seconds(60)));
    // Gives a completion that comes too early the time to show itself before the check that it has
    // not run.
    testsupport::spinFor(std::chrono::milliseconds(30));
    EXPECT_EQ(ui->alertMessages(), QStringList{QStringLiteral("1 entries failed to import.")});
    EXPECT_FALSE(completed);
    EXPECT_FALSE(library->moc()->hasChanges());
    EXPECT_EQ(documents().size(), 1);
    ASSERT_TRUE(ui->answerNext(0));
    // Checked without waiting, so the completion has to run within the answer itself.
    EXPECT_TRUE(completed);
}

TEST_F(ImportQuestionsTest, AMissingTrackedFolderIsRemovedOnlyWhenTheUserSaysSo)
{
    // The folder is never made on disk, so syncing this tracker has to raise the question.
    auto* gone = library->moc()->insertNewObject<SourceEntity>();
    gone->setFolderPath(path(QStringLiteral("Gone")));
    gone->setTitle(QStringLiteral("Gone"));
    library->moc()->qzSaveAndHandleError();

    // Syncing twice opens two independent questions about the same tracker, which allows one to be
    // declined and the other accepted.
    sources()->syncSource(gone);
    sources()->syncSource(gone);
    ASSERT_EQ(ui->waiting(), 2u);
    EXPECT_EQ(ui->alertMessages().first(), QStringLiteral("Tracked Folder Not Found"));
    EXPECT_EQ(trackers(), 1);
    ASSERT_TRUE(ui->answerNext(0));  // "Continue"
    EXPECT_EQ(trackers(), 1);
    ASSERT_TRUE(ui->answerNext(1));  // "Remove Tracker"
    EXPECT_EQ(trackers(), 0);
    // The removal has to be saved as well, not just made in the context.
    EXPECT_FALSE(library->moc()->hasChanges());

    // Asked twice, answered twice: the second removal finds the tracker gone and does nothing.
    auto* again = library->moc()->insertNewObject<SourceEntity>();
    again->setFolderPath(path(QStringLiteral("Gone too")));
    library->moc()->qzSaveAndHandleError();
    sources()->syncSource(again);
    sources()->syncSource(again);
    ASSERT_TRUE(ui->answerNext(1));
    ASSERT_TRUE(ui->answerNext(1));
    EXPECT_EQ(trackers(), 0);
}
