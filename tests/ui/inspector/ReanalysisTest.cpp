/*
 * Checks that a receipt can be analysed again from its stored PDF, that nothing is cleared when
 * the analysis cannot run, and what the guess pane shows for a document. The first two tests start
 * from storedReceipt(), which puts a generated PDF into the library's asset store and gives the
 * document values that differ from the printed ones, so a match afterwards must come from the
 * import. The guess test needs no PDF: it sets the OCR flag, the layout token and the sender by
 * hand and reads the pane's labels.
 */
#include "InspectorFixture.h"

#include "model/DocumentEntityAccessors.h"
#include "model/ModelFixture.h"
#include "model/QBParserServices.h"
#include "model/library/QBImport.h"
#include "platform/ocr/ScanFixtures.h"
#include "support/LogRecorder.h"
#include "ui/inspector/QBInfoDiagnostics.h"
#include "ui/kit/QBClassRegistry.h"
#include "ui/kit/QBLocalize.h"

#include <QFile>

using namespace inspectortest;

namespace {

// The figures agree with each other: 19 % tax contained in 123,45 € is 123.45 × 19 / 119, about
// 19,71 €. The re-analysis test expects the printed total and date back as 123.45 and 14 March
// 2024, so changing either here means changing it there.
QByteArray receiptPdf()
{
    return scans::pdfOf({
        {72, 90, 20, QStringLiteral("Rechnung")},
        {72, 130, 12, QStringLiteral("Papierhaus Huber, Hauptstraße 12, 80331 München")},
        {72, 160, 12, QStringLiteral("Rechnungsnummer: 2024-0117")},
        {72, 180, 12, QStringLiteral("Rechnungsdatum: 14.03.2024")},
        {72, 230, 12, QStringLiteral("Druckerpapier für das Büro")},
        {72, 260, 12, QStringLiteral("enthaltene Umsatzsteuer 19 %")},
        {400, 260, 12, QStringLiteral("19,71 €")},
        {72, 300, 14, QStringLiteral("Gesamtbetrag")},
        {400, 300, 14, QStringLiteral("123,45 €")},
    });
}

}  // namespace

class ReanalysisTest : public InspectorTest {
protected:
    // A receipt whose stored PDF the import can read, with values the analysis replaces.
    DocumentEntity* storedReceipt()
    {
        // The PDF is in euro, so a stored USD shows whether the currency was reset.
        auto* doc = makeReceipt(QStringLiteral("USD"));
        const std::optional<QString> asset =
            library->assetStoreLocally(receiptPdf(), QStringLiteral("receipt.pdf"), QStringLiteral("application/pdf"));
        // A fatal ASSERT needs a function returning void. This one returns the document, so a
        // failed store is only recorded and the check below keeps the empty optional from being
        // dereferenced.
        EXPECT_TRUE(asset.has_value());
        if (asset)
            DocumentEntityAccessors::setQzAsset(doc, *asset);
        // Neither 1.00 nor 1 January 2020 appears in the PDF, so values left over from here cannot
        // pass for analysed ones.
        doc->setValueForKey(QStringLiteral("gross"), PropertyValue(Value(Decimal::fromString(u"1.00"))));
        doc->setValueForKey(QStringLiteral("date"), PropertyValue(Value(QDateTime(QDate(2020, 1, 1), QTime(0, 0)))));
        moc->processPendingChanges();
        EXPECT_TRUE(moc->qzSaveAndHandleError());
        return doc;
    }
};

// Checks two separate moments: the reset, which is done by the time the click returns, and the
// refill, which waits for kickOffImports(). Nothing may run the event loop between the click and
// the first checks, or they could see a later state.
TEST_F(ReanalysisTest, SyncPaneReanalysesFromTheStoredPdf)
{
    QBUserDefaults::standard()->setBool(true, QStringLiteral("Debug"));
    auto* doc = storedReceipt();
    show(doc);
    auto* sync = pane<QBInfoSync>();
    ASSERT_TRUE(sync);
    EXPECT_EQ(paneClassNames().last(), QStringLiteral("QBInfoSync"));
    QTest::mouseClick(sync->rescanButton(), Qt::LeftButton);
    // At once: the values are gone and the document is busy.
    EXPECT_FALSE(doc->gross());
    EXPECT_FALSE(doc->date().isValid());
    EXPECT_NE(doc->currencyCode(), QStringLiteral("USD"));
    EXPECT_TRUE(doc->busy().value_or(false));
    EXPECT_EQ(doc->statusMessage(), QStringLiteral("Reanalyze"));
    // The import runs once the window's main view starts the queue, and fills them again.
    const int builds = inspector->rebuildCount();
    library->import()->kickOffImports();
    // The busy flag going down marks the end of the import, so the values are read only after this
    // wait.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !doc->busy().value_or(false); }, std::chrono::seconds(60)));
    ASSERT_TRUE(doc->gross());
    EXPECT_EQ(*doc->gross(), Decimal::fromString(u"123.45"));
    EXPECT_EQ(doc->date().date(), QDate(2024, 3, 14));
    // The count was taken after the click and before the queue started, so only a rebuild caused
    // by the import satisfies this. It may come later than the end of the busy state, hence
    // another wait.
    EXPECT_TRUE(testsupport::spinUntil([&] { return inspector->rebuildCount() > builds; }));
}

// The refusal has to come before the reset. In both cases the call returns false, the old gross
// amount is still there and the document has not become busy.
TEST_F(ReanalysisTest, NothingIsResetWhenTheAnalysisCannotRun)
{
    // The PDF not (yet) on this machine.
    auto* missing = storedReceipt();
    // Only the file is deleted; the document keeps its reference to the asset, so having a
    // reference is not enough for the analysis to start.
    ASSERT_TRUE(QFile::remove(DocumentEntityAccessors::qzAssetFileUrl(missing).toLocalFile()));
    EXPECT_FALSE(reanalyzeDocument(missing, library.get(), QStringLiteral("Reanalyze")));
    EXPECT_TRUE(missing->gross());
    EXPECT_FALSE(missing->busy().value_or(false));

    // No library.
    auto* doc = storedReceipt();
    EXPECT_FALSE(reanalyzeDocument(doc, nullptr, QStringLiteral("Reanalyze")));
    EXPECT_TRUE(doc->gross());
    EXPECT_FALSE(doc->busy().value_or(false));
}

TEST_F(ReanalysisTest, GuessPaneShowsSourceAndGuessedContact)
{
    // The pane is created by its class name further down, which works only once the panes are
    // registered.
    registerInspectorPanes();
    struct Case {
        const char* name;
        bool ocr;
        bool ownGuess;
        QString source;
        QString provider;
        bool green;
    };
    auto* contact = moc->insertNewObject<SenderEntity>();
    contact->setTitle(QStringLiteral("Papierhaus Huber"));
    moc->processPendingChanges();
    const std::vector<Case> cases{
        {"own contact guessed, OCR", true, true, localize(QStringLiteral("OCR")), QStringLiteral("Papierhaus Huber"), true},
        {"no guess, original", false, false, localize(QStringLiteral("Original")), QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* doc = makeReceipt();
        doc->setOcr(c.ocr);
        // Both documents get the same token and the same contact, so the guess has a match other
        // than the document itself. The content is set first because the fingerprint is taken from
        // the document.
        if (c.ownGuess) {
            // Another document of the same layout carries the contact.
            doc->setContent(QStringLiteral("Papierhaus Huber Rechnung Druckerpapier Gesamtbetrag Umsatzsteuer"));
            const QString token = QBParserServices::fingerprint(doc);
            ASSERT_FALSE(token.isEmpty());
            doc->setMetaData(token);
            doc->setSender(contact);
            auto* other = makeReceipt();
            other->setMetaData(token);
            other->setSender(contact);
        }
        moc->processPendingChanges();
        std::unique_ptr<QBViewController> guessPane(QBClassRegistry::create(QStringLiteral("QBInfoGuess")));
        auto* guess = qobject_cast<QBInfoGuess*>(guessPane.get());
        ASSERT_TRUE(guess);
        // Must exist before the document is handed to the pane, since that call writes the token
        // line. Both cases expect the line, including the one with no token stored.
        LogRecorder log;
        guess->setRepresentedObject(QVariant::fromValue<ManagedObject*>(doc));
        // The layout token is document text: logged at the debug level only.
        EXPECT_TRUE(log->contains(QStringLiteral("16 Token String: ")));
        EXPECT_FALSE(log->contains(QStringLiteral("4 Token String: ")));
        EXPECT_EQ(guess->pdf()->text(), c.source);
        EXPECT_EQ(guess->provider()->text(), c.provider);
        const QColor color = guess->provider()->palette().color(QPalette::WindowText);
        // Compares two channels instead of an exact shade. A neutral text colour has equal
        // channels, so it counts as not green.
        EXPECT_EQ(color.green() > color.red(), c.green);
        guess->setRepresentedObject(QVariant());
    }
}
