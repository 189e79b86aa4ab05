/*
 * Checks how documents are turned into exchange objects (JSON, property list and dictionary) and
 * how such objects are read into new documents. The fixture builds one document with nearly every
 * value filled in; tests export it, compare the forms with each other, and feed them to
 * fromJSONObject(). The streamed property list has to match the built one byte for byte. Reading
 * also resolves categories and senders by id or title, and loads asset files only from places the
 * caller has listed. The lookup for export file names is state shared by the whole API, so a test
 * that sets it has to clear it again.
 */
#include "model/QBDocumentApi.h"

#include "LibraryAccessFixture.h"

#include "model/BankEntity.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/DocumentEntityRelations.h"
#include "model/DocumentTypeEntity.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/QBEJSON.h"
#include "platform/foundation/ValueConversions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

// Readable values in failure messages.
static void PrintTo(const Value& value, std::ostream* out)
{
    *out << value.description().toStdString();
}

using A = DocumentEntityAmounts;
using D = DocumentEntityAccessors;
using modeltest::OpenLibrary;

namespace {

const QString pdfAsset = QStringLiteral("asset:///client1/7/Receipt.pdf?t=application/pdf&s=1200&d=abc");
const QString originalAsset = QStringLiteral("asset:///client1/8/Receipt.jpg?t=image/jpeg&s=900&d=def");

Decimal dec(const char* text)
{
    return Decimal::fromString(QString::fromLatin1(text));
}

// Midnight in the user's time zone, so expected dates are made the same way for the documents and
// for the checks.
QDateTime day(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0), userTimeZone());
}

// The list is taken by value, so sorting leaves the caller's list alone. It's used where the order
// of keys or related objects isn't part of the expectation.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QStringList tagTitles(const DocumentEntity* document)
{
    QStringList titles;
    for (const TagEntity* tag : document->tags())
        titles.append(tag->title());
    return sorted(titles);
}

// Each test gets its own library with EUR as its currency. Documents are made in that library's
// context, where categories, senders and tags can also be found.
struct DocumentApiTest : ::testing::Test {
    OpenLibrary open{QStringLiteral("EUR")};

    DocumentEntity* newDocument() { return D::qzMakeDocumentEntityWithMOC(open.moc()); }

    // A USD receipt in the EUR library with every key the object carries.
    DocumentEntity* fullDocument()
    {
        DocumentEntity* d = newDocument();
        d->setTitle(QStringLiteral("Office chair"));
        d->setNotes(QStringLiteral("for the desk"));
        d->setName(QStringLiteral("INV-2024-17"));
        d->setContent(QStringLiteral("recognised text"));
        A::setCurrencyCode(d, QStringLiteral("USD"));
        A::setGross(d, dec("119"));
        A::setTax(d, dec("19"));
        // The stored amount matches the rate: 119 x 0.9 = 107.10. Both are set directly, so the
        // export has a converted amount without any request for a rate.
        d->setExchangeRate(dec("0.9"));
        d->setAmount(dec("107.10"));
        A::setDate(d, day(2024, 3, 14));
        d->setPaymentDate(day(2024, 3, 20));
        d->setConfirmed(true);
        d->setInbox(true);
        d->setCredit(false);
        // The tax values are attached directly and not through setTaxForRate(), so the total tax
        // stays at 19 although the details add up to 19 + 7 = 26. The read-back test relies on
        // this difference to show that the total is taken from its own value and not summed again.
        for (const char* percent : {"19", "7"}) {
            TaxValueEntity* taxValue = TaxValueEntity::makeWithMOC(open.moc());
            taxValue->setPercent(dec(percent));
            taxValue->setAmount(dec(percent));
            d->addTaxValuesObject(taxValue);
        }
        DocumentEntityRelations::setCategoryWithTitle(d, QStringLiteral("Furniture"));
        DocumentEntityRelations::setSenderWithTitle(d, QStringLiteral("ACME Ltd"));
        DocumentEntityRelations::useTags(d, {QStringLiteral("office"), QStringLiteral("2024")});
        BankEntity* bank = BankEntity::makeWithMOC(open.moc());
        bank->setIban(QStringLiteral("DE89370400440532013000"));
        d->addBanksObject(bank);
        D::setQzAsset(d, pdfAsset);
        D::setQzAssetOriginal(d, originalAsset);
        return d;
    }
};

}  // namespace

TEST_F(DocumentApiTest, TheThreeFormsOfADocument)
{
    // The lookup isn't tied to a document or library, so it affects later exports until it is
    // replaced.
    QBDocumentApi::setExportFileNameLookup([](const DocumentEntity* d) { return d->title() + QStringLiteral(".pdf"); });
    DocumentEntity* d = fullDocument();
    const Value json = QBDocumentApi::toJSONObject(d);
    const Value plist = QBDocumentApi::toPlistObject(d);
    // Cleared as soon as both forms are built. The bare document below expects no export file
    // name, which holds only without a lookup.
    QBDocumentApi::setExportFileNameLookup({});

    for (const Value* form : {&json, &plist}) {
        const Value& o = *form;
        EXPECT_EQ(o[QStringLiteral("id")], Value(d->uid()));
        EXPECT_EQ(o[QStringLiteral("isConfirmed")], Value(true));
        // The paid state is a number and not a boolean: 1 here, where a payment date is set, and 0
        // for the bare document below.
        EXPECT_EQ(o[QStringLiteral("isPaid")], Value(1));
        EXPECT_EQ(o[QStringLiteral("isMarked")], Value(true));
        EXPECT_EQ(o[QStringLiteral("isCredit")], Value(false));
        EXPECT_EQ(o[QStringLiteral("reference")], Value("INV-2024-17"));
        EXPECT_EQ(o[QStringLiteral("text")], Value("recognised text"));
        EXPECT_EQ(o[QStringLiteral("category")][QStringLiteral("title")], Value("Furniture"));
        // The sender is written under two keys with equal content, so readers of either key find
        // it.
        EXPECT_EQ(o[QStringLiteral("provider")], o[QStringLiteral("contact")]);
        EXPECT_EQ(o[QStringLiteral("provider")][QStringLiteral("title")], Value("ACME Ltd"));
        EXPECT_EQ(o[QStringLiteral("tags")].size(), 2);
        EXPECT_EQ(o[QStringLiteral("date")], Value(day(2024, 3, 14)));
        // "amounts" holds values in the library's currency and "amountsOriginal" those of the
        // receipt itself. Here the gross is 107.10 EUR in the first and 119 USD in the second.
        EXPECT_EQ(o[QStringLiteral("amounts")][QStringLiteral("currency")], Value("EUR"));
        EXPECT_EQ(o[QStringLiteral("amountsOriginal")][QStringLiteral("currency")], Value("USD"));
        EXPECT_EQ(o[QStringLiteral("amountsOriginal")][QStringLiteral("taxDetails")].size(), 2);
        EXPECT_EQ(o[QStringLiteral("iban")], Value("DE89370400440532013000"));
        EXPECT_EQ(o[QStringLiteral("assetUrl")], Value(pdfAsset));
        EXPECT_EQ(o[QStringLiteral("assetUrlOriginal")], Value(originalAsset));
        EXPECT_EQ(o[QStringLiteral("exportFileName")], Value("Office chair.pdf"));
    }
    // JSON keeps decimals and dates typed for its writer; the property list has decimal texts.
    const Value& gross = json[QStringLiteral("amounts")][QStringLiteral("gross")];
    EXPECT_TRUE(gross.isDecimal());
    EXPECT_EQ(gross, Value(dec("107.10")));
    // The text form drops the trailing zero, so 107.10 is written as 107.1. Dates stay typed in
    // the property list, as the check of dateAdded shows.
    EXPECT_EQ(plist[QStringLiteral("amounts")][QStringLiteral("gross")], Value("107.1"));
    EXPECT_EQ(plist[QStringLiteral("amountsOriginal")][QStringLiteral("gross")], Value("119"));
    EXPECT_EQ(plist[QStringLiteral("amounts")][QStringLiteral("exchangeRate")], Value("0.9"));
    EXPECT_TRUE(plist[QStringLiteral("dateAdded")].isDate());

    // The extended JSON text of the object reads back as the same object.
    const Result<QByteArray> ejson = QBEJSON::ejson().toJSONData(json);
    ASSERT_TRUE(ejson);
    // Decimals and dates carry a type marker in the extended text. That lets the reader restore
    // them as typed values, which the comparison with the original object needs.
    EXPECT_TRUE(ejson->contains("\"$dn\":\"107.1\""));
    EXPECT_TRUE(ejson->contains("\"$dt\":"));
    EXPECT_EQ(QBEJSON::ejson().fromJSON(*ejson), std::optional<Value>(json));

    // The dictionary form keeps missing values as null; the others drop them.
    DocumentEntity* bare = newDocument();
    // Testing for the key and then for null tells a kept empty value from a missing key, which
    // would also read as null.
    const Value dictionary = QBDocumentApi::toDictionary(bare);
    EXPECT_TRUE(dictionary.contains(QStringLiteral("category")));
    EXPECT_TRUE(dictionary[QStringLiteral("category")].isNull());
    const Value bareJson = QBDocumentApi::toJSONObject(bare);
    for (const char* absent : {"category", "provider", "contact", "notes", "datePayment", "exportFileName"}) {
        EXPECT_FALSE(bareJson.contains(QString::fromLatin1(absent))) << absent;
    }
    EXPECT_EQ(bareJson[QStringLiteral("isPaid")], Value(0));
    // An empty list of tags is still written as an array, so a reader needn't handle a missing key
    // here.
    EXPECT_TRUE(bareJson[QStringLiteral("tags")].isArray());
    EXPECT_EQ(bareJson[QStringLiteral("tags")].size(), 0);
    // Without a uid a new id every time.
    bare->setUid(QString());
    EXPECT_NE(QBDocumentApi::toJSONObject(bare)[QStringLiteral("id")], QBDocumentApi::toJSONObject(bare)[QStringLiteral("id")]);
}

TEST_F(DocumentApiTest, AmountsOfDefaultCurrencyAndPlainDocuments)
{
    DocumentEntity* euros = newDocument();
    A::setGross(euros, dec("20"));
    const Value o = QBDocumentApi::toJSONObject(euros);
    // No exchange rate is stored, but the receipt is already in the library's currency, so both
    // sections carry the same gross of 20.
    EXPECT_EQ(o[QStringLiteral("amounts")][QStringLiteral("gross")], o[QStringLiteral("amountsOriginal")][QStringLiteral("gross")]);

    DocumentEntity* plain = newDocument();
    D::setQzIsDocument(plain, true);
    // A rate is stored on purpose: a plain document drops its money values, yet the currency and
    // this rate remain in the section.
    plain->setExchangeRate(dec("1"));
    const Value p = QBDocumentApi::toJSONObject(plain);
    EXPECT_EQ(sorted(p[QStringLiteral("amounts")].dictionaryValue().keys()),
              QStringList({QStringLiteral("currency"), QStringLiteral("exchangeRate")}));
    EXPECT_FALSE(p[QStringLiteral("amountsOriginal")].contains(QStringLiteral("net")));
}

TEST_F(DocumentApiTest, OtherEntitiesAnswerTheirIdAndTitleOrNothing)
{
    DocumentEntity* d = fullDocument();
    // The casts bring the three entity types to their common base, since a braced list in a loop
    // needs one element type.
    for (const BaseEntity* entity : {static_cast<const BaseEntity*>(d->category()), static_cast<const BaseEntity*>(d->sender()),
                                     static_cast<const BaseEntity*>(d->tags().first())}) {
        const Value o = QBDocumentApi::toJSONObject(entity);
        EXPECT_EQ(sorted(o.dictionaryValue().keys()), QStringList({QStringLiteral("id"), QStringLiteral("title")}));
        EXPECT_EQ(o[QStringLiteral("id")], Value(entity->uid()));
    }
    // Banks and tax values have no object form of their own and give an empty dictionary, not
    // null.
    EXPECT_EQ(QBDocumentApi::toJSONObject(d->banks().first()), Value(Value::Dictionary()));
    EXPECT_EQ(QBDocumentApi::toJSONObject(d->taxValues().first()), Value(Value::Dictionary()));
}

// The property-list form written straight into a stream gives the bytes of the dictionary
// toPlistObject() builds, with the caller's entries among its keys and a text read beforehand in
// place of the document's own; a text XML cannot hold fails both ways at the same place.
TEST_F(DocumentApiTest, ThePlistFormWrittenKeyByKeyGivesTheBytesOfTheBuiltOne)
{
    const QDateTime added = day(2024, 1, 2);
    DocumentEntity* full = fullDocument();
    full->setDateCreated(added);
    DocumentEntity* bare = newDocument();
    bare->setDateCreated(added);
    DocumentEntity* plain = newDocument();
    plain->setDateCreated(added);
    D::setQzIsDocument(plain, true);
    plain->setExchangeRate(dec("1"));
    DocumentEntity* escaped = newDocument();
    escaped->setDateCreated(added);
    // Markup characters, quotes, a carriage return, a tab, and a character outside the basic plane
    // all have to be written alike by both writers.
    escaped->setTitle(QStringLiteral("Müller & Söhne <GmbH> \"Nr. 5\""));
    escaped->setNotes(QStringLiteral("Zeile 1\r\nZeile 2\tTab"));
    escaped->setContent(QStringLiteral("Danke 🙂 – 19 % MwSt.\n"));
    // This tax value has neither rate nor amount, so the writers also meet an entry without
    // values.
    TaxValueEntity* empty = TaxValueEntity::makeWithMOC(open.moc());
    escaped->addTaxValuesObject(empty);
    DocumentEntityRelations::useTags(escaped, {QStringLiteral("Büro & Co")});
    DocumentEntity* unwritable = newDocument();
    unwritable->setDateCreated(added);
    // XML 1.0 doesn't allow the control character U+0007, not even as a character reference, so no
    // writer can produce a valid file from it.
    unwritable->setNotes(QStringLiteral("bell \x07"));

    Value::Dictionary asset;
    asset.insert(QStringLiteral("url"), Value("file:///tmp/a.pdf"));
    asset.insert(QStringLiteral("uti"), Value("com.adobe.pdf"));
    Value::Dictionary files;
    files.insert(QStringLiteral("asset"), Value(asset));
    files.insert(QStringLiteral("assetOriginal"), Value(asset));
    Value::Dictionary around;
    // The keys are chosen by their sort order: "aaa" comes before the document's own keys, "zzz"
    // after them, and "title" collides with one. On a collision the caller's entry wins. The
    // decimal 12.50 has to come out as text.
    around.insert(QStringLiteral("aaa"), Value(1));
    around.insert(QStringLiteral("title"), Value("in place of the title"));
    around.insert(QStringLiteral("zzz"), Value(dec("12.50")));

    // A missing optional text means that the document's own content is used. An empty but present
    // text replaces the content, so the two cases must not be treated alike.
    const struct {
        const char* name;
        DocumentEntity* document;
        Value::Dictionary extra;
        std::optional<QString> text;
        bool named;  // with an export file name
    } cases[] = {
        {"every value", full, files, std::nullopt, true},
        {"every value without export names", full, {}, std::nullopt, false},
        {"nearly empty", bare, {}, std::nullopt, true},
        {"a plain document", plain, files, std::nullopt, true},
        {"texts to escape", escaped, {}, std::nullopt, true},
        {"entries before, among and after its own", escaped, around, std::nullopt, true},
        {"a text read beforehand", full, files, QStringLiteral("read with the others"), true},
        {"an empty text read beforehand", full, {}, QString(QLatin1String("")), true},
        {"a text XML cannot hold", unwritable, {}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup has to stay in place for both the built and the streamed form, otherwise only
        // one would contain the export file name.
        if (c.named)
            QBDocumentApi::setExportFileNameLookup([](const DocumentEntity* d) { return d->uid() + QStringLiteral(".pdf"); });
        Value built = QBDocumentApi::toPlistObject(c.document);
        // The expected dictionary is completed by hand. Decimals are turned into text first,
        // because the built form already holds its own decimals as text and the stream is expected
        // to do the same for the caller's entries.
        for (auto it = c.extra.cbegin(); it != c.extra.cend(); ++it)
            built.insert(it.key(), it.value().isDecimal() ? Value(it.value().decimalValue().toString()) : it.value());
        if (c.text)
            built.insert(QStringLiteral("text"), Value(*c.text));
        // Wrapped in an array because the stream below also writes the document as an element of
        // one. Nesting affects the bytes.
        const Result<QByteArray> expected = writePlist(Value(Value::Array{built}));

        PlistXmlStream out;
        out.beginArray();
        QBDocumentApi::writePlistObject(out, c.document, {c.extra, c.text});
        out.end();
        const Result<QByteArray> streamed = out.finish();
        // Cleared before the checks, since a failing ASSERT would leave the test and keep the
        // lookup set for later ones.
        QBDocumentApi::setExportFileNameLookup({});

        // Both ways have to agree on success before the results are read: the bytes exist only on
        // success and the error only on failure. For a failure the messages are compared too.
        ASSERT_EQ(streamed.ok(), expected.ok());
        if (expected.ok())
            EXPECT_EQ(streamed->toStdString(), expected->toStdString());
        else
            EXPECT_EQ(streamed.error().message, expected.error().message);
    }
    // Confirms that the bell character really makes writing fail. If both ways accepted it, the
    // loop above would pass without having compared any error.
    EXPECT_FALSE(writePlist(QBDocumentApi::toPlistObject(unwritable)).ok());
}

TEST_F(DocumentApiTest, EachFormReadsBackIntoANewDocument)
{
    DocumentEntity* source = fullDocument();
    ASSERT_TRUE(open.moc()->qzSaveAndHandleError());
    const Value json = QBDocumentApi::toJSONObject(source);
    // As the callers hand them over: the JSON form through its text, the extended form, and the
    // property list.
    const Result<QByteArray> jsonText = writeJson(jsonObject(json));
    ASSERT_TRUE(jsonText);
    const Result<Value> viaJson = parseJson(*jsonText);
    ASSERT_TRUE(viaJson);
    const Result<QByteArray> ejsonText = QBEJSON::ejson().toJSONData(json);
    ASSERT_TRUE(ejsonText);
    const std::optional<Value> viaEjson = QBEJSON::ejson().fromJSON(*ejsonText);
    ASSERT_TRUE(viaEjson.has_value());
    const Value viaPlist = QBDocumentApi::toPlistObject(source);

    const struct {
        const char* name;
        Value object;
    } forms[] = {{"json", viaJson.value()}, {"extended json", *viaEjson}, {"property list", viaPlist}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        DocumentEntity* copy = newDocument();
        // Set to the opposite of what is expected at the end of the loop, so the checks of busy
        // and archived prove that reading resets them.
        copy->setBusy(true);
        copy->setArchived(true);
        ASSERT_TRUE(QBDocumentApi::fromJSONObject(copy, form.object));
        // The id in the object isn't taken over. The copy keeps its own, so reading an export into
        // the library it came from doesn't create two documents with one id.
        EXPECT_NE(copy->uid(), source->uid());
        EXPECT_EQ(copy->title(), source->title());
        EXPECT_EQ(copy->notes(), source->notes());
        EXPECT_EQ(copy->name(), source->name());
        // The recognised text is part of the exported object but isn't read back.
        EXPECT_TRUE(copy->content().isEmpty());
        EXPECT_EQ(copy->date(), source->date());
        EXPECT_EQ(copy->paymentDate(), source->paymentDate());
        // The integer division compares whole seconds, so a form may lose the milliseconds of the
        // creation date.
        EXPECT_EQ(copy->dateCreated().toMSecsSinceEpoch() / 1000, source->dateCreated().toMSecsSinceEpoch() / 1000);
        EXPECT_EQ(copy->confirmed(), true);
        EXPECT_EQ(copy->inbox(), true);
        EXPECT_EQ(copy->credit(), false);
        EXPECT_EQ(copy->currencyCode(), QStringLiteral("USD"));
        EXPECT_EQ(copy->gross(), dec("119"));
        // Still 19 and not 26, the sum of the two tax values: the total is read by itself.
        EXPECT_EQ(copy->tax(), dec("19"));
        EXPECT_EQ(copy->exchangeRate(), dec("0.9"));
        EXPECT_EQ(copy->amount(), dec("107.10"));
        // Rate and amount are joined so that a swap between the two entries would show. Sorting is
        // by text, which puts "19=19" before "7=7".
        QStringList percents;
        for (const TaxValueEntity* taxValue : copy->taxValues())
            percents.append(taxValue->percent()->toString() + QLatin1Char('=') + taxValue->amount()->toString());
        EXPECT_EQ(sorted(percents), QStringList({QStringLiteral("19=19"), QStringLiteral("7=7")}));
        EXPECT_EQ(tagTitles(copy), tagTitles(source));
        EXPECT_EQ(copy->category(), source->category()) << "found again by its id";
        EXPECT_EQ(copy->sender(), source->sender());
        ASSERT_EQ(copy->banks().size(), 1);
        // Unlike the category and sender, which are shared with the source, a bank is made anew
        // for the copy and carries the same IBAN.
        EXPECT_NE(copy->banks().first(), source->banks().first());
        EXPECT_EQ(copy->banks().first()->iban(), QStringLiteral("DE89370400440532013000"));
        EXPECT_EQ(D::qzAsset(copy), pdfAsset);
        EXPECT_EQ(D::qzAssetOriginal(copy), originalAsset);
        EXPECT_EQ(copy->busy(), false);
        EXPECT_EQ(copy->archived(), false);
    }
}

TEST_F(DocumentApiTest, ReadingFindsOrMakesCategoriesAndSenders)
{
    CategoryEntity* office = CategoryEntity::makeWithMOC(open.moc(), QStringLiteral("Office"), false, QString());
    // The id is tried first, then the title, without regard to case or surrounding spaces: "
    // office " finds "Office" despite the unknown id "zz1". If neither matches, a new category is
    // made and takes the given id, as "Travel" does with "zz2". A known id links the existing
    // category and doesn't rename it, so "Renamed" is ignored. A plain text is treated as a title.
    const struct {
        const char* name;
        Value object;
        QString category;   // title of the linked category; empty: none
        QString newUid;     // uid a new category must have
    } cases[] = {
        {"unknown id, existing title", Value(Value::Dictionary{{QStringLiteral("category"),
                                                                Value(Value::Dictionary{{QStringLiteral("id"), Value("zz1")},
                                                                                        {QStringLiteral("title"), Value("  office ")}})}}),
         QStringLiteral("Office"), QString()},
        {"unknown id, new title", Value(Value::Dictionary{{QStringLiteral("category"),
                                                            Value(Value::Dictionary{{QStringLiteral("id"), Value("zz2")},
                                                                                    {QStringLiteral("title"), Value("Travel")}})}}),
         QStringLiteral("Travel"), QStringLiteral("zz2")},
        {"known id", Value(Value::Dictionary{{QStringLiteral("category"),
                                               Value(Value::Dictionary{{QStringLiteral("id"), Value(office->uid())},
                                                                       {QStringLiteral("title"), Value("Renamed")}})}}),
         QStringLiteral("Office"), QString()},
        {"a text", Value(Value::Dictionary{{QStringLiteral("category"), Value("office")}}), QStringLiteral("Office"), QString()},
        {"a number clears it", Value(Value::Dictionary{{QStringLiteral("category"), Value(3)}}), QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentEntity* d = newDocument();
        // Starting with a linked category lets the last case show that a value of an unusable type
        // removes the link instead of leaving it.
        d->setCategory(office);
        ASSERT_TRUE(QBDocumentApi::fromJSONObject(d, c.object));
        if (c.category.isEmpty()) {
            EXPECT_EQ(d->category(), nullptr);
            continue;
        }
        ASSERT_NE(d->category(), nullptr);
        EXPECT_EQ(d->category()->title(), c.category);
        // An empty expectation means that the category existed before, so there is no new id to
        // check.
        if (!c.newUid.isEmpty()) {
            EXPECT_EQ(d->category()->uid(), c.newUid);
        }
    }

    // "provider" wins over "contact"; "contact" alone serves.
    DocumentEntity* both = newDocument();
    // Both keys are present with different names, which an export wouldn't produce, to show which
    // one decides.
    ASSERT_TRUE(QBDocumentApi::fromJSONObject(
        both, Value(Value::Dictionary{{QStringLiteral("provider"), Value("Alpha")}, {QStringLiteral("contact"), Value("Beta")}})));
    ASSERT_NE(both->sender(), nullptr);
    EXPECT_EQ(both->sender()->title(), QStringLiteral("Alpha"));
    DocumentEntity* contact = newDocument();
    ASSERT_TRUE(QBDocumentApi::fromJSONObject(contact, Value(Value::Dictionary{{QStringLiteral("contact"), Value("Beta")}})));
    ASSERT_NE(contact->sender(), nullptr);
    EXPECT_EQ(contact->sender()->title(), QStringLiteral("Beta"));

    // Missing keys: unconfirmed, the default currency, no gross; equal tax rates stay two.
    DocumentEntity* sparse = newDocument();
    // Set beforehand so that the missing key is seen to reset it. Reading doesn't leave the
    // confirmed state as it was when the object says nothing about it.
    sparse->setConfirmed(true);
    ASSERT_TRUE(QBDocumentApi::fromJSONObject(
        sparse, Value(Value::Dictionary{{QStringLiteral("amounts"), Value(Value::Dictionary{})},
                                        {QStringLiteral("tags"), Value(Value::Array{Value("a"), Value(Value::Dictionary{{QStringLiteral("title"), Value("b")}})})}})));
    EXPECT_EQ(sparse->confirmed(), false);
    EXPECT_EQ(sparse->currencyCode(), QStringLiteral("EUR"));
    EXPECT_FALSE(sparse->gross().has_value());
    // A tag may be given as a plain text or as a dictionary with a title, and both kinds may be
    // mixed in one array.
    EXPECT_EQ(tagTitles(sparse), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    DocumentEntity* twice = newDocument();
    // Percent and value are given as text, as in the property list form, and the same entry is
    // used twice to get equal rates.
    const Value detail(Value::Dictionary{{QStringLiteral("percent"), Value("19")}, {QStringLiteral("value"), Value("1.9")}});
    ASSERT_TRUE(QBDocumentApi::fromJSONObject(
        twice, Value(Value::Dictionary{{QStringLiteral("amountsOriginal"),
                                        Value(Value::Dictionary{{QStringLiteral("taxDetails"), Value(Value::Array{detail, detail})}})}})));
    EXPECT_EQ(twice->taxValues().size(), 2);
}

TEST_F(DocumentApiTest, AnAssetUrlIsReadOnlyFromFilesHandedOverWithTheRecord)
{
    // Two separate directories: files under the first can be allowed by the options, while nothing
    // in the second is listed.
    QTemporaryDir handedOver;
    QTemporaryDir elsewhere;
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const QString dropped = handedOver.filePath(QStringLiteral("dropped.pdf"));
    write(dropped, "%PDF dropped");
    QDir(handedOver.path()).mkdir(QStringLiteral("temp"));
    const QString inTemp = handedOver.filePath(QStringLiteral("temp/scan.pdf"));
    write(inTemp, "%PDF temp");
    const QString private_ = elsewhere.filePath(QStringLiteral("secret.txt"));
    write(private_, "not for the record");
    const QString linkOut = handedOver.filePath(QStringLiteral("temp/link.pdf"));
    // The link itself lies in an allowed folder but its target doesn't. The check therefore has to
    // follow links and can't rest on the path alone.
    ASSERT_TRUE(QFile::link(private_, linkOut));

    struct Stored {
        QByteArray data;
        QString mime;
        bool original;
    };
    QList<Stored> stored;
    QBDocumentApi::ReadOptions options;
    // dropped.pdf lies beside the temp folder, not in it, so it's allowed only by being listed as
    // a file. Files inside temp need no entry of their own.
    options.allowedFiles = {dropped};
    options.allowedFolders = {handedOver.filePath(QStringLiteral("temp"))};
    // Stands in for real storage and records what would be stored. The object gives no file name,
    // so "unnamed" is expected. The lambda captures by reference, so the list must outlive the
    // options' use.
    options.storeAsset = [&](DocumentEntity*, const QByteArray& data, const QString& name, const QString& mime, bool original) {
        EXPECT_EQ(name, QStringLiteral("unnamed"));
        stored.append(Stored{data, mime, original});
        return Result<void>::success();
    };

    // Allowed files may be given as a file URL or as an absolute path. The refused ones include a
    // path that starts in the allowed folder and leaves it by "..": both directories normally lie
    // in the same parent, so it leads to a file that exists, and the refusal isn't due to a
    // missing file. Other schemes, a file URL with a host and a relative path are refused as well.
    const struct {
        const char* name;
        QString url;
        const char* read;  // nullptr: refused
    } cases[] = {
        {"the dropped file", QUrl::fromLocalFile(dropped).toString(), "%PDF dropped"},
        {"the dropped file as a path", dropped, "%PDF dropped"},
        {"a file of the temporary folder", QUrl::fromLocalFile(inTemp).toString(), "%PDF temp"},
        {"a file elsewhere", QUrl::fromLocalFile(private_).toString(), nullptr},
        {"a way out of the folder", handedOver.filePath(QStringLiteral("temp/../../")) + QFileInfo(elsewhere.path()).fileName() + QStringLiteral("/secret.txt"), nullptr},
        {"a link out of the folder", linkOut, nullptr},
        {"the web", QStringLiteral("https://example.com/receipt.pdf"), nullptr},
        {"another scheme", QStringLiteral("ftp://example.com/receipt.pdf"), nullptr},
        {"a remote file URL", QStringLiteral("file://server/share/receipt.pdf"), nullptr},
        {"a relative path", QStringLiteral("temp/scan.pdf"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is shared by the cases, so it's emptied before each one; otherwise the count of
        // one stored asset would be wrong.
        stored.clear();
        DocumentEntity* d = newDocument();
        const Value object(Value::Dictionary{
            {QStringLiteral("title"), Value("Pasted")},
            {QStringLiteral("assetOriginal"),
             Value(Value::Dictionary{{QStringLiteral("url"), Value(c.url)}, {QStringLiteral("uti"), Value("com.adobe.pdf")}})}});
        // An error here doesn't mean that nothing happened: the title is set even when the asset
        // is refused. A caller that wants all or nothing has to discard the document itself.
        const Result<void> result = QBDocumentApi::fromJSONObject(d, object, options);
        EXPECT_EQ(d->title(), QStringLiteral("Pasted")) << "the other keys are read in any case";
        if (c.read) {
            ASSERT_TRUE(result);
            ASSERT_EQ(stored.size(), 1);
            EXPECT_EQ(stored.first().data, QByteArray(c.read));
            // The type identifier com.adobe.pdf from the object is passed on to the callback as a
            // MIME type.
            EXPECT_EQ(stored.first().mime, QStringLiteral("application/pdf"));
            // The key decides this flag: the object uses "assetOriginal", so the data is handed
            // over as the original.
            EXPECT_TRUE(stored.first().original);
        } else {
            ASSERT_FALSE(result);
            // The message names the key that was refused, which lets a caller tell which of the
            // two assets failed.
            EXPECT_TRUE(result.error().message.contains(QStringLiteral("\"assetOriginal\" is not read")))
                << result.error().message.toStdString();
            EXPECT_TRUE(stored.isEmpty());
        }
    }

    // An empty file stores nothing and is no error.
    const QString empty = handedOver.filePath(QStringLiteral("temp/empty.pdf"));
    // The file lies in the allowed folder, so the path check lets it through and the outcome
    // depends on its missing content alone.
    write(empty, QByteArray());
    stored.clear();
    EXPECT_TRUE(QBDocumentApi::fromJSONObject(
        newDocument(), Value(Value::Dictionary{{QStringLiteral("asset"), Value(Value::Dictionary{{QStringLiteral("url"), Value(empty)}})}}),
        options));
    EXPECT_TRUE(stored.isEmpty());
}
