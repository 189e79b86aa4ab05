/*
 * Pays documents through the bank pane and inspects the SEPA file that results, or the alert shown
 * in its place. SetUp provides a complete payer, so a test changes only the part it is about.
 * pay() shows the document and starts the payment; the save panel answers with savePath, and the
 * file is then read back with xmllint. Alerts, settings requests and proposed file names are
 * collected by the fixture, and tests that need a fresh record reset it themselves.
 */
#include "PaymentFixture.h"

#include "platform/foundation/QBUserDefaults.h"

#include <QFile>

using namespace paymenttest;

namespace {

// Payer and creditor have different IBANs, so swapping the two accounts in the file would be
// noticed.
const QString payerIban = QStringLiteral("DE02120300000000202051");
const QString creditorIban = QStringLiteral("DE89370400440532013000");
// The library's default currency picks the format, not the document's: a EUR document in a CHF
// library gets the Swiss schema.
const QString euSchema = QStringLiteral("pain.001.001.03.xsd");
const QString chSchema = QStringLiteral("pain.001.001.03.ch.02.xsd");

}  // namespace

class SepaTest : public PaymentTest {
protected:
    void SetUp() override
    {
        PaymentTest::SetUp();
        // The ASSERTs of the parent's SetUp return only from there, so a failure has to be checked
        // for again.
        if (HasFatalFailure())
            return;
        setMethod(QBInfoBank::sepaMethod);
        setPayer(QStringLiteral("Max Müller"), payerIban, QStringLiteral("BYLADEM1001"));
    }

    // Pays the document with the reason and waits for the panel's answer.
    void pay(DocumentEntity* doc, const std::optional<QString>& reason)
    {
        show(doc);
        QBInfoBank* bank = pane<QBInfoBank>();
        // Leaves only pay(), not the calling test; the callers then notice that no file or alert
        // came.
        ASSERT_NE(bank, nullptr);
        bank->paymentWithReason(reason);
        spin(50);
    }

    // savePath is empty for a cancelled panel and must be tested before it is dereferenced.
    bool fileMade() const { return savePath && QFile::exists(*savePath); }
};

TEST_F(SepaTest, FilesHoldTheDocumentAndPayer)
{
    REQUIRE_SHARED_CORPUS();
    REQUIRE_TOOL("xmllint");
    const QString longName = QStringLiteral("Ø") + QString(30, QLatin1Char('A')) + QStringLiteral("\u2013\t") +
                             QString(47, QLatin1Char('B'));  // 80 characters
    // Ø, the en dash and the tab become blanks; the leading one is trimmed, and the rest is cut to
    // 70 characters.
    const QString longNameFixed = QString(30, QLatin1Char('A')) + QStringLiteral("  ") + QString(38, QLatin1Char('B'));
    const QString reason200 = QString(200, QLatin1Char('x'));

    struct Case {
        const char* name;
        QString libraryCurrency;
        QString documentCurrency;
        const char* gross;
        QString sender;        // empty: no contact
        // No value and an empty text are separate rows, since both can be stored; either has to
        // give NOTPROVIDED.
        std::optional<QString> bic;
        std::optional<QString> reason;
        QString debitorName;
        // expected
        QString schema;
        QString amount;
        QString creditorName;
        QString ustrd;
        QString bicOut;
        // Whether the file names SEPA as its service level; expected for EUR documents, not for
        // the CHF one.
        bool serviceLevel;
    };
    const QString ok = QStringLiteral("BYLADEM1001");
    // The placeholder row uses template markers as the creditor's name and inside the reason. They
    // must arrive as plain text, which fails if a later replacement also searches values already
    // filled in. The ampersand row does the same for XML: its characters must be escaped in the
    // file to read back unchanged. A reason is cut to 140 characters, and one with nothing usable
    // becomes NOTPROVIDED.
    const std::vector<Case> cases{
        {"EUR library", "EUR", "EUR", "119.00", "Stadtwerke Köln", ok, "Rechnung 4711", "Max Müller", euSchema,
         "119.00", "Stadtwerke Köln", "Rechnung 4711", ok, true},
        {"CHF library, EUR document", "CHF", "EUR", "50.5", "Zürich AG", ok, "Miete", "Max Müller", chSchema, "50.50",
         "Zürich AG", "Miete", ok, true},
        {"CHF library, CHF document", "CHF", "CHF", "80", "Zürich AG", ok, "Miete", "Max Müller", chSchema, "80.00",
         "Zürich AG", "Miete", ok, false},
        {"no sender", "EUR", "EUR", "10.00", QString(), ok, "Beleg", "Max Müller", euSchema, "10.00", "NOTPROVIDED",
         "Beleg", ok, true},
        {"no BIC", "EUR", "EUR", "10.00", "Bäckerei", std::nullopt, "Beleg", "Max Müller", euSchema, "10.00",
         "Bäckerei", "Beleg", "NOTPROVIDED", true},
        {"empty BIC", "EUR", "EUR", "10.00", "Bäckerei", QString(""), "Beleg", "Max Müller", euSchema, "10.00",
         "Bäckerei", "Beleg", "NOTPROVIDED", true},
        {"BIC with blanks", "EUR", "EUR", "10.00", "Bäckerei", QStringLiteral("deut de ff"), "Beleg", "Max Müller",
         euSchema, "10.00", "Bäckerei", "Beleg", "DEUTDEFF", true},
        {"placeholder in the reason", "EUR", "EUR", "10.00", "__CREDITOR_NAME__", ok, "Pay __DEBITOR_IBAN__ now",
         "Max Müller", euSchema, "10.00", "__CREDITOR_NAME__", "Pay __DEBITOR_IBAN__ now", ok, true},
        {"reason of 200", "EUR", "EUR", "10.00", "Bäckerei", ok, reason200, "Max Müller", euSchema, "10.00", "Bäckerei",
         reason200.left(140), ok, true},
        {"reason outside the set", "EUR", "EUR", "10.00", "Bäckerei", ok, QStringLiteral("\u2013\u2013"), "Max Müller",
         euSchema, "10.00", "Bäckerei", "NOTPROVIDED", ok, true},
        {"ampersand and angle", "EUR", "EUR", "10.00", "Müller & Söhne <GmbH>", ok, "A&B <1>", "Max & <Moritz>",
         euSchema, "10.00", "Müller & Söhne <GmbH>", "A&B <1>", ok, true},
        {"long names, EU", "EUR", "EUR", "10.00", longName, ok, "Beleg", longName, euSchema, "10.00", longNameFixed,
         "Beleg", ok, true},
        {"long names, CH", "CHF", "EUR", "10.00", longName, ok, "Beleg", longName, chSchema, "10.00", longNameFixed,
         "Beleg", ok, true},
        {"grouping and locale", "EUR", "EUR", "1234.5", "Bäckerei", ok, "Beleg", "Max Müller", euSchema, "1234.50",
         "Bäckerei", "Beleg", ok, true},
    };
    const QLocale previous;
    // Under a German locale 1234.5 could turn into "1.234,50"; the file needs "1234.50".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDefaultCurrency(c.libraryCurrency);
        setPayer(c.debitorName, payerIban, c.bic);
        // Typed with blanks and small letters on purpose; the file has to hold the compact form in
        // creditorIban.
        DocumentEntity* doc = makeDebit(c.gross, c.documentCurrency, QStringLiteral("de89 3704 0044 0532 0130 00"));
        if (!c.sender.isEmpty())
            doc->setSender(makeSender(c.sender));
        moc->processPendingChanges();
        // Each row has a file of its own, such as "no_sender.xml", so a file from an earlier row
        // cannot pass for this one.
        savePath = filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".xml"));
        pay(doc, c.reason);
        // If no file came, the recorded alerts usually tell why, so they go into the failure
        // message.
        ASSERT_TRUE(fileMade()) << recorded.alerts.join(QStringLiteral("; ")).toStdString();
        const QString file = *savePath;
        keepArtifact(QString::fromLatin1(c.name), QStringLiteral(".xml"), testsupport::readFile(file));
        EXPECT_EQ(schemaErrors(file, c.schema), QString());
        // xpathText() ignores namespaces, so the namespace is looked for separately in the raw
        // bytes.
        const QString ns = c.schema == chSchema ? QStringLiteral("http://www.six-interbank-clearing.com/de/pain.001.001.03.ch.02.xsd")
                                                : QStringLiteral("urn:iso:std:iso:20022:tech:xsd:pain.001.001.03");
        EXPECT_TRUE(testsupport::readFile(file).contains(ns.toUtf8()));
        // A file holds one payment, so both control sums equal its amount.
        EXPECT_EQ(xpathText(file, QStringLiteral("GrpHdr/CtrlSum")), c.amount);
        EXPECT_EQ(xpathText(file, QStringLiteral("PmtInf/CtrlSum")), c.amount);
        EXPECT_EQ(xpathText(file, QStringLiteral("Amt/InstdAmt")), c.amount);
        EXPECT_EQ(xpathText(file, QStringLiteral("Cdtr/Nm")), c.creditorName);
        EXPECT_EQ(xpathText(file, QStringLiteral("CdtrAcct/Id/IBAN")), creditorIban);
        EXPECT_EQ(xpathText(file, QStringLiteral("DbtrAcct/Id/IBAN")), payerIban);
        EXPECT_EQ(xpathText(file, QStringLiteral("DbtrAgt/FinInstnId/BIC")), c.bicOut);
        EXPECT_EQ(xpathText(file, QStringLiteral("Dbtr/Nm")), c.debitorName == longName ? longNameFixed : c.debitorName);
        EXPECT_EQ(xpathText(file, QStringLiteral("RmtInf/Ustrd")), c.ustrd);
        // Counted rather than read, because an absent element and an empty one would both give
        // empty text.
        EXPECT_EQ(xpathCount(file, QStringLiteral("PmtTpInf/SvcLvl/Cd")), c.serviceLevel ? 1 : 0);
        if (c.serviceLevel) {
            EXPECT_EQ(xpathText(file, QStringLiteral("PmtTpInf/SvcLvl/Cd")), QStringLiteral("SEPA"));
        }
        // The payer's IBAN stands once, in its own place.
        EXPECT_EQ(testsupport::readFile(file).count(payerIban.toUtf8()), 1);
        // xpathText() takes element names only, and the currency is an attribute, so the tool is
        // run directly.
        const QString ccy = QString::fromUtf8(*runTool(QStringLiteral("xmllint"),
            {QStringLiteral("--xpath"), QStringLiteral("string(//*[local-name()='InstdAmt']/@Ccy)"), file})).trimmed();
        EXPECT_EQ(ccy, c.documentCurrency);
        // The four identifiers must be filled, at most 35 characters long and different from each
        // other; removing duplicates must leave all four.
        QStringList ids;
        for (const char* path : {"GrpHdr/MsgId", "PmtInf/PmtInfId", "PmtId/InstrId", "PmtId/EndToEndId"}) {
            const QString id = xpathText(file, QString::fromLatin1(path));
            EXPECT_FALSE(id.isEmpty()) << path;
            EXPECT_LE(id.size(), 35) << path;
            ids << id;
        }
        ids.removeDuplicates();
        EXPECT_EQ(ids.size(), 4);
        EXPECT_EQ(xpathText(file, QStringLiteral("PmtInf/ReqdExctnDt")), QDate::currentDate().toString(Qt::ISODate));
        // Nothing resets the record inside this loop, so an alert from any row so far would fail
        // here.
        EXPECT_TRUE(recorded.alerts.isEmpty());
        // No document stays shown while the next row changes currency and payer.
        show(nullptr);
    }
    QLocale::setDefault(previous);
}

TEST_F(SepaTest, BothTemplatesAreCompiledIn)
{
    // Checks the templates themselves, because a placeholder missing there would leave a value out
    // of the files without any error from the replacing code.
    for (const QString& name : {QStringLiteral("SEPA-Template-EU"), QStringLiteral("SEPA-Template-CH")}) {
        const QByteArray text = QBInfoBank::sepaTemplate(name);
        ASSERT_FALSE(text.isEmpty()) << name.toStdString();
        for (const char* placeholder : {"__ID_MSG__", "__ID_PAY__", "__ID_INS__", "__ID_END__", "__AMOUNT_IN_EUR__",
                                        "__CREDITOR_NAME__", "__CREDITOR_IBAN__", "__DEBITOR_NAME__",
                                        "__DEBITOR_IBAN__", "__DEBITOR_BIC__", "__CURRENCY__", "__REASON__",
                                        "__DATE__", "__CREATION_DATE__"})
            EXPECT_TRUE(text.contains(placeholder)) << name.toStdString() << " " << placeholder;
        // The amount stands again as the control sums.
        EXPECT_EQ(text.count("__AMOUNT_IN_EUR__"), 3) << name.toStdString();
    }
    // The two templates do not share all placeholders, so these are checked one by one. An unknown
    // name gives empty bytes.
    EXPECT_TRUE(QBInfoBank::sepaTemplate(QStringLiteral("SEPA-Template-EU")).contains("__TYPE__"));
    EXPECT_TRUE(QBInfoBank::sepaTemplate(QStringLiteral("SEPA-Template-CH")).contains("__SERVICE_LEVEL__"));
    EXPECT_TRUE(QBInfoBank::sepaTemplate(QStringLiteral("SEPA-Template-XX")).isEmpty());
}

TEST_F(SepaTest, MissingPayerDataOpensTheBankingSettings)
{
    struct Case {
        const char* name;
        QString payerName;
        QString payerIban;
        std::optional<QString> bic;
    };
    // A name that has no usable character left counts as missing. The last row has a BIC that is
    // present but too short, which stops the payment, whereas the rows without any BIC fail for
    // their name or IBAN alone.
    const std::vector<Case> cases{
        {"no name", QString(), payerIban, std::nullopt},
        {"empty name", QString(""), payerIban, std::nullopt},
        {"name outside the set", QStringLiteral("\u2013\u2013"), payerIban, std::nullopt},
        {"no IBAN", QStringLiteral("Max"), QString(), std::nullopt},
        {"short BIC", QStringLiteral("Max"), payerIban, QStringLiteral("DEUT")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded = {};
        // Cleared for each row, so that the value written by the row before cannot satisfy the
        // check below.
        QBUserDefaults::standard()->setObject(Value(), QStringLiteral("LastSetting"));
        setPayer(c.payerName, c.payerIban, c.bic);
        savePath = filePath(QStringLiteral("payer.xml"));
        pay(makeDebit("10.00", QStringLiteral("EUR"), creditorIban), QStringLiteral("Beleg"));
        EXPECT_EQ(recorded.alerts, QStringList{QStringLiteral("SEPA Setup")});
        EXPECT_EQ(recorded.informative,
                  QStringList{QStringLiteral("Debitor name and IBAN are required settings for SEPA support.")});
        EXPECT_EQ(QBUserDefaults::standard()->stringForKey(QStringLiteral("LastSetting")), QStringLiteral("QBSettingsBanking"));
        EXPECT_EQ(recorded.settingsShown, 1);
        EXPECT_FALSE(fileMade());
        // The payer is checked before the save panel opens, so no name was ever proposed. The list
        // is not reset between rows and covers all of them so far.
        EXPECT_TRUE(proposedNames.isEmpty());
    }
}

TEST_F(SepaTest, NoFileWithoutIbanOrAmount)
{
    struct Case {
        const char* name;
        const char* gross;
        QString iban;
        QString alert;
    };
    // The amount is judged as it would be written, with two decimals: 0.004 would become 0.00 and
    // is refused like a zero or an unset gross.
    const std::vector<Case> cases{
        {"no IBAN", "10.00", QString(), QStringLiteral("IBAN is missing")},
        {"no gross", nullptr, creditorIban, QStringLiteral("Amount is missing")},
        {"zero gross", "0", creditorIban, QStringLiteral("Amount is missing")},
        {"half a cent", "0.004", creditorIban, QStringLiteral("Amount is missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded = {};
        savePath = filePath(QString::fromLatin1(c.name) + QStringLiteral(".xml"));
        pay(makeDebit(c.gross, QStringLiteral("EUR"), c.iban), QStringLiteral("Beleg"));
        EXPECT_EQ(recorded.alerts, QStringList{c.alert});
        EXPECT_FALSE(fileMade());
        // The payer from SetUp is complete, so the fault lies with the document and the settings
        // window must stay closed.
        EXPECT_EQ(recorded.settingsShown, 0);
    }
}

TEST_F(SepaTest, ThePanelDecidesWhereTheFileGoes)
{
    // The contact's IBAN serves when the document has none.
    DocumentEntity* doc = makeDebit("10.00");
    doc->setSender(makeSender(QStringLiteral("Bäckerei"), creditorIban));
    moc->processPendingChanges();

    // Cancelling is not an error: the panel was asked, but there is neither an alert nor a file.
    savePath = std::nullopt;  // cancelled
    pay(doc, QStringLiteral("Beleg"));
    EXPECT_EQ(proposedNames, QStringList{QStringLiteral("sepa.xml")});
    EXPECT_TRUE(recorded.alerts.isEmpty());
    // Looks through the whole temporary folder, since without savePath there is no single name to
    // check.
    EXPECT_TRUE(QDir(filePath(QString())).entryList(QDir::Files).isEmpty());

    // A target that cannot be written says so.
    ASSERT_TRUE(testsupport::writeFile(filePath(QStringLiteral("plain")), "x"));
    // "plain" is an ordinary file, so nothing can be created beneath it. That makes the write fail
    // without relying on access rights.
    savePath = filePath(QStringLiteral("plain/sepa.xml"));
    pay(doc, QStringLiteral("Beleg"));
    EXPECT_EQ(recorded.alerts, QStringList{QStringLiteral("The SEPA file could not be saved.")});
    // The explanation must be there, but its wording is left open.
    ASSERT_EQ(recorded.informative.size(), 1);
    EXPECT_FALSE(recorded.informative.first().isEmpty());

    // Drops the alert of the failed attempt. The same document is paid once more, so neither
    // cancelling nor a failed write may block a later payment.
    recorded = {};
    savePath = filePath(QStringLiteral("good.xml"));
    pay(doc, QStringLiteral("Beleg"));
    EXPECT_TRUE(fileMade());
    EXPECT_TRUE(recorded.alerts.isEmpty());
}
