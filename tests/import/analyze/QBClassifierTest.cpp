#include "import/analyze/QBClassifier.h"

#include "model/DocumentEntity.h"
#include "model/QBCoreData.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

struct FingerprintCase {
    const char* content;
    const char* token;  // nullptr: no tokens
    const char* fingerprint;
};

void PrintTo(const FingerprintCase& c, std::ostream* os)
{
    *os << c.content;
}

class FingerprintTest : public testing::TestWithParam<FingerprintCase> {};

TEST_P(FingerprintTest, TheFirstTwoSignificantLines)
{
    const FingerprintCase& c = GetParam();
    const QString content = u8(c.content);
    const QStringList tokens = QBClassifier::tokensForPosition(content);
    if (c.token)
        EXPECT_EQ(tokens, QStringList{u8(c.token)}) << c.content;
    else
        EXPECT_TRUE(tokens.isEmpty()) << c.content;
    EXPECT_EQ(QBClassifier::tokenStringForPosition(content), u8(c.fingerprint)) << c.content;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FingerprintTest,
    testing::Values(
        // Letters beyond a to z are removed, not transliterated.
        FingerprintCase{"B\u00E4ckerei M\u00FCller GmbH\nHauptstr. 12\nM\u00FCnchen\nRechnung Nr. 4711",
                        "bckerei mller gmbh hauptstr", "bckerei mlle"},
        // Headings do not count.
        FingerprintCase{"RECHNUNG\nStadtwerke Musterstadt\nPostfach 100", "stadtwerke musterstadt postfach",
                        "stadtwerke m"},
        FingerprintCase{"Order #123\nACME Corporation Ltd\n12 High Street", "acme corporation ltd high street",
                        "acme corpora"},
        FingerprintCase{"Invoice\nInvoiced to: Jane\nBestellnummer 77\nBeta Software Inc.\nSeattle",
                        "beta software inc seattle", "beta softwar"},
        // Lines without letters, and words of one or two letters, do not count.
        FingerprintCase{"12.03.2024\n\n   \nGmbH & Co KG\nAm Markt 1", "gmbh markt", "gmbh markt"},
        // One significant line alone: the token ends with a blank, which the fingerprint drops.
        FingerprintCase{"Shell", "shell ", ""},
        FingerprintCase{"Rossmann", "rossmann ", ""},
        FingerprintCase{"Buchhandel", "buchhandel ", "buchhandel"},
        FingerprintCase{"Deutsche Telekom", "deutsche telekom ", "deutsche tel"},
        // A short first line continues into the second ("Süd" keeps only two letters).
        FingerprintCase{"Aldi\nS\u00FCd", "aldi ", ""},
        FingerprintCase{"Aldi\nSued KG\nKasse 3", "aldi sued", "aldi sued"},
        // Line ends: "\r\n" and "\r" alone are line ends too.
        FingerprintCase{"Stadtwerke\r\nMusterstadt\r\n", "stadtwerke musterstadt", "stadtwerke m"},
        FingerprintCase{"Stadtwerke\rMusterstadt", "stadtwerke musterstadt", "stadtwerke m"},
        // White space of any kind separates words; runs collapse to one blank.
        FingerprintCase{"  Caf\u00E9\u00A0\u00A0Central \t Wien  ", "caf central wien ", "caf central "},
        // No Unicode normalisation: a decomposed accent leaves its base letter behind.
        FingerprintCase{"Cafe\u0301 Central Wien", "cafe central wien ", "cafe central"},
        // ICU's case-insensitive class keeps the Kelvin sign and the long s; the vertical tab and
        // U+0085 are white space.
        FingerprintCase{"\u212Aiosk am Bahnhof", "kiosk bahnhof ", "kiosk bahnho"},
        FingerprintCase{"Stra\u017Fe Verlag", "stra\u017Fe verlag ", "stra\u017Fe verla"},
        FingerprintCase{"Foo\u000BBar\u0085Baz GmbH", "foo bar baz gmbh ", "foo bar baz "},
        // French and English senders.
        FingerprintCase{"SARL Boulangerie Dupont\n15 rue de la Paix\n75002 Paris", "sarl boulangerie dupont rue paix",
                        "sarl boulang"},
        FingerprintCase{"Tesco Stores Ltd\nVAT No. GB 220 4302 31", "tesco stores ltd vat", "tesco stores"},
        // Nothing significant.
        FingerprintCase{"", nullptr, ""},
        FingerprintCase{"12,50\n31.12.2023\n\u20AC\nab cd", nullptr, ""},
        FingerprintCase{"Rechnung\nInvoice\nOrder", nullptr, ""}));

TEST(Fingerprint, LargeContentIsWalkedOnlyAsFarAsNeeded)
{
    // The walk stops after the second significant line, however long the rest.
    const QString content = u8("Stadtwerke\nMusterstadt\n") + u8("Zeile mit Text 12,50\n").repeated(20000);
    EXPECT_EQ(QBClassifier::tokenStringForPosition(content), u8("stadtwerke m"));
    // Content that never gets significant: walked to its end, promptly.
    EXPECT_EQ(QBClassifier::tokenStringForPosition(u8("12,50 \u20AC\n").repeated(20000)), QString());
    EXPECT_EQ(QBClassifier::tokenStringForPosition(QString(100000, u'x')), u8("xxxxxxxxxxxx"));
}

TEST(Fingerprint, OfADocumentsRecognisedText)
{
    QTemporaryDir folder;
    QBCoreData stack(folder.filePath(QStringLiteral("library/database.sqlite")));
    const auto moc = stack.moc();
    ASSERT_NE(moc, nullptr);
    moc->setNotificationCenter(nullptr);
    DocumentEntity* document = DocumentEntity::makeWithMOC(moc.get());
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(QBClassifier::tokensForPosition(document).isEmpty());
    EXPECT_EQ(QBClassifier::tokenStringForPosition(document), QString());

    document->setContent(u8("B\u00E4ckerei M\u00FCller GmbH\r\nHauptstr. 12\r\nM\u00FCnchen"));
    EXPECT_EQ(QBClassifier::tokensForPosition(document), QStringList{u8("bckerei mller gmbh hauptstr")});
    EXPECT_EQ(QBClassifier::tokenStringForPosition(document), u8("bckerei mlle"));
    EXPECT_EQ(QBClassifier::tokenStringForPosition(static_cast<const DocumentEntity*>(nullptr)), QString());
}

}  // namespace
