/*
 * Checks SEPA QR codes by reading them back from the finished image instead of comparing pixels.
 * The static path goes from qrPayload(), which applies the field rules, to qrCodeDataUrl(), which
 * returns a PNG data URL or nothing; decode() writes the image to disk and lets zbar read it. The
 * last test takes the same path through the bank pane and its popover. Tests that decode are
 * skipped when zbarimg is not installed.
 */
#include "PaymentFixture.h"

#include "platform/foundation/Json.h"
#include "ui/inspector/QBDateTextField.h"

#include <QLabel>

using namespace paymenttest;

class QrCodeTest : public PaymentTest {
protected:
    // Writes the image and reads it back with zbar.
    std::optional<QByteArray> decode(const QImage& image, const QString& row)
    {
        const QString png = filePath(artifactName(row, QStringLiteral(".png")));
        if (!image.save(png, "PNG"))
            return std::nullopt;
        // Kept before decoding, so an image that zbar cannot read is still there to look at.
        keepArtifact(row, QStringLiteral(".png"), testsupport::readFile(png));
        std::optional<QByteArray> text = decodeQr(png);
        // zbar ends what it read with a line break of its own.
        if (text && text->endsWith('\n'))
            text->chop(1);
        return text;
    }
};

TEST_F(QrCodeTest, CodesDecodeToTheEpcText)
{
    REQUIRE_TOOL("zbarimg");
    // In UTF-8 ü takes two bytes and € three, so these 70 characters fill 70 + 105 = 175 bytes.
    const QString umlautName = QString(35, QChar(0x00FC)) + QString(35, QChar(0x20AC));  // 70: ü and €
    const QString umlautReason = QString(69, QChar(0x00E4));
    struct Case {
        const char* name;
        QString currency;
        std::optional<Decimal> gross;
        QString recipient;
        QString iban;
        QString reason;
        std::optional<QString> expected;  // nothing: no code
    };
    // The amount line is empty without a gross, and a missing recipient becomes NOTPROVIDED. With
    // an empty reason the text ends at the amount, without the empty lines that would follow.
    const std::vector<Case> cases{
        {"umlauts", "EUR", dec("119.5"), "Bäckerei Müller", "de89 3704 0044 0532 0130 00", "Rechnung Nr. 12 für Öl",
         QStringLiteral("BCD\n002\n1\nSCT\n\nBäckerei Müller\nDE89370400440532013000\nEUR119.50\n\n\nRechnung Nr. 12 für Öl")},
        {"no gross", "EUR", std::nullopt, "Bäckerei", "DE89370400440532013000", "Beleg",
         QStringLiteral("BCD\n002\n1\nSCT\n\nBäckerei\nDE89370400440532013000\n\n\n\nBeleg")},
        {"no sender", "EUR", dec("10"), QString(), "DE89370400440532013000", "Beleg",
         QStringLiteral("BCD\n002\n1\nSCT\n\nNOTPROVIDED\nDE89370400440532013000\nEUR10.00\n\n\nBeleg")},
        {"grouping", "EUR", dec("1234.5"), "Bäckerei", "DE89370400440532013000", "",
         QStringLiteral("BCD\n002\n1\nSCT\n\nBäckerei\nDE89370400440532013000\nEUR1234.50")},
        {"another currency", "USD", dec("10"), "Shop", "DE89370400440532013000", "Beleg", std::nullopt},
    };
    const QLocale previous;
    // German writes a decimal comma and groups thousands with a point. The amounts must not follow
    // it: 1234.5 has to come out as EUR1234.50.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value payload = QBInfoBank::qrPayload(c.currency, c.gross, c.recipient, c.iban, c.reason);
        const std::optional<QString> url = QBInfoBank::qrCodeDataUrl(payload);
        if (!c.expected) {
            EXPECT_FALSE(url.has_value());
            continue;
        }
        ASSERT_TRUE(url.has_value());
        // Everything after the first comma of the data URL is the base64 image; base64 itself
        // contains no comma.
        const QImage image = QImage::fromData(QByteArray::fromBase64(url->section(QLatin1Char(','), 1).toLatin1()), "PNG");
        ASSERT_FALSE(image.isNull());
        const std::optional<QByteArray> text = decode(image, QString::fromLatin1(c.name));
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(QString::fromUtf8(*text), *c.expected);
    }
    QLocale::setDefault(previous);

    // A full name and reason of many-byte letters: the reason gives way until 331 bytes fit.
    const Value payload = QBInfoBank::qrPayload(QStringLiteral("EUR"), dec("10"), umlautName,
                                                QStringLiteral("DE89370400440532013000"), umlautReason);
    // The payload keeps all 69 letters; only building the code shortens the reason.
    EXPECT_EQ(payload.dictionaryValue().value(QStringLiteral("reason")).stringValue(), umlautReason);
    const std::optional<QString> url = QBInfoBank::qrCodeDataUrl(payload);
    ASSERT_TRUE(url.has_value());
    const std::optional<QByteArray> text =
        decode(QImage::fromData(QByteArray::fromBase64(url->section(QLatin1Char(','), 1).toLatin1()), "PNG"),
               QStringLiteral("many-byte letters"));
    ASSERT_TRUE(text.has_value());
    // The text before the reason takes 225 bytes: 15 for the header lines, 176 for the name, 23
    // for the IBAN, 9 for the amount and 2 empty lines. That leaves 106 bytes, or 53 of the 69
    // two-byte letters.
    EXPECT_LE(text->size(), 331);
    const QStringList lines = QString::fromUtf8(*text).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[5], umlautName);
    // The reason is cut from its end and the name stays whole, as the line before checks.
    EXPECT_TRUE(umlautReason.startsWith(lines[10]));
    EXPECT_FALSE(lines[10].isEmpty());
    // One more letter would not have fitted.
    EXPECT_GT(text->size() + 2, 331);
}

TEST_F(QrCodeTest, PayloadTakesTheRules)
{
    // The en dash turns into a blank and counts towards the length: from 81 characters one blank
    // and 68 letters remain, 69 in all.
    const Value payload = QBInfoBank::qrPayload(QString(), std::nullopt, QString(), QStringLiteral("de89 3704"),
                                                QStringLiteral("\u2013") + QString(80, QLatin1Char('r')));
    const Value::Dictionary values = payload.dictionaryValue();
    EXPECT_EQ(values.value(QStringLiteral("currency")).stringValue(), QStringLiteral("EUR"));
    // The payload says 0.00 for a missing gross, although the code then leaves its amount line
    // empty.
    EXPECT_EQ(values.value(QStringLiteral("amount")).stringValue(), QStringLiteral("0.00"));
    EXPECT_EQ(values.value(QStringLiteral("recipient")).stringValue(), QStringLiteral("NOTPROVIDED"));
    EXPECT_EQ(values.value(QStringLiteral("bic")).stringValue(), QString());
    EXPECT_EQ(values.value(QStringLiteral("iban")).stringValue(), QStringLiteral("DE893704"));
    EXPECT_EQ(values.value(QStringLiteral("reason")).stringValue(), QStringLiteral(" ") + QString(68, QLatin1Char('r')));
    // A reason with nothing usable in it becomes empty, not a single blank.
    EXPECT_EQ(QBInfoBank::qrPayload(QString(), std::nullopt, QString(), QString(), QStringLiteral("\u2013"))
                  .dictionaryValue().value(QStringLiteral("reason")).stringValue(),
              QString());
}

TEST_F(QrCodeTest, ThePopoverShowsTheCodeOrWhyNot)
{
    REQUIRE_TOOL("zbarimg");
    setMethod(QBInfoBank::sepaQrMethod);
    DocumentEntity* doc = makeDebit("42.00", QStringLiteral("EUR"), QStringLiteral("DE89370400440532013000"));
    doc->setTitle(QStringLiteral("Strom Jänner"));
    doc->setSender(makeSender(QStringLiteral("Stadtwerke")));
    moc->processPendingChanges();
    show(doc);
    QBInfoBank* bank = pane<QBInfoBank>();
    // The reason from the PDF view is not taken: the code renders the library's template.
    bank->paymentWithReason(QStringLiteral("Selected text"));
    spin();
    ASSERT_TRUE(bank->popover()->isShown());
    ASSERT_FALSE(bank->image().isNull());
    const std::optional<QByteArray> text = decode(bank->image(), QStringLiteral("pane"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(QString::fromUtf8(*text),
              QStringLiteral("BCD\n002\n1\nSCT\n\nStadtwerke\nDE89370400440532013000\nEUR42.00\n\n\nStrom Jänner"));
    bank->popover()->close();

    // The same pane is used without another show(), so the image of the euro payment has to give
    // way to the message.
    doc->setCurrencyCode(QStringLiteral("USD"));
    moc->processPendingChanges();
    bank->doPayment();
    spin();
    EXPECT_TRUE(bank->popover()->isShown());
    EXPECT_TRUE(bank->image().isNull());
    EXPECT_EQ(bank->popoverMessage()->text(), QStringLiteral("A SEPA QR code can only carry payments in euro."));
    EXPECT_TRUE(bank->popoverMessage()->isVisible());
}
