/*
 * Checks the split of a gross amount into tax parts, the invoice ids and the DATEV archive that
 * carries both. Receipts from the fixture go into writeArchives, which returns the archive names
 * and the uids it skipped; the tests then unpack the zip with the unzip program and read or
 * validate the XML inside. One test reaches a ledger through the file names in document.xml, the
 * other through the listing of the unpacked directory. Both unzip and xmllint must be on the
 * search path.
 */
#include "ExportFixture.h"

#include "export/ExportDatev.h"
#include "model/TaxValueEntity.h"
#include "platform/pdf/PdfWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>

namespace {

// Parses amounts from text, so cents such as 0.10 are exact and do not pass through a binary
// double.
Decimal d(const char* text)
{
    return Decimal::fromString(QString::fromLatin1(text));
}

// Option -p writes just the member's bytes to standard output, so no unpacked file is left behind.
// The wait is capped at 60 seconds.
QByteArray unzipMember(const QString& archive, const QString& member)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, member});
    unzip.waitForFinished(60000);
    return unzip.readAllStandardOutput();
}

// Option -Z1 prints one entry name per line and nothing else. The list is sorted, so its order
// says nothing about the order inside the zip.
QStringList unzipNames(const QString& archive)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    unzip.waitForFinished(60000);
    QStringList names = QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    names.sort();
    return names;
}

}  // namespace

TEST(ExportDatevTest, GrossSplitsExactlyByRateThenAmount)
{
    using Part = ExportDatev::Part;
    struct Case {
        const char* gross;
        QList<ExportDatev::TaxValue> taxes;
        QList<Part> parts;
    };
    // The expected parts follow from tax * 100 / rate + tax: 19.00 at 19 % gives 119.00, and 7.00
    // at 7 % gives 107.00. A rest of a few cents goes to the last part, so 119.02 stays one part,
    // while a rest of 0.10 becomes a part of its own without a rate. In each case the parts add up
    // to the gross rounded to cents.
    const std::vector<Case> cases = {
        {"119.00", {{d("19.00"), d("19")}}, {{d("119.00"), d("19")}}},
        {"100.00", {}, {{d("100.00"), std::nullopt}}},
        {"119.02", {{d("19.00"), d("19")}}, {{d("119.02"), d("19")}}},
        {"119.10", {{d("19.00"), d("19")}}, {{d("119.00"), d("19")}, {d("0.10"), std::nullopt}}},
        // Zero amounts or rates are skipped.
        {"50.00", {{d("0"), d("19")}, {d("5"), d("0")}}, {{d("50.00"), std::nullopt}}},
        // Two rates, given in either order: 7 % first, then 19 %, the rest absorbed by the last.
        {"226.03", {{d("19.00"), d("19")}, {d("7.00"), d("7")}}, {{d("107.00"), d("7")}, {d("119.03"), d("19")}}},
        {"226.03", {{d("7.00"), d("7")}, {d("19.00"), d("19")}}, {{d("107.00"), d("7")}, {d("119.03"), d("19")}}},
        // Unrounded gross: rounded once; a tax value that finds nothing left adds no zero part.
        {"119.004", {{d("19.00"), d("19")}, {d("19.00"), d("19")}}, {{d("119.00"), d("19")}}},
    };
    for (const Case& c : cases) {
        const QList<Part> parts = ExportDatev::splitGross(d(c.gross), c.taxes);
        // A different count must stop the test, since the loop reads both lists with the same
        // index.
        ASSERT_EQ(parts.size(), c.parts.size()) << c.gross;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].amount, c.parts[i].amount) << c.gross << " part " << i << " " << parts[i].amount.toString().toStdString();
            EXPECT_EQ(parts[i].rate, c.parts[i].rate) << c.gross << " part " << i;
        }
    }
}

TEST_F(ExportFixture, DatevInvoiceIds)
{
    struct Case {
        const char* name;
        const char* title;
        std::optional<QString> id;
    };
    // The name is used first, then the title, then the uid. An id has at most 12 characters and
    // ends at the first one that is not allowed, so the title Re: 2024/17 gives Re. A name without
    // any allowed character gives no id and does not fall back to the uid.
    const std::vector<Case> cases = {
        {"AB12$&%*+-/9 rest", "", QStringLiteral("AB12$&%*+-/9")},
        {"ABCDEFGHIJKLMNOP", "", QStringLiteral("ABCDEFGHIJKL")},
        {"", "Re: 2024/17", QStringLiteral("Re")},
        {"", "", QStringLiteral("theuid")},
        {"äöü ###", "", std::nullopt},
    };
    for (const Case& c : cases) {
        DocumentEntity* doc = receipt("1");
        ASSERT_TRUE(doc->setValueForKey(QStringLiteral("uid"), QStringLiteral("theuid")));
        ASSERT_TRUE(doc->setValueForKey(QStringLiteral("name"), QString::fromUtf8(c.name)));
        ASSERT_TRUE(doc->setValueForKey(QStringLiteral("title"), QString::fromUtf8(c.title)));
        EXPECT_EQ(ExportDatev::invoiceId(doc), c.id) << c.name << "|" << c.title;
    }
}

TEST_F(ExportFixture, DatevArchiveListsBookableDocuments)
{
    QTemporaryDir out;
    const Result<QByteArray> page = PdfWriter::blankPage({200, 300});
    ASSERT_TRUE(page);
    // The PDF lies in the output directory itself, which is why the listing checked later shows it
    // beside the zip.
    const QString pdf = out.filePath("a.pdf");
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(*page);
    f.close();

    // The tax of 19.00 at 19 % covers 119.00 of this gross and leaves 0.10, so the debit needs two
    // ledger entries.
    DocumentEntity* debit = receipt("119.10");
    auto* tax = m_moc->insertNewObject<TaxValueEntity>();
    ASSERT_TRUE(tax);
    tax->setAmount(d("19.00"));
    tax->setPercent(d("19"));
    debit->addTaxValuesObject(tax);
    // Exactly 50 characters, then a tail that must vanish. The first 30 take two bytes each in
    // UTF-8, so a cut by bytes would come too early.
    debit->setSender(sender(QString(30, QChar(0x00E4)) + QString(20, QLatin1Char('b')) + QStringLiteral("\U0001F600tail")));
    ASSERT_TRUE(debit->setValueForKey(QStringLiteral("name"), QStringLiteral("R-2024-0001")));
    DocumentEntity* credit = receipt("50", true);
    credit->setSender(sender(QStringLiteral("Kunde")));
    // From here on, one document for each reason to be left out: a gross of zero, no date, and no
    // PDF.
    DocumentEntity* zero = receipt("0");
    DocumentEntity* undated = receipt("10");
    undated->setDate(QDateTime());
    DocumentEntity* noFile = receipt("10");
    // Spelling out the first pair fixes the element type of the list, so the others can be plain
    // braces.
    for (auto [doc, uid] : {std::pair{debit, "d"}, {credit, "c"}, {zero, "z"}, {undated, "u"}, {noFile, "n"}})
        ASSERT_TRUE(doc->setValueForKey(QStringLiteral("uid"), QString::fromLatin1(uid)));

    ExportDatev::Settings settings;
    settings.generatorInfo = QStringLiteral("Vanteo 1.0 (1)");
    // An empty path tells the writer that a document has no PDF.
    settings.pdfFile = [&](const DocumentEntity* doc) { return doc == noFile ? QString() : pdf; };
    const Result<ExportDatev::Written> written = ExportDatev::writeArchives({debit, credit, zero, undated, noFile}, out.path(), settings);
    ASSERT_TRUE(written) << written.error().message.toStdString();
    EXPECT_EQ(written->archives, QStringList{"DATEV.zip"});
    // The skipped uids come in the order in which the documents were passed. The call still
    // succeeds, because two documents could be booked.
    EXPECT_EQ(written->skippedUids, (QStringList{"z", "u", "n"}));
    const QString zip = out.filePath("DATEV.zip");
    const QStringList names = unzipNames(zip);
    ASSERT_EQ(names.size(), 5) << names.join(",").toStdString();  // document.xml, two PDFs, two ledgers
    EXPECT_TRUE(names.contains("document.xml"));
    // Hidden entries are listed too, so a leftover work file would show up even if its name began
    // with a dot.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), (QStringList{"a.pdf", "DATEV.zip"}));

    // document.xml: the skeleton's root with our header and two documents.
    QXmlStreamReader archive(unzipMember(zip, "document.xml"));
    ASSERT_TRUE(archive.readNextStartElement());
    EXPECT_EQ(archive.name(), QStringLiteral("archive"));
    EXPECT_EQ(archive.namespaceUri(), QStringLiteral("http://xml.datev.de/bedi/tps/document/v06.0"));
    EXPECT_EQ(archive.attributes().value("generatingSystem"), QStringLiteral("Vanteo"));
    // One pass over all levels fills these lists in document order, so the debit's values come
    // before the credit's.
    QStringList types, properties, dataFiles;
    while (!archive.atEnd()) {
        if (archive.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (archive.name() == QStringLiteral("extension")) {
            // This attribute belongs to the XML Schema instance namespace, so it is looked up by
            // that namespace and not by a prefix.
            types.append(archive.attributes().value("http://www.w3.org/2001/XMLSchema-instance", "type").toString());
            if (archive.attributes().hasAttribute("datafile"))
                dataFiles.append(archive.attributes().value("datafile").toString());
        }
        if (archive.name() == QStringLiteral("property"))
            properties.append(archive.attributes().value("value").toString());
    }
    EXPECT_FALSE(archive.hasError()) << archive.errorString().toStdString();
    // Two extensions for each document, the ledger first and then the file. The debit goes to the
    // payable ledger, the credit to the receivable one.
    EXPECT_EQ(types, (QStringList{"accountsPayableLedger", "File", "accountsReceivableLedger", "File"}));
    EXPECT_EQ(properties, (QStringList{"2024-03", "Eingangsrechnungen", "2024-03", "Ausgangsrechnungen"}));
    // Must hold before the first entry is read below; that entry belongs to the debit, which was
    // passed first.
    ASSERT_EQ(dataFiles.size(), 2);
    EXPECT_TRUE(names.contains(dataFiles[0]));

    // The debit's ledger: 119.00 at 19 % and 0.10 without tax; the name cut at 50 characters.
    const QByteArray ledgerXml = unzipMember(zip, dataFiles[0]);
    QXmlStreamReader ledger(ledgerXml);
    ASSERT_TRUE(ledger.readNextStartElement());
    EXPECT_EQ(ledger.name(), QStringLiteral("LedgerImport"));
    EXPECT_EQ(ledger.attributes().value("xml_data"), QStringLiteral("Kopie nur zur Verbuchung berechtigt nicht zum Vorsteuerabzug"));
    EXPECT_EQ(ledger.attributes().value("generator_info"), QStringLiteral("Vanteo 1.0 (1)"));
    QStringList elements;
    while (!ledger.atEnd()) {
        if (ledger.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The values of the whole invoice are attributes here, so 119.10 is the sum of the two
        // entries inside. The loop then goes on into the children.
        if (ledger.name() == QStringLiteral("consolidate")) {
            EXPECT_EQ(ledger.attributes().value("consolidatedAmount"), QStringLiteral("119.10"));
            EXPECT_EQ(ledger.attributes().value("consolidatedDate"), QStringLiteral("2024-03-05"));
            EXPECT_EQ(ledger.attributes().value("consolidatedCurrencyCode"), QStringLiteral("EUR"));
            EXPECT_EQ(ledger.attributes().value("consolidatedInvoiceId"), QStringLiteral("R-2024-0001"));
            continue;
        }
        const QString name = ledger.name().toString();
        // This element holds child elements, on which readElementText raises an error by default.
        // Only its name is recorded, and the children come up in later turns of the loop.
        if (name == QStringLiteral("accountsPayableLedger")) {
            elements.append(name);
            continue;
        }
        elements.append(name + QLatin1Char('=') + ledger.readElementText());
    }
    const QString supplier = QString(30, QChar(0x00E4)) + QString(20, QLatin1Char('b'));
    // The order of the elements is checked as well as their values. The 0.10 entry has no tax
    // element: it is left out, not written as zero.
    EXPECT_EQ(elements, (QStringList{"accountsPayableLedger", "date=2024-03-05", "amount=119.00", "tax=19.00", "currencyCode=EUR",
                                     "invoiceId=R-2024-0001", "supplierName=" + supplier, "accountsPayableLedger", "date=2024-03-05",
                                     "amount=0.10", "currencyCode=EUR", "invoiceId=R-2024-0001", "supplierName=" + supplier}));

    // Nothing to book: no archive, and the reason.
    QTemporaryDir empty;
    const Result<ExportDatev::Written> none = ExportDatev::writeArchives({zero}, empty.path(), settings);
    EXPECT_FALSE(none);
    EXPECT_TRUE(QDir(empty.path()).isEmpty());
}

namespace {

// xmllint's verdict on a file against a schema of the fixtures: 0 when valid.
int validate(const QString& schema, const QString& file, QString* messages = nullptr)
{
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"),
                  {QStringLiteral("--noout"), QStringLiteral("--schema"), QStringLiteral(VANTEO_EXPORT_FIXTURES "/datev/") + schema, file});
    xmllint.waitForFinished(60000);
    if (messages)
        *messages = QString::fromUtf8(xmllint.readAllStandardError());
    // A crash of xmllint gives -1, so it cannot be taken for the 0 of a valid file.
    return xmllint.exitStatus() == QProcess::NormalExit ? xmllint.exitCode() : -1;
}

}  // namespace

// Validates the written files against the schemas kept with the fixtures, using input at the
// limits: two rates, a foreign currency, a name that must be cut, XML special characters and a
// receipt that yields no invoice id.
TEST_F(ExportFixture, DatevFilesFollowThePublishedSchemas)
{
    QTemporaryDir out;
    const Result<QByteArray> page = PdfWriter::blankPage({200, 300});
    ASSERT_TRUE(page);
    const QString pdf = out.filePath("a.pdf");
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(*page);
    f.close();

    auto addTax = [this](DocumentEntity* doc, const char* amount, const char* rate) {
        auto* tax = m_moc->insertNewObject<TaxValueEntity>();
        tax->setAmount(d(amount));
        tax->setPercent(d(rate));
        doc->addTaxValuesObject(tax);
    };
    // A debit with two rates, an IBAN and a long name with a character outside the BMP at the cut.
    DocumentEntity* debit = receipt("226.03");
    // Added with the higher rate first, yet the split puts 7 % first: 107.00 at 7 % and 119.03 at
    // 19 %.
    addTax(debit, "19.00", "19");
    addTax(debit, "7.00", "7");
    DocumentEntityAccessors::setIban(debit, QStringLiteral("DE89370400440532013000"));
    // The 49 letters and the emoji make 50 characters but 51 UTF-16 units, so cutting the QString
    // at 50 units would leave half a surrogate pair.
    debit->setSender(sender(QString(49, QLatin1Char('n')) + QStringLiteral("\U0001F600 und Söhne GmbH & Co. KG")));
    ASSERT_TRUE(debit->setValueForKey(QStringLiteral("name"), QStringLiteral("RE/2024-17 Teil 2")));
    // A credit in dollars with an unrounded gross, an IBAN and no reference.
    DocumentEntity* credit = receipt("50.004", true, "USD");
    // The & and < have to be escaped in the ledger, or the file would not even parse.
    credit->setSender(sender(QStringLiteral("Kunde & Partner <Berlin>")));
    DocumentEntityAccessors::setIban(credit, QStringLiteral("GB29NWBK60161331926819"));
    // A plain receipt whose reference has no allowed character.
    DocumentEntity* plain = receipt("-12.30");
    ASSERT_TRUE(plain->setValueForKey(QStringLiteral("name"), QStringLiteral("äöü ###")));
    ASSERT_TRUE(plain->setValueForKey(QStringLiteral("title"), QStringLiteral("")));
    // The uid has no allowed character either, so nothing is left from which an invoice id could
    // come.
    ASSERT_TRUE(plain->setValueForKey(QStringLiteral("uid"), QStringLiteral("ÄÖÜ")));

    ExportDatev::Settings settings;
    settings.generatorInfo = QStringLiteral("Vanteo 1.0 (1)");
    settings.pdfFile = [&](const DocumentEntity*) { return pdf; };
    const Result<ExportDatev::Written> written = ExportDatev::writeArchives({debit, credit, plain}, out.path(), settings);
    ASSERT_TRUE(written) << written.error().message.toStdString();

    QTemporaryDir unpacked;
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), out.filePath("DATEV.zip"), QStringLiteral("-d"), unpacked.path()});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    ASSERT_EQ(unzip.exitCode(), 0);
    QString messages;
    EXPECT_EQ(validate(QStringLiteral("Document_v060.xsd"), unpacked.filePath("document.xml"), &messages), 0) << messages.toStdString();
    const QStringList ledgers = QDir(unpacked.path()).entryList({QStringLiteral("*.xml")}, QDir::Files);
    // These are document.xml and one ledger for each of the three receipts, so the one with the
    // negative gross is booked too.
    ASSERT_EQ(ledgers.size(), 4);
    QByteArray debitLedger;
    for (const QString& name : ledgers) {
        if (name == QStringLiteral("document.xml"))
            continue;
        EXPECT_EQ(validate(QStringLiteral("Belegverwaltung_online_ledger_import_v060.xsd"), unpacked.filePath(name), &messages), 0)
            << name.toStdString() << ": " << messages.toStdString();
        const QByteArray xml = testsupport::readFile(unpacked.filePath(name));
        // The test does not assume a ledger's file name: this IBAN, which the other two receipts
        // lack, tells which file is the debit's.
        if (xml.contains("DE89370400440532013000"))
            debitLedger = xml;
    }
    // The cut at 50 counts characters, so the one outside the BMP stays whole.
    EXPECT_TRUE(debitLedger.contains("<supplierName>" + QByteArray(49, 'n') + "\xF0\x9F\x98\x80</supplierName>"))
        << debitLedger.toStdString();

    // The schemas see the order: the IBAN before the name is refused.
    QByteArray swapped = debitLedger;
    const qsizetype name = swapped.indexOf("<supplierName>");
    const qsizetype ibanAt = swapped.indexOf("<iban>");
    // The valid file must have the name before the IBAN, or the move below would not create a
    // wrong order. A missing IBAN gives -1 and stops the test here too.
    ASSERT_GT(ibanAt, name);
    const QByteArray nameLine = swapped.mid(name, swapped.indexOf('\n', name) - name);
    swapped.remove(name, nameLine.size());
    // Searched again after the removal, because the positions behind it have moved. 7 is the
    // length of the closing tag, so the name lands right after it.
    swapped.insert(swapped.indexOf("</iban>") + 7, nameLine);
    // Written after the list of ledgers was taken, so the loop above does not see it.
    const QString bad = unpacked.filePath("swapped.xml");
    ASSERT_TRUE(testsupport::writeFile(bad, swapped));
    // This refusal gives the zeros above their weight: it shows that the validation does check the
    // order of elements.
    EXPECT_NE(validate(QStringLiteral("Belegverwaltung_online_ledger_import_v060.xsd"), bad), 0);
}
