/*
 * Exercises the bank pane from the choice of payment method to the finished payment: a SEPA file,
 * a QR code or a URL handed to a banking application. The fixture points the XDG data folders at a
 * temporary directory, where tests install fake applications as desktop entries whose scripts
 * record what they were started with. The list of applications is kept once it has been made, so
 * entries must be written before it is first asked for, or the list must be reset afterwards.
 * Other tests cover the URL builders, the IBAN placeholder, the log contents and the banking
 * settings.
 */
#include "PaymentFixture.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Strings.h"
#include "support/LogRecorder.h"
#include "ui/inspector/QBIBANTextField.h"
#include "ui/inspector/QBSettingsBanking.h"
#include "ui/kit/QBClassRegistry.h"

#include <QFile>
#include <QMenu>

using namespace paymenttest;

namespace {

const QString creditorIban = QStringLiteral("DE89370400440532013000");

}  // namespace

// A library and test application folders of its own, so no installed program counts.
class BankPaneTest : public PaymentTest {
protected:
    // The order matters: the folders are redirected first and the application list is reset after
    // that, so the next query looks into the test's folders and not at a list made earlier.
    void SetUp() override
    {
        PaymentTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be checked
        // here before going on.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_xdg.isValid());
        m_oldHome = qgetenv("XDG_DATA_HOME");
        m_oldDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", m_xdg.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_DATA_DIRS", m_xdg.filePath(QStringLiteral("system")).toUtf8());
        QBInfoBank::resetSupportedBankingApps();
        setPayer(QStringLiteral("Max Müller"), QStringLiteral("DE02120300000000202051"), std::nullopt);
    }

    // Dropping the list keeps this test's fake applications from being offered in a later test of
    // the same process.
    void TearDown() override
    {
        QBInfoBank::resetSupportedBankingApps();
        qputenv("XDG_DATA_HOME", m_oldHome);
        qputenv("XDG_DATA_DIRS", m_oldDirs);
        PaymentTest::TearDown();
    }

    // An entry whose program writes its argument count and arguments to `record`.
    QString installApp(const QString& id, const QString& name, const QString& record)
    {
        const QString script = m_xdg.filePath(id + QStringLiteral(".sh"));
        // The script writes to a temporary name and then renames it, so a test waiting for the
        // record file never reads it half written. Started with one argument, it records the line
        // "1" followed by the argument.
        testsupport::writeFile(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"%1.tmp\" && mv \"%1.tmp\" \"%1\"\n")
                                           .arg(record).toUtf8());
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString entry = m_xdg.filePath(QStringLiteral("home/applications/") + id + QStringLiteral(".desktop"));
        // QString::arg() fills in %1 to %3 and leaves %u alone, which is the desktop entry's own
        // placeholder for the URL. The icon path does not exist, so an entry has to count even
        // without a loadable icon.
        testsupport::writeFile(entry, QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nIcon=%2\nExec=%3 %u\n")
                                          .arg(name, QStringLiteral("/nonexistent/icon.png"), script).toUtf8());
        return entry;
    }

    QStringList menuTitles(QBInfoBank* bank) const
    {
        QStringList out;
        for (QAction* item : bank->menu()->actions())
            out << item->text();
        return out;
    }

    QString record(const QString& name) const { return m_xdg.filePath(name); }

private:
    // Holds the scripts, the desktop entries and the record files, and removes them along with the
    // fixture.
    QTemporaryDir m_xdg;
    QByteArray m_oldHome;
    QByteArray m_oldDirs;
};

// The stored method starts out empty; showing the document has to replace it with the first one in
// the menu, here "sepa".
TEST_F(BankPaneTest, WithoutApplicationsTheMenuOffersSepa)
{
    setMethod(QString());
    show(makeDebit("10.00"));
    QBInfoBank* bank = pane<QBInfoBank>();
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(menuTitles(bank), (QStringList{QStringLiteral("SEPA"), QStringLiteral("SEPA QR Code")}));
    EXPECT_EQ(storedMethod(), QStringLiteral("sepa"));
    EXPECT_TRUE(bank->hasMenu());
    EXPECT_FALSE(bank->dropdownView()->isHidden());
    // A null QIcon has the cache key 0, so this only asks that the button has some icon.
    EXPECT_EQ(bank->button()->icon().cacheKey() != 0, true);

    // Choosing the code stores it and shows the code at once.
    QAction* qr = bank->menu()->actions().at(1);
    qr->trigger();
    spin();
    EXPECT_EQ(storedMethod(), QStringLiteral("sepa_qr"));
    EXPECT_TRUE(bank->popover()->isShown());
    bank->popover()->close();
}

// The application is installed before anything asks for the list, so it is found without a reset.
// It then heads the menu and becomes the stored method in place of the empty one.
TEST_F(BankPaneTest, AnInstalledBankingAppComesFirst)
{
    installApp(QBInfoBank::moneyMoneyId, QStringLiteral("MoneyMoney"), record(QStringLiteral("mm.txt")));
    setMethod(QString());
    // The IBAN is given in lower case with blanks, while the URL expected below is built from the
    // compact form, so the pane must clean it before paying.
    DocumentEntity* doc = makeDebit("1234.50", QStringLiteral("EUR"), QStringLiteral("de89 3704 0044 0532 0130 00"));
    doc->setSender(makeSender(QStringLiteral("Bäcker & Co")));
    moc->processPendingChanges();
    show(doc);
    QBInfoBank* bank = pane<QBInfoBank>();
    EXPECT_EQ(QBInfoBank::supportedBankingApps(), QStringList{QBInfoBank::moneyMoneyId});
    EXPECT_EQ(menuTitles(bank),
              (QStringList{QStringLiteral("MoneyMoney"), QStringLiteral("SEPA"), QStringLiteral("SEPA QR Code")}));
    EXPECT_EQ(storedMethod(), QBInfoBank::moneyMoneyId);

    // Paying hands the URL to the application as one argument.
    bank->paymentWithReason(QStringLiteral("Rechnung 4711"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFile::exists(record(QStringLiteral("mm.txt"))); },
                                       std::chrono::seconds(20)));
    const QStringList lines = QString::fromUtf8(testsupport::readFile(record(QStringLiteral("mm.txt")))).split(QLatin1Char('\n'));
    // The record reads "1", a line break, the URL and another line break. Splitting it gives three
    // parts, the last one empty; the first two are needed here.
    ASSERT_GE(lines.size(), 2);
    // A URL broken up on its way to the program, for instance at the "&" between its parameters,
    // would not arrive as exactly one argument.
    EXPECT_EQ(lines[0], QStringLiteral("1"));
    EXPECT_EQ(lines[1], QBInfoBank::bankUrl(QStringLiteral("Bäcker & Co"), creditorIban,
                                            DocumentEntityAmounts::grossString(doc), QStringLiteral("Rechnung 4711")));
}

// Covers a stored method whose application has gone. The menu must check the entries again instead
// of trusting the kept list, and the stored method must fall back to the first item that is really
// offered.
TEST_F(BankPaneTest, ARemovedApplicationGivesWayToTheFirstMethod)
{
    const QString entry = installApp(QBInfoBank::iFinanceId, QStringLiteral("iFinance 4"), record(QStringLiteral("if.txt")));
    // This query also makes the list that the rest of the test depends on, so it has to come
    // before the entry is removed.
    EXPECT_EQ(QBInfoBank::supportedBankingApps(), QStringList{QBInfoBank::iFinanceId});
    setMethod(QBInfoBank::iFinanceId);
    // Removed after the list was made: the list still names it, the menu does not.
    QFile::remove(entry);
    show(makeDebit("10.00"));
    QBInfoBank* bank = pane<QBInfoBank>();
    EXPECT_EQ(menuTitles(bank), (QStringList{QStringLiteral("SEPA"), QStringLiteral("SEPA QR Code")}));
    // The first method offered, not the vanished one the list still names.
    EXPECT_EQ(storedMethod(), QBInfoBank::sepaMethod);

    installApp(QBInfoBank::moneyMoneyId, QStringLiteral("MoneyMoney"), record(QStringLiteral("mm.txt")));
    // Without the reset the list would still hold only the removed application and the new one
    // would not be offered. With it, the fallback is the installed application, as that comes
    // before SEPA.
    QBInfoBank::resetSupportedBankingApps();
    setMethod(QBInfoBank::iFinanceId);
    show(makeDebit("10.00"));
    EXPECT_EQ(storedMethod(), QBInfoBank::moneyMoneyId);
}

// Each entry fails for one reason: the first is marked Hidden although its program "true" exists,
// the second names a TryExec program that is not there.
TEST_F(BankPaneTest, DesktopEntriesThatDoNotCount)
{
    const QString home = record(QStringLiteral("home/applications/"));
    testsupport::writeFile(home + QBInfoBank::moneyMoneyId + QStringLiteral(".desktop"),
                           "[Desktop Entry]\nType=Application\nName=MM\nExec=true %u\nHidden=true\n");
    testsupport::writeFile(home + QBInfoBank::iFinanceId + QStringLiteral(".desktop"),
                           "[Desktop Entry]\nType=Application\nName=IF\nExec=x %u\nTryExec=/nonexistent/ifinance\n");
    EXPECT_TRUE(QBInfoBank::supportedBankingApps().isEmpty());
}

TEST_F(BankPaneTest, UrlBuilders)
{
    struct IFinanceCase {
        const char* name;
        QString creditor;
        QString iban;
        std::optional<Decimal> gross;
        std::optional<QString> reason;
        QMap<QString, QString> query;
    };
    // The expected queries are compared as a whole, so a key too many fails as well. The IBAN is
    // compacted ("de89 3704" becomes "DE893704") and a line break in the reason becomes a blank. A
    // missing or empty reason leaves the key out, while a missing gross amount keeps its key with
    // an empty value.
    const std::vector<IFinanceCase> iFinance{
        {"full", "Bäcker & Co", "de89 3704", dec("1234.5"), "Zeile 1\nZeile 2",
         {{"creditorname", "Bäcker & Co"}, {"iban", "DE893704"}, {"amount", "1234.5"}, {"remittancetext", "Zeile 1 Zeile 2"}}},
        {"no reason", "", "", dec("10"), std::nullopt, {{"creditorname", ""}, {"iban", ""}, {"amount", "10"}}},
        {"no gross", "A", "DE89", std::nullopt, QString(""), {{"creditorname", "A"}, {"iban", "DE89"}, {"amount", ""}}},
    };
    for (const IFinanceCase& c : iFinance) {
        SCOPED_TRACE(c.name);
        const QString url = QBInfoBank::iFinanceUrl(c.creditor, c.iban, c.gross, c.reason);
        EXPECT_TRUE(url.startsWith(QLatin1String("ifinance://transfer?")));
        EXPECT_EQ(parseQuery(QUrl(url)), c.query);
    }

    // Seventy characters, with the letter changing after 35, so the expected lines show exactly
    // where the reason is cut: 35 times "a", 35 times "b", then two empty lines.
    const QString reason70 = QString(35, QLatin1Char('a')) + QString(35, QLatin1Char('b'));
    struct BankCase {
        const char* name;
        QString sender;
        QString gross;
        std::optional<QString> reason;
        QStringList lines;
    };
    const std::vector<BankCase> bank{
        {"two lines", "Bäcker", "1.234,50", reason70, {QString(35, QLatin1Char('a')), QString(35, QLatin1Char('b')), "", ""}},
        {"no reason", "", "", std::nullopt, {"", "", "", ""}},
    };
    for (const BankCase& c : bank) {
        SCOPED_TRACE(c.name);
        const QString url = QBInfoBank::bankUrl(c.sender, QStringLiteral("DE89 3704"), c.gross, c.reason);
        EXPECT_TRUE(url.startsWith(QLatin1String("bank://singlepayment?")));
        const QMap<QString, QString> query = parseQuery(QUrl(url));
        EXPECT_EQ(query.value(QStringLiteral("name")), c.sender);
        EXPECT_EQ(query.value(QStringLiteral("iban")), QStringLiteral("DE893704"));
        // The two builders differ here: an empty amount is sent as "0" in this URL but stays empty
        // in the other one.
        EXPECT_EQ(query.value(QStringLiteral("amount")), c.gross.isEmpty() ? QStringLiteral("0") : c.gross);
        for (int i = 0; i < 4; ++i) {
            // value() returns an empty string for an absent key too, so contains() is needed to
            // prove that unused reason lines are still sent.
            ASSERT_TRUE(query.contains(QStringLiteral("reason%1").arg(i + 1)));
            EXPECT_EQ(query.value(QStringLiteral("reason%1").arg(i + 1)), c.lines[i]);
        }
        // Name, IBAN, amount and four reason lines make seven, so no further parameter may slip
        // in.
        EXPECT_EQ(query.size(), 7);
    }
}

// The document has no IBAN of its own. The contact's IBAN then appears as placeholder and is also
// what iban() returns; for a document without a contact, the placeholder is plain text and must
// not be taken for an IBAN.
TEST_F(BankPaneTest, IbanPlaceholderFollowsTheContact)
{
    DocumentEntity* doc = makeDebit("10.00");
    doc->setSender(makeSender(QStringLiteral("Bäcker"), creditorIban));
    moc->processPendingChanges();
    show(doc);
    QBInfoBank* bank = pane<QBInfoBank>();
    EXPECT_EQ(bank->ibanField()->placeholderText(), creditorIban);
    EXPECT_EQ(bank->iban(), creditorIban);
    show(makeDebit("10.00"));
    bank = pane<QBInfoBank>();
    EXPECT_EQ(bank->ibanField()->placeholderText(), QStringLiteral("IBAN"));
    EXPECT_FALSE(bank->iban().has_value());
}

// The text sent with the notification is used as the payment reason and wins over the document's
// title. The en dash in it is written to the file as a blank.
TEST_F(BankPaneTest, ThePdfViewsRequestPaysWithItsReason)
{
    setMethod(QBInfoBank::sepaMethod);
    DocumentEntity* doc = makeDebit("10.00", QStringLiteral("EUR"), creditorIban);
    doc->setTitle(QStringLiteral("Template title"));
    moc->processPendingChanges();
    show(doc);
    savePath = filePath(QStringLiteral("request.xml"));
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldPerformPayment"), nullptr,
                                             {{Notification::objectValueKey, QStringLiteral("Selected\u2013text")}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFile::exists(*savePath); }));
    EXPECT_EQ(xpathText(*savePath, QStringLiteral("RmtInf/Ustrd")), QStringLiteral("Selected text"));

    // A pane without a document does not answer.
    show(nullptr);
    // With the earlier file gone, a file at this path could only come from a second payment.
    QFile::remove(*savePath);
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldPerformPayment"), nullptr,
                                             {{Notification::objectValueKey, QStringLiteral("Again")}});
    // Something that must not happen cannot be waited for, so the event loop runs for a fixed time
    // instead.
    spin(50);
    EXPECT_FALSE(QFile::exists(*savePath));
    EXPECT_TRUE(proposedNames.size() == 1);
}

// Pays once by each route, file, QR code and application, and then searches everything logged on
// the way. Each route has to be seen to finish before the log is read, or a route that never ran
// would look free of details.
TEST_F(BankPaneTest, LogsCarryNoPaymentDetails)
{
    const QString payer = QStringLiteral("DE02120300000000202051");
    DocumentEntity* doc = makeDebit("987.65", QStringLiteral("EUR"), creditorIban);
    doc->setTitle(QStringLiteral("Geheimer Zweck"));
    doc->setSender(makeSender(QStringLiteral("Empfänger")));
    moc->processPendingChanges();
    installApp(QBInfoBank::moneyMoneyId, QStringLiteral("MoneyMoney"), record(QStringLiteral("mm.txt")));
    // Created after the documents and before the first show(), so both the display and the
    // payments are recorded.
    LogRecorder log;
    savePath = filePath(QStringLiteral("log.xml"));
    setMethod(QBInfoBank::sepaMethod);
    show(doc);
    pane<QBInfoBank>()->doPayment();
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFile::exists(*savePath); }));
    setMethod(QBInfoBank::sepaQrMethod);
    pane<QBInfoBank>()->doPayment();
    ASSERT_FALSE(pane<QBInfoBank>()->image().isNull());
    setMethod(QBInfoBank::moneyMoneyId);
    pane<QBInfoBank>()->doPayment();
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFile::exists(record(QStringLiteral("mm.txt"))); },
                                       std::chrono::seconds(20)));
    QStringList logged;
    for (VelLogLevel level : {VelLogLevel::Error, VelLogLevel::Warning, VelLogLevel::Info})
        logged << log.messages(level);
    // An empty log would pass the search below without proving anything.
    EXPECT_FALSE(logged.isEmpty());
    for (const QString& message : logged) {
        // Some entries are fragments on purpose: "987" is found with a decimal point or a comma
        // after it, and "Empf" is found however the umlaut that follows was written.
        for (const QString& secret : {creditorIban, payer, QStringLiteral("987"), QStringLiteral("Geheimer"),
                                      QStringLiteral("Empf"), QStringLiteral("Zweck")})
            EXPECT_FALSE(message.contains(secret)) << message.toStdString();
    }
    // The content may go to the debug level.
    EXPECT_TRUE(log.messages(VelLogLevel::Debug).join(QString()).contains(creditorIban));
}

TEST_F(BankPaneTest, TheBankingSettingsEditTheLibrarySettings)
{
    const std::unique_ptr<QBViewController> registered(QBClassRegistry::create(QStringLiteral("QBSettingsBanking")));
    EXPECT_NE(qobject_cast<QBSettingsBanking*>(registered.get()), nullptr);
    setPayer(QStringLiteral("Erika"), QString(), std::nullopt);
    auto* banking = QBViewController::create<QBSettingsBanking>();
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->addWidget(banking->view());
    host.show();
    host.activateWindow();
    // Focus and key input reach the fields only in an active window, and the edits below end
    // through them.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    auto* name = qobject_cast<QLineEdit*>(banking->nameField());
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Erika"));

    // A wrong IBAN stays in the field and out of the settings; a right one is stored cleaned.
    banking->ibanField()->setFocus();
    spin();
    // Differs from the accepted number only in its check digits, 88 instead of 89, so the refusal
    // comes from the check and not from length or characters.
    inspectortest::typeText(banking->ibanField(), QStringLiteral("DE88370400440532013000"));
    QTest::keyClick(banking->ibanField(), Qt::Key_Return);
    spin();
    EXPECT_TRUE(settings()->objectForKeyedSubscript(QStringLiteral("SepaDebitorIBAN")).isNull());
    banking->ibanField()->selectAll();
    inspectortest::typeText(banking->ibanField(), QStringLiteral("de89 3704 0044 0532 0130 00"));
    QTest::keyClick(banking->ibanField(), Qt::Key_Return);
    spin();
    EXPECT_EQ(settings()->objectForKeyedSubscript(QStringLiteral("SepaDebitorIBAN")).stringValue(), creditorIban);

    name->setFocus();
    name->selectAll();
    inspectortest::typeText(name, QStringLiteral("Erika Müller"));
    QTest::keyClick(name, Qt::Key_Return);
    spin();
    EXPECT_EQ(settings()->objectForKeyedSubscript(QStringLiteral("SepaDebitorName")).stringValue(), QStringLiteral("Erika Müller"));
    host.hide();
    // The controller was created without an owner and is released here, while the host window on
    // the stack still exists.
    delete banking;
}
