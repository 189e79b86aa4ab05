// The German VAT hand-off: the figures and periods of the file, the disclaimer once a run, the
// homepage offer without a tax program, documents in other currencies, and failures shown.
#include "model/QBWebLink.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/QBUserDefaults.h"
#include "ui/kit/QBAlert.h"
#include "ui/window/QBDashboardViewController.h"
#include "ui/window/QBVATHandOff.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The parsed value is dereferenced without a check, so the text must be a valid number with a
// decimal point.
Decimal dec(const char* text)
{
    return *Decimal::parse(QString::fromLatin1(text));
}

// Noon keeps the calendar day well away from midnight, where a small shift of the clock would
// change the date and with it the period.
QDateTime day(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(12, 0));
}

// A receipt in euros; `rates` are (percent, amount) pairs of its tax values.
QBDashboardDocument receipt(bool credit, const QDateTime& date, const char* net = nullptr, const char* tax = nullptr,
                            QList<std::pair<int, const char*>> rates = {})
{
    QBDashboardDocument d;
    d.credit = credit;
    d.date = date;
    d.currencyCode = QStringLiteral("EUR");
    d.inDefaultCurrency = true;
    d.rate = Decimal(1);
    // Without a net or tax text both the plain and the normalized amount stay unset, which is how
    // a receipt with an unknown amount looks. With one they are equal, because the rate is 1.
    if (net)
        d.net = d.netNormalized = dec(net);
    if (tax)
        d.tax = d.taxNormalized = dec(tax);
    for (const auto& [percent, amount] : rates)
        d.taxValues.append({Decimal(percent), dec(amount)});
    return d;
}

Value::Dictionary declaration(const Value::Dictionary& handOff)
{
    return handOff.value("UStVA").dictionaryValue();
}

// Passing false makes the document dates decide the period. A refused hand-off gives an empty
// dictionary besides the failed check, so the error result is not read as a value and the caller's
// comparison fails too.
Value::Dictionary figures(const QList<QBDashboardDocument>& documents)
{
    const Result<Value::Dictionary> handOff = QBVATHandOff::handOffForDocuments(documents, false);
    EXPECT_TRUE(handOff.ok());
    return handOff.ok() ? declaration(handOff.value()).value("Kennziffern").dictionaryValue() : Value::Dictionary();
}

TEST(VATHandOff, PeriodIsTheMonthTheQuarterOrNothing)
{
    struct Case {
        QDateTime first;
        QDateTime last;
        const char* period;
        const char* year;
    };
    // One month gives its number, and a range within one quarter gives 41 to 44, even if it does
    // not fill the quarter, as January and February show. February to April crosses a quarter and
    // gives an empty text. So do the ranges over two years; March 2023 to March 2024 must not pass
    // for month 3. The year is that of the last date.
    const Case cases[] = {
        {day(2024, 3, 3), day(2024, 3, 28), "3", "2024"},
        {day(2024, 7, 1), day(2024, 9, 30), "43", "2024"},
        {day(2024, 10, 1), day(2024, 12, 31), "44", "2024"},
        {day(2024, 1, 1), day(2024, 2, 29), "41", "2024"},
        {day(2024, 2, 1), day(2024, 4, 30), "", "2024"},
        {day(2023, 12, 1), day(2024, 1, 31), "", "2024"},
        {day(2023, 3, 1), day(2024, 3, 1), "", "2024"},
    };
    for (const Case& c : cases) {
        // The later document is put first, so the period cannot depend on the list being in date
        // order.
        const auto handOff = QBVATHandOff::handOffForDocuments({receipt(false, c.last), receipt(true, c.first)}, false);
        ASSERT_TRUE(handOff.ok());
        EXPECT_EQ(handOff.value().value("Ersteller").stringValue(), "Billvane");
        const Value::Dictionary ustva = declaration(handOff.value());
        // The fallback "x" separates a period that is present but empty from one that is absent.
        EXPECT_EQ(ustva.value("Voranmeldungszeitraum").stringValue("x"), QString(c.period)) << c.first.toString().toStdString();
        EXPECT_EQ(ustva.value("Veranlagungsjahr").stringValue(), c.year);
        // The type is checked before the value, since the flag has to be a real boolean that is
        // false, not an entry left out.
        EXPECT_TRUE(ustva.value("Berichtigung").isBool());
        EXPECT_FALSE(ustva.value("Berichtigung").boolValue(true));
    }
}

TEST(VATHandOff, PaymentDatesDecideThePeriodWhenTheyAreSignificant)
{
    // The receipt is dated 30 March and paid on 2 April, so the two dates fall in different months
    // and the flag alone decides between period 3 and 4.
    QBDashboardDocument paidLater = receipt(true, day(2024, 3, 30));
    paidLater.paymentDate = day(2024, 4, 2);
    const auto byDate = QBVATHandOff::handOffForDocuments({paidLater}, false);
    const auto byPayment = QBVATHandOff::handOffForDocuments({paidLater}, true);
    EXPECT_EQ(declaration(byDate.value()).value("Voranmeldungszeitraum").stringValue(), "3");
    EXPECT_EQ(declaration(byPayment.value()).value("Voranmeldungszeitraum").stringValue(), "4");
}

TEST(VATHandOff, FiguresPerRateRestAndInputTax)
{
    struct Case {
        const char* name;
        QList<QBDashboardDocument> documents;
        Value::Dictionary expected;
    };
    const QDateTime may = day(2024, 5, 10);
    // A figure for a rate is the sum of its tax divided by the rate and rounded down: (100 + 90) /
    // 0.19 = 1000. In the second case 19.99 / 0.19 is about 105.2105 and gives 105, and 105.21
    // less 105 leaves a rest that rounds to 0. The unrounded quotient would leave a rest just
    // below zero, hence -1. In the third, 7 / 0.07 and 19 / 0.19 are 100 each, leaving 300 - 200 =
    // 100 net and 37 - 26 = 11 tax.
    const Case cases[] = {
        {"190.00 at 19 % is a net of 1000",
         {receipt(true, may, "1000", "190", {{19, "100"}, {19, "90"}})},
         {{"81", "1000"}, {"35", "0"}, {"36", "0,00"}, {"66", "0,00"}}},
        {"19.99 at 19 % rounds its net down to 105",
         {receipt(true, may, "105.21", "19.99", {{19, "19.99"}})},
         {{"81", "105"}, {"35", "0"}, {"36", "0,00"}, {"66", "0,00"}}},
        {"7 % and other rates, input tax from debits",
         {receipt(true, may, "300", "37", {{7, "7"}, {19, "19"}}), receipt(false, may, "50", "9.5"),
          receipt(false, may, "10", nullptr)},
         {{"81", "100"}, {"86", "100"}, {"35", "100"}, {"36", "11,00"}, {"66", "9,50"}}},
        // The rest of the nets is rounded down, towards negative infinity: -0.5 gives -1.
        {"a negative rest of the nets rounds down",
         {receipt(true, may, "100.5", "19.19", {{19, "19.19"}})},
         {{"81", "101"}, {"35", "-1"}, {"36", "0,00"}, {"66", "0,00"}}},
        {"without credit documents only the input tax",
         {receipt(false, may, "100", "19", {{19, "19"}})},
         {{"66", "19,00"}}},
        {"debits without tax still give 66",
         {receipt(false, may, "100", nullptr)},
         {{"66", "0,00"}}},
    };
    for (const Case& c : cases) {
        const Value::Dictionary got = figures(c.documents);
        // The whole dictionary is compared, so a superfluous entry fails as well: 86 belongs there
        // with a 7 % value, and without credit documents 66 stands alone.
        EXPECT_EQ(got, c.expected) << c.name;
        // Even whole numbers and zeros are handed over as text, not as numbers.
        for (const Value& v : got)
            EXPECT_TRUE(v.isString()) << c.name;
    }
}

TEST(VATHandOff, OtherCurrenciesCountAtTheirOwnRateAndAMissingRateStops)
{
    // 100 USD net with 19 USD tax at 0.9: 90 EUR net, 17.10 EUR tax.
    QBDashboardDocument dollars = receipt(true, day(2024, 5, 1), nullptr, nullptr, {{19, "19"}});
    dollars.currencyCode = QStringLiteral("USD");
    dollars.inDefaultCurrency = false;
    // The tax values have no normalized counterpart and must be converted with this rate: 19 * 0.9
    // = 17.1, and 17.1 / 0.19 = 90. That equals the normalized net, so nothing is left for 35 and
    // 36. Unconverted, 19 would give 100.
    dollars.rate = dec("0.9");
    dollars.net = dec("100");
    dollars.netNormalized = dec("90");
    dollars.tax = dec("19");
    dollars.taxNormalized = dec("17.1");
    EXPECT_EQ(figures({dollars}),
              (Value::Dictionary{{"81", "90"}, {"35", "0"}, {"36", "0,00"}, {"66", "0,00"}}));

    QBDashboardDocument yen = dollars;
    yen.currencyCode = QStringLiteral("JPY");
    // A currency without a known rate has no normalized amounts either, so all three are cleared
    // together.
    yen.rate.reset();
    yen.netNormalized.reset();
    yen.taxNormalized.reset();
    QBDashboardDocument plain = yen;
    plain.receipt = false;  // a plain document has no amounts and needs no rate
    // The message starts with the number of documents that lack a rate. The yen receipt is passed
    // twice and counts twice; the dollars have a rate and the plain document needs none, which
    // makes 2.
    const auto refused = QBVATHandOff::handOffForDocuments({dollars, yen, yen, plain}, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message.startsWith(u"2 ")) << refused.error().message.toStdString();
}

TEST(VATHandOff, TheButtonShowsWithATaxProgramOrInGermany)
{
    struct Case {
        bool installed;
        const char* locale;
        bool visible;
    };
    // Either condition is enough. The Austrian case shows that the country counts and not the
    // language.
    for (const Case& c : {Case{false, "de_DE", true}, Case{false, "en_US", false}, Case{true, "en_US", true},
                          Case{false, "de_AT", false}}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        // The lookup refers to the loop's own case, so it is replaced in the next pass and removed
        // after the loop.
        QBVATHandOff::setInstalledLookup([&c] { return c.installed; });
        EXPECT_EQ(QBDashboardViewController::taxButtonVisible(), c.visible) << c.locale;
    }
    // Lookup and default locale are shared by the whole process and would otherwise carry over
    // into the tests that follow.
    QBVATHandOff::setInstalledLookup({});
    QLocale::setDefault(QLocale::system());
}

TEST(VATHandOff, ATaxProgramIsADesktopEntryOtherThanOursForTheType)
{
    QTemporaryDir root;
    // These variables steer where desktop entries and their associations are searched. Pointing
    // them into the temporary folder keeps the programs installed on the machine out of the
    // result.
    const char* variables[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"};
    QList<QByteArray> before;
    for (const char* v : variables)
        before.append(qgetenv(v));
    qputenv("XDG_DATA_HOME", root.filePath("home").toUtf8());
    qputenv("XDG_DATA_DIRS", root.filePath("system").toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
    qputenv("XDG_CONFIG_DIRS", root.filePath("etc").toUtf8());
    qunsetenv("XDG_CURRENT_DESKTOP");
    // Writes a minimal desktop entry into the user's applications folder. The file is closed when
    // the lambda returns, so its content is on disk before the next search.
    const auto entry = [&](const QString& id, const QString& types) {
        QDir().mkpath(root.filePath("home/applications"));
        QFile file(root.filePath("home/applications/" + id + ".desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("[Desktop Entry]\nType=Application\nName=" + id + "\nExec=/bin/true %f\nMimeType=" + types + "\n").toUtf8());
    };
    // Ours declares the type but imports nothing.
    entry(QBVATHandOff::ownDesktopEntry, "application/x-steuerimport;application/pdf;");
    entry("org.example.Viewer", "application/pdf;");
    // At this point one entry has the type but is our own, and the other is foreign but handles
    // PDF files. Neither may count as a tax program.
    EXPECT_FALSE(QBVATHandOff::isSteuererklaerungInstalled());
    entry("org.example.Tax", "application/x-steuerimport;");
    EXPECT_TRUE(QBVATHandOff::isSteuererklaerungInstalled());
    for (int i = 0; i < int(std::size(variables)); ++i) {
        // qgetenv() gives a null array for a variable that was not set, which is different from an
        // empty one. Such a variable is removed again instead of being set to an empty text.
        if (before.at(i).isNull())
            qunsetenv(variables[i]);
        else
            qputenv(variables[i], before.at(i));
    }
}

TEST(VATHandOff, AmountsWithADecimalComma)
{
    // There are two decimals and no separator for the thousands. A missing amount and one that is
    // not a number both become zero.
    EXPECT_EQ(QBVATHandOff::formatDecimalNumber(dec("1234.56")), "1234,56");
    EXPECT_EQ(QBVATHandOff::formatDecimalNumber(dec("-0.5")), "-0,50");
    EXPECT_EQ(QBVATHandOff::formatDecimalNumber(std::nullopt), "0,00");
    EXPECT_EQ(QBVATHandOff::formatDecimalNumber(Decimal::notANumber()), "0,00");
}

// The hand-off as the dashboard's button runs it, with alerts answered by a script.
class VATHandOffRun : public ::testing::Test {
protected:
    // Everything the hand-off reaches outside itself is replaced: private folder, user defaults,
    // program search, file and link openers, and alerts. The lambdas hold this fixture's address,
    // so TearDown() has to remove them before the fixture goes away.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        previousRoot = privateFolderRoot();
        setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
        defaults = std::make_shared<QBUserDefaults>(root.filePath(QStringLiteral("defaults.plist")));
        QBUserDefaults::setStandard(defaults);
        // The flag belongs to the process, not to the defaults, and would otherwise keep its value
        // from an earlier test.
        QBVATHandOff::setDisclaimerAcceptedInThisRun(false);
        QBVATHandOff::setInstalledLookup([this] { return installed; });
        QBVATHandOff::setFileOpener([this](const QString& path) {
            opened.append(path);
            return openWorks;
        });
        QBWebLink::setOpener([this](const QUrl& url) {
            links.append(url);
            return true;
        });
        QBAlert::setResponder([this](const QBAlert& alert) {
            alerts.append(alert);
            // The alert carries a function that makes the view, not the view itself. No dialog is
            // there to adopt the widget, so it is owned and destroyed here, and the result of the
            // checks is kept for the test.
            if (alert.accessoryView) {
                std::unique_ptr<QWidget> accessory(alert.accessoryView());
                auto* text = qobject_cast<QPlainTextEdit*>(accessory.get());
                accessoryOk = text && text->isReadOnly() && text->minimumSize() == QSize(400, 140) &&
                              text->lineWrapMode() == QPlainTextEdit::WidgetWidth &&
                              text->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                              text->toPlainText() == QBVATHandOff::disclaimerText();
            }
            // Scripted answers are used up in order; once the list is empty, the first button is
            // pressed. A test without answers therefore accepts the disclaimer and says OK to the
            // homepage.
            return answers.isEmpty() ? int(QBAlert::firstButtonReturn) : answers.takeFirst();
        });
    }
    void TearDown() override
    {
        QBAlert::setResponder({});
        QBWebLink::setOpener({});
        QBVATHandOff::setFileOpener({});
        QBVATHandOff::setInstalledLookup({});
        QBVATHandOff::setDisclaimerAcceptedInThisRun(false);
        QBUserDefaults::setStandard(nullptr);
        setPrivateFolderRoot(previousRoot);
    }

    // doTax() reports through a callback, so the event loop is turned until the outcome arrives.
    // If it does not come within ten seconds, the check fails and Failed is returned. The callback
    // writes to a local variable, so it must not come after this method has returned.
    QBVATHandOff::Outcome run(const QList<QBDashboardDocument>& documents)
    {
        std::optional<QBVATHandOff::Outcome> outcome;
        QBVATHandOff::doTax(
            nullptr,
            [documents](QBVATHandOff::FiguresCompletion done) { done(QBVATHandOff::handOffForDocuments(documents, false)); },
            [&outcome](QBVATHandOff::Outcome o) { outcome = o; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return outcome.has_value(); }, std::chrono::seconds(10)));
        return outcome.value_or(QBVATHandOff::Outcome::Failed);
    }
    // The disclaimer is recognised by its accessory view, which the homepage offer does not have.
    int disclaimersShown() const
    {
        return int(std::count_if(alerts.cbegin(), alerts.cend(), [](const QBAlert& a) { return bool(a.accessoryView); }));
    }

    QTemporaryDir root;
    QString previousRoot;
    std::shared_ptr<QBUserDefaults> defaults;
    // The initial values describe the case in which everything works; a test changes just what it
    // is about.
    bool installed = true;
    bool openWorks = true;
    bool accessoryOk = false;
    QList<int> answers;
    QList<QBAlert> alerts;
    QStringList opened;
    QList<QUrl> links;
    // Both dates lie in May. The credit gives 190 / 0.19 = 1000 and no rest, the debit gives 9.50
    // of input tax.
    const QList<QBDashboardDocument> may{receipt(true, day(2024, 5, 2), "1000", "190", {{19, "190"}}),
                                         receipt(false, day(2024, 5, 20), "50", "9.5")};
};

TEST_F(VATHandOffRun, TheAcceptedDisclaimerLeadsToAFileTheTaxProgramOpens)
{
    EXPECT_EQ(run(may), QBVATHandOff::Outcome::Opened);
    EXPECT_EQ(disclaimersShown(), 1);
    EXPECT_TRUE(accessoryOk);
    // The order matters: the first button means acceptance, and that is the script's standard
    // answer.
    EXPECT_EQ(alerts.first().buttons, QStringList({"Accept", "Decline"}));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().endsWith(u".steuerimport"));
    EXPECT_TRUE(opened.first().startsWith(qbPrivateTempFolder()));
    // The file is read back through the path the opener received, so the check covers what the tax
    // program would get.
    const Result<Value> file = readPlistFile(opened.first());
    ASSERT_TRUE(file.ok());
    const Value::Dictionary ustva = file.value().dictionaryValue().value("UStVA").dictionaryValue();
    EXPECT_EQ(ustva.value("Kennziffern").dictionaryValue(),
              (Value::Dictionary{{"81", "1000"}, {"35", "0"}, {"36", "0,00"}, {"66", "9,50"}}));
    EXPECT_EQ(ustva.value("Voranmeldungszeitraum").stringValue(), "5");
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("SteuerAppDisclaimerAccepted")));
    // The accepted wording is stored along with the flag and the date, which records what the user
    // agreed to.
    EXPECT_EQ(defaults->stringForKey(QStringLiteral("SteuerAppDisclaimerAcceptedTerm")), QBVATHandOff::disclaimerText());
    EXPECT_TRUE(defaults->objectForKey(QStringLiteral("SteuerAppDisclaimerAcceptedDate")).isDate());
}

TEST_F(VATHandOffRun, TheDisclaimerComesOnceARunAndTheFirstAcceptanceIsKept)
{
    EXPECT_EQ(run(may), QBVATHandOff::Outcome::Opened);
    const Value firstDate = defaults->objectForKey(QStringLiteral("SteuerAppDisclaimerAcceptedDate"));
    // The stored text is replaced by a marker. If a later acceptance stored its own text, the
    // marker would be gone at the end.
    defaults->setObject(Value(QStringLiteral("the first text")), QStringLiteral("SteuerAppDisclaimerAcceptedTerm"));
    // The flag of the first pass is still set, so the second pass opens its file without asking.
    EXPECT_EQ(run(may), QBVATHandOff::Outcome::Opened);
    EXPECT_EQ(disclaimersShown(), 1);

    // The next run asks again, although the acceptance is stored, and keeps the stored one.
    QBVATHandOff::setDisclaimerAcceptedInThisRun(false);
    EXPECT_EQ(run(may), QBVATHandOff::Outcome::Opened);
    EXPECT_EQ(disclaimersShown(), 2);
    EXPECT_EQ(defaults->objectForKey(QStringLiteral("SteuerAppDisclaimerAcceptedDate")).dateValue().toSecsSinceEpoch(),
              firstDate.dateValue().toSecsSinceEpoch());
    EXPECT_EQ(defaults->stringForKey(QStringLiteral("SteuerAppDisclaimerAcceptedTerm")), "the first text");
    // Each of the three passes opened a file, also the one that did not show the disclaimer.
    EXPECT_EQ(opened.size(), 3);
}

TEST_F(VATHandOffRun, DecliningWritesNothingAndStoresTheRefusal)
{
    // An acceptance stored earlier neither suppresses the question nor survives a refusal: the
    // stored flag has to be false afterwards.
    defaults->setBool(true, QStringLiteral("SteuerAppDisclaimerAccepted"));
    // There is a single answer for two passes. The second one finds the list empty and accepts.
    answers = {int(QBAlert::secondButtonReturn)};
    EXPECT_EQ(run(may), QBVATHandOff::Outcome::Declined);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("SteuerAppDisclaimerAccepted")));
    EXPECT_FALSE(QBVATHandOff::disclaimerAcceptedInThisRun());
    // Asked again the next time.
    EXPECT_EQ(run(may), QBVATHandOff::Outcome::Opened);
    EXPECT_EQ(disclaimersShown(), 2);
}

TEST_F(VATHandOffRun, WithoutATaxProgramOnlyTheHomepageIsOffered)
{
    installed = false;
    // The address comes from the defaults, so the test can give its own and recognise it in the
    // opened link.
    defaults->setObject(Value(QStringLiteral("https://tax.example.org/")), QBVATHandOff::homepageKey);
    EXPECT_EQ(run(may), QBVATHandOff::Outcome::NotInstalled);
    // One alert in total means that the disclaimer is not shown before the search for a program.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().buttons, QStringList({"OK", "Cancel"}));
    EXPECT_FALSE(alerts.first().accessoryView);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.first().host(), "tax.example.org");
    EXPECT_TRUE(opened.isEmpty());

    // Cancelling gives the same outcome as OK; the difference is that no second link is opened.
    answers = {int(QBAlert::secondButtonReturn)};
    EXPECT_EQ(run(may), QBVATHandOff::Outcome::NotInstalled);
    EXPECT_EQ(links.size(), 1);
}

TEST_F(VATHandOffRun, FailuresAreShownToTheUser)
{
    struct Case {
        const char* name;
        // Runs after the common reset inside the loop, so what it sets is what the pass sees.
        std::function<void()> arrange;
        QList<QBDashboardDocument> documents;
    };
    // A receipt in another currency without a rate makes the figures themselves fail, before a
    // file is written.
    QBDashboardDocument noRate = may.first();
    noRate.inDefaultCurrency = false;
    noRate.currencyCode = QStringLiteral("GBP");
    noRate.rate.reset();
    const Case cases[] = {
        // A regular file where the private temporary folder would be made.
        {"the file cannot be written",
         [this] {
             const QString blocked = root.filePath(QStringLiteral("blocked"));
             QDir().mkpath(blocked);
             QFile file(blocked + QStringLiteral("/tmp"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             setPrivateFolderRoot(blocked);
         },
         may},
        {"the file cannot be opened", [this] { openWorks = false; }, may},
        {"a rate is missing", [] {}, {noRate}},
    };
    // The cases share one fixture, so alerts, opened files, the opener's answer and the folder are
    // reset first. Otherwise the blocked folder of the first case would also decide the second.
    for (const Case& c : cases) {
        alerts.clear();
        opened.clear();
        openWorks = true;
        setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
        // With the disclaimer already accepted, the failure message is the one alert that can
        // appear, and the count below can be exact.
        QBVATHandOff::setDisclaimerAcceptedInThisRun(true);
        c.arrange();
        EXPECT_EQ(run(c.documents), QBVATHandOff::Outcome::Failed) << c.name;
        ASSERT_EQ(alerts.size(), 1) << c.name;
        EXPECT_EQ(alerts.first().messageText, "VAT-Tax") << c.name;
        // The title is the same for all the failures, so the reason has to be in the informative
        // text.
        EXPECT_FALSE(alerts.first().informativeText.isEmpty()) << c.name;
    }
}

}  // namespace
