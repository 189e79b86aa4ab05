/*
 * Exercises the values derived from a document: its kind, amounts, asset files, list images,
 * title, dates and bank data. Each test makes documents in a freshly opened library, changes
 * stored attributes or library defaults, and reads the result back through the static accessors.
 * The last tests cover the declared dependencies between keys, first as plain sets and then
 * through observers, which are told once pending changes are processed.
 */
#include "model/DocumentEntityAccessors.h"

#include "LibraryAccessFixture.h"

#include "model/BankEntity.h"
#include "model/DocumentEntityAmounts.h"
#include "model/DocumentTypeEntity.h"
#include "model/SenderEntity.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/Dates.h"

#include <gtest/gtest.h>

using D = DocumentEntityAccessors;
using modeltest::OpenLibrary;

namespace {

// Every test gets its own library with CHF as default currency, so nothing set on open, such as
// its defaults or the selected node, carries over to the next.
struct AccessorsTest : ::testing::Test {
    OpenLibrary open{QStringLiteral("CHF")};
    DocumentEntity* make() { return D::qzMakeDocumentEntityWithMOC(open.moc()); }
};

// A complete asset URL with type, size and checksum. The space in the file name is
// percent-encoded.
const QString pdfAsset = QStringLiteral("asset:///client1/7/Receipt%20A.pdf?t=application/pdf&s=1200&d=abc");

}  // namespace

TEST_F(AccessorsTest, ANewDocumentIsAnUnconfirmedDebitReceiptInTheDefaultCurrency)
{
    // One second of slack lets a creation time that was cut to whole seconds still pass.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    DocumentEntity* d = make();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->currencyCode(), QStringLiteral("CHF"));
    // Reads the raw stored values: they must be an explicit false, not null.
    for (const char* key : {"busy", "archived", "rotation", "inbox", "credit", "confirmed", "ocr"})
        EXPECT_EQ(d->primitiveValueForKey(QString::fromLatin1(key)).value(), Value(false)) << key;
    EXPECT_FALSE(d->uid().isEmpty());
    EXPECT_GE(d->dateCreated(), before);
    EXPECT_TRUE(D::qzReadIsReceipt(d));
    EXPECT_EQ(D::qzReadIsCredit(d), Value(false));
    EXPECT_FALSE(d->gross().has_value());
    // Creating a document in the default currency must not ask for exchange rates.
    EXPECT_EQ(open.library->recordingExchange.requests, 0);
}

TEST_F(AccessorsTest, TheDefaultDocumentTypeHasOneFixedIdentity)
{
    DocumentEntity* first = make();
    DocumentEntity* second = make();
    D::setQzIsDocument(first, true);
    D::setQzIsDocument(second, true);
    // Nothing has been saved between the two calls, so the second must find a type that so far is
    // only inserted, or there would be two.
    EXPECT_EQ(open.moc()->qzCount(DocumentTypeEntity::entityName()), 1) << "the pending type is found again";
    DocumentTypeEntity* type = first->documentType();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(second->documentType(), type);
    EXPECT_EQ(type->uid(), QStringLiteral("d0c5d0c5d0c5d0c5d0c5d0c5d0c5d0c5"));
    EXPECT_EQ(type->name(), QStringLiteral("document"));

    // The amount is stored although this is a document. The qzRead accessors answer null for it as
    // long as it is not a receipt, and the 10 appears again below, so it is masked and not
    // cleared.
    DocumentEntityAmounts::setGross(first, Decimal(10));
    EXPECT_TRUE(D::qzIsDocument(first));
    EXPECT_FALSE(D::qzReadIsReceipt(first));
    EXPECT_FALSE(D::qzReadGross(first).has_value());
    EXPECT_TRUE(D::qzReadCurrencyCode(first).isNull());
    EXPECT_TRUE(D::qzReadIsCredit(first).isNull());

    // Giving a direction, even false for debit, turns the document back into a receipt.
    D::setQzIsCredit(first, false);
    EXPECT_TRUE(D::qzReadIsReceipt(first)) << "setting the direction makes a receipt again";
    EXPECT_EQ(D::qzReadGross(first), Decimal(10));
    EXPECT_FALSE(D::qzIsCredit(first));
}

TEST_F(AccessorsTest, DeletingArchives)
{
    DocumentEntity* d = make();
    D::setQzIsDeleted(d, true);
    EXPECT_TRUE(D::qzIsDeleted(d));
    EXPECT_EQ(d->archived(), true);
}

TEST_F(AccessorsTest, AssetUrlTextsAndTheirFiles)
{
    LogRecorder log;
    DocumentEntity* d = make();
    // With no original set, the extension falls back to "bin".
    EXPECT_EQ(D::qzAssetOriginalPathExtension(d), QStringLiteral("bin"));
    D::setQzAsset(d, pdfAsset);
    D::setQzAssetOriginal(d, pdfAsset);
    EXPECT_FALSE(log->contains(QStringLiteral("Invalid")));
    EXPECT_EQ(D::qzAsset(d), pdfAsset);
    EXPECT_EQ(D::qzAssetFileUrl(d), open.library->fileUrlForAssetUrl(pdfAsset));
    EXPECT_EQ(D::pdfFileUrl(d), D::qzAssetFileUrl(d));
    EXPECT_EQ(D::qzAssetOriginalPathExtension(d), QStringLiteral("pdf"));
    // The type is read as the asset store reads it: percent-decoded, and the store's default
    // type (which has no extension) when the URL names none; an asset URL without its size or
    // checksum is none.
    const struct {
        const char* original;
        const char* extension;
    } originals[] = {
        {"asset:///c1/5/IMG_0001.HEIC?t=image%2Fheic&s=10&d=abc", "heic"},
        {"asset:///c1/5/scan.png?s=10&t=image/png&d=abc", "png"},
        {"asset:///c1/5/blob?s=10&d=abc", ""},
        {"asset:///c1/5/scan.png?t=image/png&d=abc", "bin"},
        {"asset:///c1/x/scan.png?t=image/png&s=10&d=abc", "bin"},
    };
    // An empty extension and "bin" mean different things. The third URL is valid but names no
    // type, so its default type gives no extension. The fourth lacks its size and the fifth has
    // "x" where a number belongs, so neither counts as an asset URL and both fall back to "bin".
    // The second row shows that the order of the parameters does not matter.
    for (const auto& c : originals) {
        D::setQzAssetOriginal(d, QString::fromLatin1(c.original));
        EXPECT_EQ(D::qzAssetOriginalPathExtension(d), QString::fromLatin1(c.extension)) << c.original;
    }
    // Puts a valid original back, so that the empty file URL at the end can only come from the
    // missing library.
    D::setQzAssetOriginal(d, pdfAsset);

    // A URL of another kind is logged and kept as text, but no file is derived from it.
    D::setQzAsset(d, QStringLiteral("file:///tmp/a.pdf"));
    EXPECT_TRUE(log->contains(QStringLiteral("Invalid qzAsset URL: file:///tmp/a.pdf")));
    EXPECT_EQ(D::qzAsset(d), QStringLiteral("file:///tmp/a.pdf")) << "stored all the same";
    EXPECT_TRUE(D::qzAssetFileUrl(d).isEmpty());
    D::setQzAsset(d, QString());
    EXPECT_TRUE(D::qzAsset(d).isEmpty());

    // Comes last, because the file URLs checked above need the lookup.
    QBLibraryAccess::setOpenLibrariesLookup({});
    EXPECT_TRUE(D::qzAssetOriginalFileUrl(d).isEmpty()) << "outside an open library there is no file";
}

TEST_F(AccessorsTest, StatusImages)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Dates are counted back from the same now that is handed to the accessor, so the age is a
    // whole number of days and the limits can be tested exactly.
    auto dated = [&](int daysAgo) {
        DocumentEntity* d = make();
        d->setDate(now.addDays(-daysAgo));
        return d;
    };
    const QString notPaid = QStringLiteral("filter/notpaid");
    const QString recent = QStringLiteral("filter/recent");
    // Pins both limits from each side: up to 10 days the plain image, 11 to 14 days orange, from
    // 15 days red.
    EXPECT_EQ(D::qzConfirmedImageName(dated(10), notPaid, now), QStringLiteral("ListUnpaid"));
    EXPECT_EQ(D::qzConfirmedImageName(dated(11), notPaid, now), QStringLiteral("ListUnpaidOrange"));
    EXPECT_EQ(D::qzConfirmedImageName(dated(14), notPaid, now), QStringLiteral("ListUnpaidOrange"));
    EXPECT_EQ(D::qzConfirmedImageName(dated(15), notPaid, now), QStringLiteral("ListUnpaidRed"));

    DocumentEntity* duplicate = make();
    duplicate->setStatusCode(333);
    // The same document shows as a duplicate under the recent filter but as unconfirmed under
    // "all" or with no node at all.
    EXPECT_EQ(D::qzConfirmedImageName(duplicate, recent, now), QStringLiteral("ListDuplicate"));
    EXPECT_EQ(D::qzConfirmedImageName(duplicate, QStringLiteral("all"), now), QStringLiteral("ListUnconfirmed"));
    EXPECT_EQ(D::qzConfirmedImageName(duplicate, QString(), now), QStringLiteral("ListUnconfirmed"));

    DocumentEntity* confirmed = make();
    confirmed->setConfirmed(true);
    // A confirmed document has no image until the showPayment default is on; then it shows as
    // unpaid until it has a payment date.
    EXPECT_TRUE(D::qzConfirmedImageName(confirmed, QString(), now).isNull());
    open.defaultsOn.insert(QStringLiteral("showPayment"));
    EXPECT_EQ(D::qzConfirmedImageName(confirmed, QString(), now), QStringLiteral("ListUnpaid"));
    confirmed->setPaymentDate(now);
    EXPECT_TRUE(D::qzConfirmedImageName(confirmed, QString(), now).isNull());

    // Through the library's view state, as the list cells ask.
    open.library->node = recent;
    // This variant takes no node and must find the one just set on the library, ending at the same
    // image as the name does.
    EXPECT_FALSE(D::qzConfirmedImage(duplicate).isNull());
    EXPECT_EQ(D::qzConfirmedImage(duplicate), D::statusImage(QStringLiteral("ListDuplicate")));

    for (const char* name : {"ListStar", "ListDocument", "ListCredit", "ListDebit", "ListUnconfirmed", "ListUnpaid",
                             "ListUnpaidOrange", "ListUnpaidRed", "ListDuplicate"}) {
        const QImage image = D::statusImage(QString::fromLatin1(name));
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.size(), QSize(32, 32)) << name;
    }
    // A name that leads out of the image folder must give no image.
    EXPECT_TRUE(D::statusImage(QStringLiteral("../taxRates")).isNull());
}

TEST_F(AccessorsTest, ListImagesAndTitle)
{
    DocumentEntity* d = make();
    EXPECT_EQ(D::creditImageName(d), QStringLiteral("ListDebit"));
    D::setQzIsCredit(d, true);
    EXPECT_EQ(D::creditImageName(d), QStringLiteral("ListCredit"));
    // The document was made a credit just before, so being a document takes precedence over the
    // direction.
    D::setQzIsDocument(d, true);
    EXPECT_EQ(D::creditImageName(d), QStringLiteral("ListDocument"));
    EXPECT_TRUE(D::flagImageName(d).isNull());
    d->setInbox(true);
    EXPECT_EQ(D::flagImageName(d), QStringLiteral("ListStar"));

    DocumentEntity* r = make();
    r->setTitle(QStringLiteral("Fuel receipt"));
    EXPECT_EQ(D::attributedTitle(r).text, QStringLiteral("Fuel receipt"));
    EXPECT_TRUE(D::attributedTitle(r).badges.isEmpty());
    DocumentEntityAmounts::setTaxForRate(r, Decimal(3), Decimal(19));
    r->setOcr(true);
    SenderEntity* s = SenderEntity::makeWithMOC(open.moc());
    s->setTitle(QStringLiteral("Shell"));
    // From here on the sender's title replaces the document's own in the list.
    r->setSender(s);
    EXPECT_EQ(D::attributedTitle(r).badges, QStringList({QStringLiteral("TAX"), QStringLiteral("OCR")}));
    EXPECT_EQ(D::attributedTitle(r).text, QStringLiteral("Shell"));
    // Each badge has a space on either side and one more after it, which makes three spaces
    // between TAX and OCR and two before the text.
    EXPECT_EQ(D::attributedTitle(r).plainText(), QStringLiteral(" TAX   OCR  Shell"));
}

TEST_F(AccessorsTest, SmallDerivedValues)
{
    const struct {
        const char* name;
        qint64 number;
    } references[] = {{"", 0}, {"abc", 0}, {"RE-0042", 42}, {"2024-17b", 17}, {"  7  ", 7}, {"0000", 0}};
    // The number comes from the last run of digits: "2024-17b" gives 17, and "RE-0042" gives 42
    // without its leading zeros. Names without digits give 0, and so does "0000", so 0 cannot tell
    // the two apart.
    for (const auto& c : references) {
        DocumentEntity* d = make();
        d->setName(QString::fromLatin1(c.name));
        EXPECT_EQ(D::referenceNumber(d), c.number) << c.name;
    }

    DocumentEntity* d = make();
    EXPECT_FALSE(D::hasBankPaymentData(d)) << "no gross";
    // A gross of zero counts like a missing one; there is nothing to pay.
    DocumentEntityAmounts::setGross(d, Decimal(0));
    EXPECT_FALSE(D::hasBankPaymentData(d));
    DocumentEntityAmounts::setGross(d, Decimal(5));
    EXPECT_TRUE(D::hasBankPaymentData(d));
    // A credit has no payment data, whatever its amount.
    d->setCredit(true);
    EXPECT_FALSE(D::hasBankPaymentData(d));

    D::setIban(d, QStringLiteral("DE89370400440532013000"));
    // The document's own IBAN is kept in the countryString attribute, so changing one changes the
    // other.
    EXPECT_EQ(d->countryString(), D::iban(d));
    BankEntity* bank = BankEntity::makeWithMOC(open.moc());
    bank->setIban(QStringLiteral("CH9300762011623852957"));
    d->addBanksObject(bank);
    // The IBAN of an attached bank takes precedence over the one set on the document itself.
    EXPECT_EQ(D::ibanDefault(d), QStringLiteral("CH9300762011623852957"));

    d->setDate(dateWithYear(2025, 4, 3));
    d->setPaymentDate(dateWithYear(2025, 5, 1));
    // The document's date counts until the PaymentDateSignificant default is on, after which the
    // payment date does.
    EXPECT_EQ(D::significantDate(d), dateWithYear(2025, 4, 3));
    open.defaultsOn.insert(QStringLiteral("PaymentDateSignificant"));
    EXPECT_EQ(D::significantDate(d), dateWithYear(2025, 5, 1));
    EXPECT_EQ(D::year(d), QDate::currentDate().year());
    EXPECT_FALSE(D::dateString(d).isEmpty());
    EXPECT_FALSE(D::cellShortDateString(d).isEmpty());

    d->setUrlString(QStringLiteral("file:///home/anna/scan.pdf"));
    EXPECT_EQ(D::originalSourceFileURL(d), QUrl(QStringLiteral("file:///home/anna/scan.pdf")));
    d->setUrlString(QStringLiteral("https://example.org/a.pdf"));
    // Only a file URL names a source file; a web address in the same attribute gives an empty URL.
    EXPECT_TRUE(D::originalSourceFileURL(d).isEmpty());
}

TEST_F(AccessorsTest, ResetForRescanClearsWhatRecognitionFills)
{
    DocumentEntity* d = make();
    SenderEntity* s = SenderEntity::makeWithMOC(open.moc());
    d->setSender(s);
    d->setTitle(QStringLiteral("Kept"));
    // A currency other than the default, so that the return to CHF below can be seen.
    DocumentEntityAmounts::setCurrencyCode(d, QStringLiteral("USD"));
    DocumentEntityAmounts::setGross(d, Decimal(100));
    DocumentEntityAmounts::setTaxForRate(d, Decimal(19), Decimal(19));
    d->setOcr(true);
    d->setDate(dateWithYear(2025, 1, 1));
    d->setContent(QStringLiteral("text"));
    d->addBanksObject(BankEntity::makeWithMOC(open.moc()));

    D::resetForRescan(d);
    EXPECT_FALSE(d->gross().has_value());
    EXPECT_TRUE(d->taxValues().isEmpty());
    // The tax values must be deleted from the library and not merely unlinked from the document,
    // or they would be left without an owner.
    EXPECT_EQ(open.moc()->qzCount(TaxValueEntity::entityName()), 0);
    EXPECT_EQ(d->ocr(), false);
    EXPECT_FALSE(d->date().isValid());
    EXPECT_EQ(d->currencyCode(), QStringLiteral("CHF")) << "back to the default currency";
    EXPECT_TRUE(d->banks().isEmpty());
    EXPECT_TRUE(d->content().isEmpty());
    // Sender and title survive the reset, unlike the amounts, date, text and banks.
    EXPECT_EQ(d->sender(), s);
    EXPECT_EQ(d->title(), QStringLiteral("Kept"));

    DocumentEntity* plain = make();
    D::setQzIsDocument(plain, true);
    // The filter takes a mixed list: it drops the plain document and also the sender, which is no
    // document at all.
    EXPECT_EQ(D::qzFilterReceipts({plain, d, s}), QList<DocumentEntity*>({d}));
}

TEST(DocumentAccessors, DeclaredDependencies)
{
    EXPECT_TRUE(D::keyPathsForValuesAffectingValueForKey(QStringLiteral("qzConfirmedImage"))
                    .contains(QStringLiteral("library.state.currentTreeObject")));
    // The list holds direct dependencies only, and qzReadIsReceipt is itself derived. The next
    // test checks that such steps are followed to the end.
    EXPECT_EQ(D::keyPathsForValuesAffectingValueForKey(QStringLiteral("qzReadGross")),
              QStringList({QStringLiteral("qzReadIsReceipt"), QStringLiteral("gross")}));
    EXPECT_TRUE(D::keyPathsForValuesAffectingValueForKey(QStringLiteral("attributedTitle")).contains(QStringLiteral("sender.title")));
}

TEST(DocumentAccessors, ChangedKeysReachEveryDerivedValue)
{
    // The result must include values that depend on gross only through other derived values. A
    // derived key missing here would leave its observers with an old value.
    const QSet<QString> gross = D::derivedKeysAffectedByKeys({QStringLiteral("gross")});
    for (const char* key : {"net", "amountNormalized", "amountString", "grossString", "netString", "qzReadGross",
                            "qzReadNet", "signedAmountNormalized", "grossWithAllCurrenciesString", "amountWithCurrencyString"})
        EXPECT_TRUE(gross.contains(QString::fromLatin1(key))) << key;
    EXPECT_FALSE(gross.contains(QStringLiteral("dayDate")));
    // The changed key itself is not part of the result.
    EXPECT_FALSE(gross.contains(QStringLiteral("gross")));

    // Shows a longer chain: the type decides qzReadIsReceipt, which in turn feeds qzReadGross.
    const QSet<QString> type = D::derivedKeysAffectedByKeys({QStringLiteral("documentType")});
    for (const char* key : {"qzIsDocument", "qzReadIsReceipt", "qzReadGross", "qzReadIsCredit", "creditImage",
                            "qzConfirmedImage", "amountWithCurrencyString"})
        EXPECT_TRUE(type.contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(D::derivedKeysAffectedByKeys({QStringLiteral("tags")}), QSet<QString>({QStringLiteral("qzTagsAsCommaSeparatedString")}));
    // A key that nothing is derived from gives an empty set.
    EXPECT_TRUE(D::derivedKeysAffectedByKeys({QStringLiteral("notes")}).isEmpty());
}

TEST_F(AccessorsTest, ObserversOfDerivedValuesHearOfTheKeysTheyChangeWith)
{
    DocumentEntity* d = make();
    SenderEntity* s = SenderEntity::makeWithMOC(open.moc());
    d->setSender(s);
    // Clears the changes made by the set-up, so that the counts below start clean.
    open.moc()->processPendingChanges();
    struct Case {
        const char* key;
        std::function<void()> change;
        int expected;
    };
    const std::vector<Case> cases = {
        {"amountString", [&] { d->setGross(::Decimal(12)); }, 1},
        {"qzReadGross", [&] { d->setGross(::Decimal(13)); }, 1},
        {"attributedTitle", [&] { s->setTitle(QStringLiteral("Shop")); }, 1},
        {"qzTagsAsCommaSeparatedString", [&] { d->setNotes(QStringLiteral("n")); }, 0},
        {"grossString", [&] { d->setNotes(QStringLiteral("m")); }, 0},
    };
    // The cases share one document and run in order, so each gross differs from the one before
    // (12, then 13) and is a real change. Attributedtitle is reached through another object, the
    // sender. The two changes of notes must tell no one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        int told = 0;
        KeyObservation o = open.moc()->observeKey(d, QString::fromLatin1(c.key), [&] { ++told; });
        c.change();
        open.moc()->processPendingChanges();
        // Read only after the pending changes were processed; a count of 2 would mean that one
        // change was reported twice.
        EXPECT_EQ(told, c.expected);
    }
}
