/*
 * Drives the import of one receipt from PDF bytes to a stored document. The input, currency and
 * tax rates are set first, then analyzePDF parses the file and keeps the result, and the store
 * methods copy text and guesses into a document entity. Failures come in two kinds: an unreadable
 * or textless file throws, while a text that is too short merely gives no result.
 */
#include "import/analyze/QBProcessFile.h"

#include "support/LogRecorder.h"
#include "ReceiptFixtures.h"
#include "import/analyze/QBClassifier.h"
#include "import/analyze/QBProcessFileError.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityRelations.h"
#include "model/LibraryAccessFixture.h"
#include "model/SenderEntity.h"

#include <gtest/gtest.h>

using receipts::row;
using receipts::Text;

namespace {

// Returns the message of the error thrown, or an empty string if the analysis went through; other
// exception types pass on to the test. The file is taken by reference so that its result can be
// examined afterwards.
QString failureOf(QBProcessFile& file)
{
    try {
        file.analyzePDF();
    } catch (const QBProcessFileError& error) {
        return error.message();
    }
    return {};
}

// The currency is set explicitly so that a test does not depend on an open library for it.
QBProcessFile fileFor(const QByteArray& data)
{
    QBProcessFile file;
    file.setData(data);
    file.setDefaultCurrency(QStringLiteral("EUR"));
    file.setTaxRates({Decimal(19), Decimal(7)});
    return file;
}

}  // namespace

TEST(QBProcessFileTest, HardFailuresThrowTheirText)
{
    LogRecorder log;
    QBProcessFile empty = fileFor({});
    EXPECT_EQ(failureOf(empty), QStringLiteral("Could not open document"));
    // Empty data and unreadable data throw the same text. The logged condition is what tells them
    // apart, so it is counted before the second file runs.
    EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("self.data.length > 0")), 1);

    QBProcessFile noPdf = fileFor("plain text, no PDF");
    EXPECT_EQ(failureOf(noPdf), QStringLiteral("Could not open document"));

    // Pages with drawings only: the parser runs, then no page with text is found.
    fixtures::Page drawing;
    drawing.content = "0 0 m 100 100 l S\n";
    QBProcessFile imagesOnly = fileFor(fixtures::pdf({drawing, drawing}));
    EXPECT_EQ(failureOf(imagesOnly), QStringLiteral("Text extraction found no content"));
    EXPECT_FALSE(imagesOnly.result());
}

TEST(QBProcessFileTest, ShortTextIsNoResult)
{
    struct Case {
        QByteArray text;
        bool accepted;
    };
    // Eight characters are refused and nine accepted, so the text must be longer than 8. The
    // refusal shows in both the return value and the kept result.
    for (const Case& c : {Case{"12345678", false}, Case{"123456789", true}, Case{"Summe 119,00", true}}) {
        SCOPED_TRACE(c.text.toStdString());
        QBProcessFile file = fileFor(receipts::pdf({{Text{c.text, 72, 700}}}));
        EXPECT_EQ(file.analyzePDF().has_value(), c.accepted);
        EXPECT_EQ(file.result().has_value(), c.accepted);
    }
}

TEST(QBProcessFileTest, TextOnTheThirdPageIsEnough)
{
    QBProcessFile file = fileFor(receipts::pdf({{}, {}, row("Gesamtbetrag", "23,80", 700)}));
    const std::optional<QBReceiptParserResult> result = file.analyzePDF();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->gross, Decimal::fromString(u"23.80"));
    EXPECT_EQ(result->currency, QStringLiteral("EUR"));
}

TEST(QBProcessFileTest, RecognisedPdfIsParsedAsRecognisedText)
{
    // The doubled backslash puts a backslash before each inner bracket in the PDF, the escape for
    // brackets within a PDF string.
    QBProcessFile file = fileFor(receipts::pdf({row("Summe", "10,00", 700)}, "/Producer (Billvane/1.0 \\(OCR\\)) /Creator (Billvane/1.0 \\(OCR\\))"));
    const std::optional<QBReceiptParserResult> result = file.analyzePDF();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ocr);
    ASSERT_EQ(result->numbers->size(), 1);
    // The mark goes from the document to the result and on to the number found in it.
    EXPECT_TRUE(result->numbers->first()->isOcr());
}

TEST(QBProcessFileTest, StoresTextAndGuessesTheSender)
{
    modeltest::OpenLibrary open;
    // The fingerprint function is set through a static call and outlives this test's objects,
    // which is why the last line clears it again. It reads the document's content, here giving
    // "tankstelle n".
    QBParserServices::setFingerprint(
        [](const DocumentEntity* d) { return QBClassifier::tokenStringForPosition(d->content()); });
    const QByteArray pdf = receipts::pdf({receipts::join({{Text{"Tankstelle Nord GmbH", 72, 800, 14},
                                                          Text{"Industriestrasse 5 Hamburg", 72, 782}},
                                                         row("Gesamtbetrag", "61,20", 700)})});
    QBProcessFile file = fileFor(pdf);
    file.setDefaultCurrency(std::nullopt);  // the open library's
    ASSERT_TRUE(file.analyzePDF());
    EXPECT_EQ(file.result()->currency, QStringLiteral("EUR"));

    // An earlier document of the same layout, with a sender and a category.
    DocumentEntity* earlier = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(open.moc());
    earlier->setContent(*file.result()->text);
    earlier->setMetaData(QBClassifier::tokenStringForPosition(earlier->content()));
    DocumentEntityRelations::setSenderWithTitle(earlier, QStringLiteral("Tankstelle Nord"));
    ASSERT_TRUE(open.moc()->save().ok());

    DocumentEntity* imported = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(open.moc());
    imported->setContent(QStringLiteral("kept"));
    QBProcessFile rejected = fileFor(receipts::pdf({{Text{"1234", 72, 700}}}));
    // Four characters are too few for a result, so storing has nothing to copy, returns false and
    // must leave the existing content alone.
    EXPECT_FALSE(rejected.analyzePDF());
    EXPECT_FALSE(rejected.storeBasicValuesForDocumentEntity(imported));
    EXPECT_EQ(imported->content(), QStringLiteral("kept"));

    // The text has to be stored before guessing, since the fingerprint is computed from the
    // document's content; "kept" would not match the earlier document.
    EXPECT_TRUE(file.storeBasicValuesForDocumentEntity(imported));
    EXPECT_EQ(imported->content(), *file.result()->text);
    EXPECT_TRUE(file.storeGuessesForDocumentEntity(imported));
    ASSERT_NE(imported->sender(), nullptr);
    EXPECT_EQ(imported->sender()->title(), QStringLiteral("Tankstelle Nord"));

    // A layout no other document has leaves the sender alone.
    DocumentEntity* other = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(open.moc());
    other->setContent(QStringLiteral("Ganz anderer Absender\nMusterweg 1"));
    // The return value is true although no sender was found. This content has the fingerprint
    // "ganz anderer", so callers must look at the sender itself.
    EXPECT_TRUE(file.storeGuessesForDocumentEntity(other));
    EXPECT_EQ(other->sender(), nullptr);
    QBParserServices::setFingerprint({});
}
