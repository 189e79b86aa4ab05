/*
 * Tests how exchange rates are requested, cached and applied to documents, against a small HTTP
 * server inside the test process. The fixture's fetch starts a request and runs until its
 * completion; the server notes the target and answers, and the tests then read the document, the
 * recorded targets and the cache files. ExchangeRateTest sets up a service that takes a token and
 * returns a plain table, and ReferenceRatesTest turns the same settings over to the XML feeds of
 * euro rates. Settings, memory cache, cache lifetime and time-out are static, so SetUp and
 * TearDown have to put them in order around each test.
 */
#include "model/QBExchangeRate.h"

#include "LibraryAccessFixture.h"
#include "support/LogRecorder.h"

#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Files.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>

#include <gtest/gtest.h>

using modeltest::OpenLibrary;

namespace {

// Its characters need no escaping in a URL query, so the expected request target can contain it
// unchanged.
const QString token = QStringLiteral("Tok3n.secret-abcdefghij");
// Each line holds a currency code, a tab and the amount of that currency worth one euro.
const QByteArray table = "EUR\t1\nUSD\t1.1\nGBP\t0.8\n";

// Expected values are built from text and not from a double, so they compare exactly with computed
// decimals.
Decimal dec(const char* text)
{
    return Decimal::fromString(QString::fromLatin1(text));
}

// A small HTTP server on 127.0.0.1: records each request target and answers with `answer`
// (a whole HTTP response), or not at all while `silent` is set.
class RateServer {
public:
    QList<QByteArray> targets;
    QByteArray answer;
    // Answers by request target, before `answer`.
    QMap<QByteArray, QByteArray> routes;
    bool silent = false;

    RateServer()
    {
        // Without a port argument the system picks a free one, and base() reads it back for the
        // settings.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One newConnection signal can stand for several waiting connections, so all of them
            // are taken.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // A request may arrive in pieces, so each socket collects its bytes in its own
                // buffer. The disconnected handler below owns it and frees it.
                auto* buffer = new QByteArray;
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                    delete buffer;
                    socket->deleteLater();
                });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    // The blank line ends the headers. A GET has no body, so the request is
                    // complete at this point.
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    // The request line reads method, target, version. value(1) takes the target
                    // and gives an empty array if the line is too short.
                    const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
                    targets.append(requestLine.value(1));
                    buffer->clear();
                    // Checked after the target is recorded, so a test can see that the request
                    // arrived although it gets no answer.
                    if (silent)
                        return;
                    socket->write(routes.value(requestLine.value(1), answer));
                    // The socket closes only after the written bytes have gone out. For an answer
                    // without a Content-Length the close is also what marks its end.
                    socket->disconnectFromHost();
                });
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(m_server.serverPort()); }

    static QByteArray ok(const QByteArray& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }
    static QByteArray status(int code)
    {
        return "HTTP/1.1 " + QByteArray::number(code) + " Nope\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }

private:
    // Declared after the members its handlers use, so that it is destroyed before them, together
    // with the sockets, which are its children.
    QTcpServer m_server;
};

struct ExchangeRateTest : ::testing::Test {
    // EUR is the library's default currency and so the target of the conversions, unless a test
    // changes the setting.
    OpenLibrary open{QStringLiteral("EUR")};
    std::shared_ptr<QBUserDefaults> defaults = std::make_shared<QBUserDefaults>();
    RateServer server;
    QBExchangeRate rates;

    void SetUp() override
    {
        // The tests get their own defaults object, so nothing they set reaches the one used
        // otherwise.
        QBUserDefaults::setStandard(defaults);
        defaults->setObject(Value(QBExchangeRate::rateTableType), QBExchangeRate::serviceTypeKey);
        defaults->setObject(Value(server.base()), QBExchangeRate::serviceUrlKey);
        defaults->setObject(Value(token), QBExchangeRate::tokenKey);
        // Both cache layers have to be emptied. A table left by an earlier test for the same day
        // would answer without a request, and the target counts would be wrong.
        QBExchangeRate::clearMemoryCache();
        qbRemoveFolder(QBExchangeRate::cacheFolder());
        rates.setLibrary(open.library);
    }
    void TearDown() override
    {
        rates.setLibrary(nullptr);
        QBExchangeRate::clearMemoryCache();
        // Tests below shorten the lifetime and the time-out. Both are static, so they are set to
        // usual lengths again for whatever runs next.
        QBExchangeRate::setCacheLifetime(std::chrono::hours(1));
        QBExchangeRate::setRequestTimeout(std::chrono::seconds(15));
        QBUserDefaults::setStandard(nullptr);
    }

    // Saves before it returns, so that a later hasChanges tells about the rate update alone. An
    // invalid date leaves the document undated.
    DocumentEntity* document(const char* currency, const char* gross, const QDateTime& date = day(2024, 3, 14))
    {
        DocumentEntity* d = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(open.moc());
        DocumentEntityAmounts::setCurrencyCode(d, QString::fromLatin1(currency));
        DocumentEntityAmounts::setGross(d, dec(gross));
        if (date.isValid())
            DocumentEntityAmounts::setDate(d, date);
        EXPECT_TRUE(open.moc()->qzSaveAndHandleError());
        return d;
    }

    // Midnight in the user's time zone, the form in which the rate date is compared below.
    static QDateTime day(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0), userTimeZone()); }

    // Runs the request and waits for its completion.
    Result<void> fetch(DocumentEntity* d)
    {
        std::optional<Result<void>> result;
        rates.asyncUpdateExchangeRateForDocument(d, [&](const Result<void>& r) { result = r; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }, std::chrono::seconds(10)));
        // If no completion came in time, the check above has already failed the test; the error
        // stands in so that the empty optional is not read.
        return result.value_or(Error::withMessage(QStringLiteral("no completion")));
    }

    // A cache file is named after its day alone, for example 2024-03-14, and holds the rates of
    // all currencies for it.
    static QString cacheFile(const QString& dayText) { return QDir(QBExchangeRate::cacheFolder()).filePath(dayText); }
};

}  // namespace

TEST(ExchangeRateTable, RatesAreTheQuotientOfTheTwoLines)
{
    // The rate is the target's line divided by the source's: pound to dollar is 1.1 / 0.8 = 1.375,
    // dollar to euro 1 / 1.1 with the last digit rounded up. Equal currencies give 1 even if the
    // table lacks them, but an empty table gives nothing even then. A line with a code and no rate
    // is skipped, and of several readable lines for USD the last one, 1.25, counts.
    const struct {
        const char* name;
        QString table;
        const char* from;
        const char* to;
        std::optional<const char*> rate;
    } cases[] = {
        {"euro to dollar", QString::fromLatin1(table), "EUR", "USD", "1.1"},
        {"dollar to euro", QString::fromLatin1(table), "USD", "EUR", "0.90909090909090909090909090909090909091"},
        {"pound to dollar", QString::fromLatin1(table), "GBP", "USD", "1.375"},
        {"same currency", QString::fromLatin1(table), "CHF", "CHF", "1"},
        {"later lines win, CRLF and lines without a rate are read", QStringLiteral("EUR\t1\r\nUSD\nUSD\t2\r\nUSD\t1.25\r\n"),
         "EUR", "USD", "1.25"},
        {"a currency missing from the table is unknown", QString::fromLatin1(table), "CHF", "EUR", std::nullopt},
        {"the default currency missing too", QString::fromLatin1(table), "USD", "JPY", std::nullopt},
        {"a zero rate cannot be divided by", QStringLiteral("EUR\t1\nUSD\t0\n"), "USD", "EUR", std::nullopt},
        {"an unreadable rate", QStringLiteral("EUR\t1\nUSD\t1,1\n"), "USD", "EUR", std::nullopt},
        {"an empty table", QString(), "EUR", "EUR", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Decimal> rate =
            QBExchangeRate::rateFromTable(c.table, QString::fromLatin1(c.from), QString::fromLatin1(c.to));
        // Compared before the values, since the rate can only be read if there is one.
        ASSERT_EQ(rate.has_value(), c.rate.has_value());
        if (c.rate) {
            EXPECT_EQ(*rate, dec(*c.rate));
        }
    }

    // An empty table calls back with nothing for both.
    bool called = false;
    QBExchangeRate::handleParseRates(QString(), QDateTime::currentDateTime(), QStringLiteral("USD"),
                                     QStringLiteral("EUR"), [&](const std::optional<Decimal>& rate, const QDateTime& date) {
                                         called = true;
                                         EXPECT_FALSE(rate.has_value());
                                         EXPECT_FALSE(date.isValid());
                                     });
    // Read directly after the call, so the callback has to run before handleParseRates returns.
    EXPECT_TRUE(called);

    // The long quotient is used unrounded and only the result is cut to two places: 100 × 0.9090…
    // = 90.909…, so 90.91.
    EXPECT_EQ(QBExchangeRate::applyExchangeRate(*QBExchangeRate::rateFromTable(QString::fromLatin1(table),
                                                                               QStringLiteral("USD"), QStringLiteral("EUR")),
                                                dec("100")),
              dec("90.91"));
    // Halves round away from zero, for negative amounts too. Rounding to the even digit would give
    // 0.12 and -0.12.
    EXPECT_EQ(QBExchangeRate::applyExchangeRate(dec("1"), dec("0.125")), dec("0.13"));
    EXPECT_EQ(QBExchangeRate::applyExchangeRate(dec("1"), dec("-0.125")), dec("-0.13"));
}

TEST_F(ExchangeRateTest, OneRequestServesTheDayFromMemoryAndFromTheFile)
{
    server.answer = RateServer::ok(table);
    DocumentEntity* dollars = document("USD", "100");
    ASSERT_TRUE(fetch(dollars));

    ASSERT_EQ(server.targets.size(), 1);
    // The document supplies the day and the source currency, the library's default currency is the
    // target.
    EXPECT_EQ(server.targets.first(),
              "/api/exchangerate?t=" + token.toLatin1() + "&date=2024-03-14&from=USD&to=EUR");
    EXPECT_EQ(dollars->exchangeRate(), dec("0.90909090909090909090909090909090909091"));
    EXPECT_EQ(dollars->amount(), dec("90.91"));
    EXPECT_EQ(dollars->exchangeRateDate(), day(2024, 3, 14));
    EXPECT_FALSE(open.moc()->hasChanges()) << "the main context is saved";
    QFile file(cacheFile(QStringLiteral("2024-03-14")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file holds the service's answer byte for byte, so it can be parsed again like a fresh
    // one.
    EXPECT_EQ(file.readAll(), table);

    // Another currency of the same day: from memory, then after a restart from the file.
    DocumentEntity* pounds = document("GBP", "80");
    // The result is checked without running the event loop, so it has to come from memory at once:
    // 80 / 0.8 = 100.
    rates.updateExchangeRateForDocument(pounds);
    EXPECT_EQ(pounds->amount(), dec("100"));
    // Emptying the memory stands in for a restart. The next lookup has just the file to go by: 11
    // / 1.1 = 10.
    QBExchangeRate::clearMemoryCache();
    DocumentEntity* more = document("USD", "11");
    EXPECT_TRUE(rates.updateExchangeRateFromCache(more));
    EXPECT_EQ(more->amount(), dec("10"));
    // A request sent by mistake would arrive only once events are processed, so it gets 50 ms to
    // show up before the count.
    testsupport::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(server.targets.size(), 1);

    // A document in the default currency asks nothing, and gets the rate 1 from a cached table.
    DocumentEntity* euros = document("EUR", "12.5");
    rates.updateExchangeRateForDocument(euros);
    EXPECT_EQ(euros->exchangeRate(), dec("1"));
    EXPECT_EQ(euros->amount(), dec("12.5"));
    // Succeeds without a request, as the unchanged count below confirms.
    EXPECT_TRUE(fetch(euros));
    EXPECT_EQ(server.targets.size(), 1);
}

// A past day's table is final and kept for good; today's may still change, so it is kept in
// memory for a while only and never written to a file.
TEST_F(ExchangeRateTest, PastTablesAreKeptForGoodAndTodaysForAWhile)
{
    server.answer = RateServer::ok(table);
    DocumentEntity* dollars = document("USD", "100");
    ASSERT_TRUE(fetch(dollars));
    // With a lifetime of zero, whatever can expire is stale at once. The past day must still be
    // answered, first from memory and then from its file.
    QBExchangeRate::setCacheLifetime(std::chrono::seconds(0));
    EXPECT_TRUE(rates.updateExchangeRateFromCache(dollars)) << "memory";
    QBExchangeRate::clearMemoryCache();
    EXPECT_TRUE(rates.updateExchangeRateFromCache(dollars)) << "file";

    QBExchangeRate::setCacheLifetime(std::chrono::hours(1));
    // An invalid date makes an undated document, which uses today's table.
    DocumentEntity* today = document("USD", "100", QDateTime());
    ASSERT_TRUE(fetch(today));
    EXPECT_FALSE(QFile::exists(cacheFile(QBExchangeRate::dayText(QBExchangeRate::dayOf(today)))));
    EXPECT_TRUE(rates.updateExchangeRateFromCache(today));
    QBExchangeRate::setCacheLifetime(std::chrono::seconds(0));
    // The table in memory has expired and today has no file to fall back on, so the cache cannot
    // answer.
    EXPECT_FALSE(rates.updateExchangeRateFromCache(today));

    // The next update asks the service again, and its answer replaces the old one.
    server.answer = RateServer::ok("EUR\t1\nUSD\t1.25\n");
    rates.updateExchangeRateForDocument(today);
    // 100 / 1.25 = 80. The amount from the first answer was 90.91, so the wait can end only with
    // the new table.
    ASSERT_TRUE(testsupport::spinUntil([&] { return today->amount() == dec("80"); }));
    // One request for the past day and two for today.
    EXPECT_EQ(server.targets.size(), 3);
}

TEST_F(ExchangeRateTest, ACurrencyMissingFromTheTableIsUnknown)
{
    server.answer = RateServer::ok(table);
    DocumentEntity* francs = document("CHF", "50");
    // A rate and an amount from before, to show that an answer without this currency clears them.
    // A failed request, tested next, leaves them in place.
    francs->setExchangeRate(dec("2"));
    francs->setAmount(dec("100"));
    ASSERT_TRUE(open.moc()->qzSaveAndHandleError());

    const Result<void> result = fetch(francs);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.contains(QStringLiteral("unknown"))) << result.error().message.toStdString();
    EXPECT_FALSE(francs->exchangeRate().has_value());
    EXPECT_FALSE(francs->amount().has_value());
    EXPECT_FALSE(DocumentEntityAmounts::amountNormalized(francs).has_value());
    // The cached table does not answer for it either.
    EXPECT_FALSE(rates.updateExchangeRateFromCache(francs));
}

TEST_F(ExchangeRateTest, FailuresLeaveTheDocumentAndTheCacheAsTheyWere)
{
    // The first three cases must fail before anything is sent, the others after the request has
    // reached the server. The blank address is a space because an empty one means the test server
    // here. That server is itself plain http, which is accepted on this machine but not for
    // another host.
    const struct {
        const char* name;
        QString base;  // empty: the test server
        QString tokenSetting;
        // The two oversized answers are ten bytes over the limit, one with a Content-Length and
        // one without, so the limit has to hold for the bytes received and not just for the
        // announced length.
        QByteArray answer;
        bool silent;
        // Part of the expected error, so that a case cannot pass by failing for another reason. A
        // redirect that was followed, for instance, would not report status 302.
        const char* message;
        bool requested;
    } cases[] = {
        {"no service configured", QStringLiteral(" "), token, {}, false, "No exchange-rate service is configured", false},
        {"no token configured", {}, QString(), {}, false, "No access token", false},
        {"plain http beyond this machine", QStringLiteral("http://rates.example.com/api"), token, {}, false,
         "must be an https address", false},
        {"not found", {}, token, RateServer::status(404), false, "status 404", true},
        {"a redirect is not followed", {}, token, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n",
         false, "status 302", true},
        {"an empty answer", {}, token, RateServer::ok(""), false, "empty answer", true},
        {"an oversized answer", {}, token, RateServer::ok(QByteArray(QBExchangeRate::maxAnswerBytes + 10, 'x')), false,
         "more than", true},
        {"an oversized answer without a length", {}, token,
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(QBExchangeRate::maxAnswerBytes + 10, 'x'), false,
         "more than", true},
        {"no answer in time", {}, token, {}, true, "did not answer", true},
    };
    // One recorder spans all the cases and the successful request after them, so the token check
    // at the end sees every message.
    LogRecorder log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QBExchangeRate::clearMemoryCache();
        server.targets.clear();
        defaults->setObject(Value(c.base.isEmpty() ? server.base() : c.base), QBExchangeRate::serviceUrlKey);
        defaults->setObject(c.tokenSetting.isEmpty() ? Value() : Value(c.tokenSetting), QBExchangeRate::tokenKey);
        server.answer = c.answer;
        server.silent = c.silent;
        // Only the silent server waits for the time-out; the others answer at once, however loaded the machine.
        QBExchangeRate::setRequestTimeout(c.silent ? std::chrono::milliseconds(300) : std::chrono::milliseconds(15000));
        DocumentEntity* dollars = document("USD", "100");
        // Values from an earlier rate, which every failure has to leave as they are.
        dollars->setExchangeRate(dec("0.5"));
        dollars->setAmount(dec("50"));
        ASSERT_TRUE(open.moc()->qzSaveAndHandleError());

        const Result<void> result = fetch(dollars);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.contains(QString::fromLatin1(c.message))) << result.error().message.toStdString();
        // The token is part of the request URL, so an error that quoted the URL would show it to
        // the user.
        EXPECT_FALSE(result.error().message.contains(token));
        // Qt's HTTP client sends a GET once more on a new connection when the first closes before
        // it has read anything, which a loaded machine can bring about; it is still one request.
        if (c.requested) {
            EXPECT_FALSE(server.targets.isEmpty());
            EXPECT_EQ(QSet<QByteArray>(server.targets.begin(), server.targets.end()).size(), 1);
        } else {
            EXPECT_TRUE(server.targets.isEmpty());
        }
        EXPECT_EQ(dollars->exchangeRate(), dec("0.5"));
        EXPECT_EQ(dollars->amount(), dec("50"));
        EXPECT_FALSE(QFile::exists(cacheFile(QStringLiteral("2024-03-14"))));
    }

    // A success is logged too; the token appears in no message, at any level.
    defaults->setObject(Value(server.base()), QBExchangeRate::serviceUrlKey);
    defaults->setObject(Value(token), QBExchangeRate::tokenKey);
    server.silent = false;
    server.answer = RateServer::ok(table);
    ASSERT_TRUE(fetch(document("USD", "100")));
    const QStringList messages = log.messages();
    // The request itself has the token before the date. Here the date follows the question mark
    // directly, so the logged URL leaves that parameter out.
    EXPECT_TRUE(messages.join(QLatin1Char('\n')).contains(QStringLiteral("exchangerate?date=2024-03-14")));
    // Also looks for the beginning of the token after its parameter name, which catches a token
    // that was merely shortened.
    for (const QString& message : messages)
        EXPECT_FALSE(message.contains(token) || message.contains(QStringLiteral("t=Tok3n"))) << message.toStdString();
}

TEST_F(ExchangeRateTest, ADocumentWithoutDateUsesTodaysTable)
{
    server.answer = RateServer::ok(table);
    DocumentEntity* dollars = document("USD", "100", QDateTime());
    // Makes sure that the helper really left the date unset; otherwise the test would prove
    // nothing about undated documents.
    ASSERT_FALSE(dollars->date().isValid());
    ASSERT_TRUE(fetch(dollars));
    const QDateTime today = dayStart(QDateTime::currentDateTime());
    ASSERT_EQ(server.targets.size(), 1);
    EXPECT_TRUE(server.targets.first().contains("date=" + QBExchangeRate::dayText(today).toLatin1()));
    // The document records the day whose table it used, although it has no date of its own.
    EXPECT_EQ(dollars->exchangeRateDate(), today);
}

TEST_F(ExchangeRateTest, ADocumentChangedOrGoneWhileTheRequestRunsIsLeftAlone)
{
    server.answer = RateServer::ok(table);
    DocumentEntity* dollars = document("USD", "100");
    std::optional<Result<void>> result;
    rates.asyncUpdateExchangeRateForDocument(dollars, [&](const Result<void>& r) { result = r; });
    // The request is already under way for 14 March. The answer comes once events are processed,
    // when the document belongs to another day, so its rate must not be applied.
    DocumentEntityAmounts::setDate(dollars, day(2024, 3, 15));
    ASSERT_TRUE(open.moc()->qzSaveAndHandleError());
    ASSERT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }));
    // The completion is still called, with an error, so a caller waiting for it does not hang.
    EXPECT_FALSE(*result);
    EXPECT_FALSE(dollars->exchangeRate().has_value());

    // The helper may go before its answer comes.
    result.reset();
    {
        // The helper is destroyed at the end of this block, before the wait below. The completion
        // has to be called all the same and writes to a result that outlives the helper.
        QBExchangeRate shortLived;
        shortLived.setLibrary(open.library);
        shortLived.asyncUpdateExchangeRateForDocument(document("GBP", "8"), [&](const Result<void>& r) { result = r; });
        shortLived.setLibrary(nullptr);
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result) << "no library to apply the rate in";
}

namespace {

using DayRates = std::pair<QDate, QList<std::pair<const char*, const char*>>>;

// A feed of euro reference rates as the central bank publishes it, with the given days.
QByteArray referenceFeed(const QList<DayRates>& days)
{
    // The feed nests three levels of one element name: an outer Cube, a Cube with a time for each
    // day, and in it a Cube with currency and rate for each line. A reader has to tell them apart
    // by their attributes.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\" "
                     "xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\">\n"
                     "\t<gesmes:subject>Reference rates</gesmes:subject>\n"
                     "\t<gesmes:Sender>\n\t\t<gesmes:name>European Central Bank</gesmes:name>\n\t</gesmes:Sender>\n"
                     "\t<Cube>\n";
    for (const DayRates& day : days) {
        xml += "\t\t<Cube time='" + day.first.toString(Qt::ISODate).toLatin1() + "'>\n";
        for (const auto& [currency, rate] : day.second)
            xml += QByteArray("\t\t\t<Cube currency='") + currency + "' rate='" + rate + "'/>\n";
        xml += "\t\t</Cube>\n";
    }
    return xml + "\t</Cube>\n</gesmes:Envelope>\n";
}

// Mid-March to early April 2024: a weekend (16 and 17 March) and Easter (29 March to 1 April)
// without rates.
QByteArray spring2024()
{
    // The newest day comes first here, while the parsed tables are expected in ascending order.
    return referenceFeed({
        {QDate(2024, 4, 2), {{"USD", "1.0774"}, {"CHF", "0.9783"}, {"GBP", "0.8558"}}},
        {QDate(2024, 3, 28), {{"USD", "1.0811"}, {"CHF", "0.9766"}, {"GBP", "0.8551"}}},
        {QDate(2024, 3, 18), {{"USD", "1.0872"}, {"CHF", "0.9688"}, {"GBP", "0.8549"}}},
        {QDate(2024, 3, 15), {{"USD", "1.0890"}, {"CHF", "0.9634"}, {"GBP", "0.8551"}}},
        {QDate(2024, 3, 14), {{"USD", "1.0925"}, {"CHF", "0.9604"}, {"GBP", "0.8546"}}},
    });
}

// Runs the tests below on the fixture's server and helpers, but with the euro reference feeds as
// the configured service.
struct ReferenceRatesTest : ExchangeRateTest {
    void SetUp() override
    {
        // Has to run first: it installs the defaults object and writes the table service's
        // settings, which the next lines replace.
        ExchangeRateTest::SetUp();
        defaults->setObject(Value(QBExchangeRate::euroReferenceRatesType), QBExchangeRate::serviceTypeKey);
        // The reference feeds have to work without a token.
        defaults->setObject(Value(), QBExchangeRate::tokenKey);
        // The address is a folder with a closing slash; the name of the wanted feed file is added
        // to it.
        defaults->setObject(Value(server.base() + QStringLiteral("/eurofxref/")), QBExchangeRate::serviceUrlKey);
    }
};

}  // namespace

TEST(ReferenceRatesFeed, DaysAndTheirEuroTablesAreRead)
{
    const Result<QBExchangeRate::DayTables> tables = QBExchangeRate::tablesFromReferenceRates(spring2024());
    ASSERT_TRUE(tables) << tables.error().message.toStdString();
    EXPECT_EQ(tables->keys(), (QList<QDate>{QDate(2024, 3, 14), QDate(2024, 3, 15), QDate(2024, 3, 18),
                                            QDate(2024, 3, 28), QDate(2024, 4, 2)}));
    // The feed has no line for the euro itself, so EUR with 1 is put in front. That gives the same
    // format as the other service's table, and the rates keep their text, trailing zero included.
    EXPECT_EQ(tables->value(QDate(2024, 3, 15)), QStringLiteral("EUR\t1\nUSD\t1.0890\nCHF\t0.9634\nGBP\t0.8551\n"));

    // A rate or code that is not one is left out; the rest of the day stays.
    const Result<QBExchangeRate::DayTables> odd = QBExchangeRate::tablesFromReferenceRates(referenceFeed(
        {{QDate(2024, 3, 14), {{"USD", "1.0925"}, {"usd", "2"}, {"GBP", "-1"}, {"CHF", "0"}, {"JPY", "1e3"}, {"EUR", "3"}}}}));
    ASSERT_TRUE(odd);
    // Dropped are the lower-case code, the negative and the zero rate, the one with an exponent,
    // and the EUR line, which would have replaced the fixed 1.
    EXPECT_EQ(odd->value(QDate(2024, 3, 14)), QStringLiteral("EUR\t1\nUSD\t1.0925\n"));

    // A feed cut off in the middle, text that is not XML, a well-formed feed without a day and an
    // empty answer are all errors, not an empty set of tables.
    for (const QByteArray& broken : {QByteArray("<gesmes:Envelope><Cube><Cube time='2024-03-14'>"), QByteArray("not xml"),
                                     referenceFeed({}), QByteArray()})
        EXPECT_FALSE(QBExchangeRate::tablesFromReferenceRates(broken)) << broken.constData();
}

TEST(ReferenceRatesFeed, ADayWithoutRatesTakesTheLastPublishedDay)
{
    const QBExchangeRate::DayTables tables = QBExchangeRate::tablesFromReferenceRates(spring2024()).value();
    const struct {
        QDate day;
        // The day whose table has to answer, or nothing if the wanted day lies before the first
        // one published.
        std::optional<QDate> published;
    } cases[] = {
        {QDate(2024, 3, 15), QDate(2024, 3, 15)},  {QDate(2024, 3, 16), QDate(2024, 3, 15)},
        {QDate(2024, 3, 17), QDate(2024, 3, 15)},  {QDate(2024, 3, 18), QDate(2024, 3, 18)},
        {QDate(2024, 3, 29), QDate(2024, 3, 28)},  {QDate(2024, 4, 1), QDate(2024, 3, 28)},
        {QDate(2030, 1, 1), QDate(2024, 4, 2)},    {QDate(2024, 3, 13), std::nullopt},
    };
    for (const auto& c : cases) {
        // The search goes back in time and never ahead: 17 March takes the 15th although the 18th
        // is nearer. It has no limit on the distance either, so a day in 2030 takes 2 April 2024.
        const auto found = QBExchangeRate::publishedTableForDay(tables, c.day);
        ASSERT_EQ(found.has_value(), c.published.has_value()) << c.day.toString(Qt::ISODate).toStdString();
        if (found) {
            EXPECT_EQ(found->first, *c.published) << c.day.toString(Qt::ISODate).toStdString();
        }
    }
}

// An old receipt: the history feed is read once for every day it holds; a weekend takes Friday's
// rates, a cross rate goes through the euro, and each day's table is cached for good.
TEST_F(ReferenceRatesTest, HistoryAnswersOldDaysWithCrossRatesThroughTheEuro)
{
    // Only the full history is available. A request for one of the shorter feeds would get the 404
    // and appear among the targets.
    server.routes.insert("/api/eurofxref/eurofxref-hist.xml", RateServer::ok(spring2024()));
    server.answer = RateServer::status(404);

    DocumentEntity* saturday = document("USD", "100", day(2024, 3, 16));
    ASSERT_TRUE(fetch(saturday));
    // 100 USD at Friday's 1.0890 USD per euro.
    EXPECT_EQ(saturday->amount(), dec("91.83"));
    // The rate date is the document's own Saturday, not the Friday whose rates were used.
    EXPECT_EQ(saturday->exchangeRateDate(), day(2024, 3, 16));
    // Friday's table is stored under Saturday's name, so the cache finds it by the document's day
    // without searching a feed again.
    QFile file(cacheFile(QStringLiteral("2024-03-16")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("EUR\t1\nUSD\t1.0890\nCHF\t0.9634\nGBP\t0.8551\n"));

    // Easter Monday in a library that keeps its books in francs: pounds to francs through the euro.
    open.library->librarySettings->setObject(Value(QStringLiteral("CHF")), QStringLiteral("QBDefaultCurrency"));
    DocumentEntity* pounds = document("GBP", "85.51", day(2024, 4, 1));
    ASSERT_TRUE(fetch(pounds));
    // 0.9766 / 0.8551 francs a pound (Maundy Thursday's rates).
    EXPECT_EQ(pounds->amount(), dec("97.66"));
    // Still a single request, although the second document is of another day: the history read for
    // the first one holds it too.
    EXPECT_EQ(server.targets, QList<QByteArray>{"/api/eurofxref/eurofxref-hist.xml"});

    // Before the first published day there is no rate, and the document says nothing wrong.
    DocumentEntity* early = document("USD", "10", day(2024, 3, 1));
    const Result<void> none = fetch(early);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message.contains(QStringLiteral("No euro reference rates are published for 2024-03-01")))
        << none.error().message.toStdString();
    EXPECT_FALSE(early->amount().has_value());
}

// A recent day is looked up in the short feeds first; what they do not reach goes on to the
// longer ones. A day whose rates may still be published is not cached for good.
TEST_F(ReferenceRatesTest, RecentDaysUseTheShortFeedsAndOnlyFinalDaysAreCached)
{
    // The feeds are dated relative to today, so the test does not age. Each has its own dollar
    // rate, 1.25, 2 or 4, so 100 USD becomes 80, 50 or 25 and the amount tells which feed was
    // used.
    const QDate today = QDate::currentDate();
    server.routes.insert("/api/eurofxref/eurofxref-daily.xml",
                         RateServer::ok(referenceFeed({{today.addDays(-1), {{"USD", "1.25"}}}})));
    server.routes.insert("/api/eurofxref/eurofxref-hist-90d.xml",
                         RateServer::ok(referenceFeed({{today.addDays(-70), {{"USD", "2"}}}})));
    server.routes.insert("/api/eurofxref/eurofxref-hist.xml",
                         RateServer::ok(referenceFeed({{today.addDays(-300), {{"USD", "4"}}}})));
    server.answer = RateServer::status(404);

    // A day to come takes the last published rates, for now.
    const QDateTime soon = day(today.addDays(3).year(), today.addDays(3).month(), today.addDays(3).day());
    DocumentEntity* next = document("USD", "100", soon);
    ASSERT_TRUE(fetch(next));
    EXPECT_EQ(next->amount(), dec("80"));
    EXPECT_EQ(server.targets, QList<QByteArray>{"/api/eurofxref/eurofxref-daily.xml"});
    // Rates for that day may still be published, so yesterday's must not be stored under its name.
    EXPECT_FALSE(QFile::exists(cacheFile(QBExchangeRate::dayText(soon))));

    // Two months back: the daily feed does not reach it, the 90-day feed does.
    const QDate past = today.addDays(-60);
    DocumentEntity* older = document("USD", "100", day(past.year(), past.month(), past.day()));
    ASSERT_TRUE(fetch(older));
    EXPECT_EQ(older->amount(), dec("50"));
    // The rates of this day can no longer change, so its table is written to a file.
    EXPECT_TRUE(QFile::exists(cacheFile(past.toString(Qt::ISODate))));

    // Before the 90-day feed's first day: on to the whole history.
    const QDate long_ago = today.addDays(-75);
    DocumentEntity* oldest = document("USD", "100", day(long_ago.year(), long_ago.month(), long_ago.day()));
    ASSERT_TRUE(fetch(oldest));
    EXPECT_EQ(oldest->amount(), dec("25"));
    // The list runs over all three lookups. Each feed appears once, so one that has been read is
    // not requested again for a later document.
    EXPECT_EQ(server.targets, (QList<QByteArray>{"/api/eurofxref/eurofxref-daily.xml", "/api/eurofxref/eurofxref-hist-90d.xml",
                                                 "/api/eurofxref/eurofxref-hist.xml"}));
}

// Without a network the document keeps what it had, and the helper keeps a failure a user can read.
TEST_F(ReferenceRatesTest, NoNetworkLeavesTheDocumentAndSaysSo)
{
    quint16 closedPort = 0;
    {
        // Listening for a moment finds a free port. The probe closes at the end of the block,
        // which leaves an address where connections are refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    defaults->setObject(Value(QStringLiteral("http://127.0.0.1:%1/eurofxref/").arg(closedPort)), QBExchangeRate::serviceUrlKey);
    DocumentEntity* dollars = document("USD", "100", day(2024, 3, 15));
    dollars->setAmount(dec("50"));
    ASSERT_TRUE(open.moc()->qzSaveAndHandleError());
    LogRecorder log;

    const Result<void> result = fetch(dollars);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.contains(QStringLiteral("cannot be reached; is there a network connection?")))
        << result.error().message.toStdString();
    EXPECT_EQ(dollars->amount(), dec("50"));
    // After a failure the request no longer counts as pending, one document counts as failed, and
    // the message kept for display is the one the completion received.
    EXPECT_EQ(rates.pendingRequests(), 0);
    EXPECT_EQ(rates.failedDocuments(), 1);
    EXPECT_EQ(rates.lastFailure(), result.error().message);
    EXPECT_FALSE(QFile::exists(cacheFile(QStringLiteral("2024-03-15"))));

    // An address that is switched off asks nothing.
    defaults->setObject(Value(QString()), QBExchangeRate::serviceUrlKey);
    // With an empty address the failure comes from the settings, so the message is a different one
    // from that of the unreachable server.
    const Result<void> off = fetch(dollars);
    ASSERT_FALSE(off);
    EXPECT_TRUE(off.error().message.contains(QStringLiteral("No exchange-rate service is configured")));
}

TEST(ReferenceRatesFeed, IsTheRegisteredDefaultService)
{
    // Reads the registered defaults directly, so this needs no fixture. Type and address have to
    // fit together, since the type decides how the address is used.
    const Value::Dictionary defaults = QBUserDefaults::applicationDefaults();
    EXPECT_EQ(defaults.value(QBExchangeRate::serviceTypeKey).stringValue(), QBExchangeRate::euroReferenceRatesType);
    EXPECT_EQ(defaults.value(QBExchangeRate::serviceUrlKey).stringValue(), QBExchangeRate::defaultServiceUrl);
}
