/*
 * Runs the exchange-rate service against a local TCP server that withholds its answers, so that
 * several updates wait at the same time. The test points the defaults at the server, opens the
 * library and starts one update a document, then checks how many requests went out before it lets
 * the answers go. After release() it checks the callbacks, the saves and the converted amounts.
 * The server lives in the test's own thread, so it accepts and answers only while the test spins
 * the event loop.
 */
#include "SettingsFixture.h"

#include "model/QBExchangeRate.h"

#include <QTcpServer>
#include <QTcpSocket>

using settingstest::SettingsTest;

namespace {

// A rate service on 127.0.0.1 that holds every answer until release() and counts the requests.
class HeldRateServer {
public:
    QList<QByteArray> targets;

    HeldRateServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // A request may arrive in several pieces; the shared buffer collects them and
                // lives as long as the connection's lambda.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    // The line "GET /api/x HTTP/1.1" splits at its blanks into three parts, and
                    // part 1 is the target "/api/x". A line without blanks gives an empty entry,
                    // which still counts as a request.
                    targets.append(buffer->left(buffer->indexOf("\r\n")).split(' ').value(1));
                    m_held.append(socket);
                    if (m_released)
                        answer(socket);
                });
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(m_server.serverPort()); }

    void release()
    {
        // Set before the held sockets are answered, so that a request coming in later, such as the
        // fourth one of the test, is answered on arrival.
        m_released = true;
        // The exchange empties m_held first, and a socket that has meanwhile been deleted shows as
        // null and is skipped.
        for (const QPointer<QTcpSocket>& socket : std::exchange(m_held, {}))
            if (socket)
                answer(socket);
    }

private:
    static void answer(QTcpSocket* socket)
    {
        // One euro is 1.25 dollars, so a dollar is 1 / 1.25 = 0.8 euros and a document of 100 USD
        // comes to 80 EUR.
        const QByteArray body = "EUR\t1\nUSD\t1.25\n";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending bytes are written, so the answer is not cut off.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_held;
    bool m_released = false;
};

}  // namespace

TEST_F(SettingsTest, RequestsForTheSameDayAreJoinedAndEachAnswerIsSavedOnce)
{
    // The real exchange-rate service, against the held server.
    QBBillvaneLibraryBase::setExchangeFactory({});
    HeldRateServer server;
    defaults()->setObject(Value(QBExchangeRate::rateTableType), QBExchangeRate::serviceTypeKey);
    defaults()->setObject(Value(server.base()), QBExchangeRate::serviceUrlKey);
    defaults()->setObject(Value(QStringLiteral("token")), QBExchangeRate::tokenKey);
    QBExchangeRate::clearMemoryCache();
    open();
    // The cast fails if the library still got the fixture's double, which would never reach the
    // server.
    auto* rates = dynamic_cast<QBExchangeRate*>(library->exchangeHelper());
    ASSERT_NE(rates, nullptr);

    // Three documents fall on the 14th, two on the 15th and one on the 16th: six updates, but
    // three different days.
    const QList<QDate> days{QDate(2024, 3, 14), QDate(2024, 3, 14), QDate(2024, 3, 15), QDate(2024, 3, 14),
                            QDate(2024, 3, 15), QDate(2024, 3, 16)};
    QList<DocumentEntity*> documents;
    for (const QDate& day : days)
        documents.append(document(QStringLiteral("USD"), "100", QDateTime(day, QTime(12, 0))));
    ASSERT_TRUE(moc->save().ok());
    int saves = 0;
    // Registered after the first save, so that only the saves made by the answers count.
    const auto token = moc->addDidSaveObserver([&](const ContextDidSave&) { ++saves; });

    int done = 0;
    int failed = 0;
    for (DocumentEntity* d : documents)
        rates->asyncUpdateExchangeRateForDocument(d, [&](const Result<void>& result) {
            ++done;
            if (!result)
                ++failed;
        });
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.targets.size() >= 3; }, std::chrono::seconds(10)));
    // The wait above ends at the third request; this pause gives a surplus fourth one time to show
    // up.
    testsupport::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(server.targets.size(), 3) << "one request a day while it runs";
    EXPECT_EQ(rates->pendingRequests(), 6);

    server.release();
    ASSERT_TRUE(testsupport::spinUntil([&] { return done == 6; }, std::chrono::seconds(10)));
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(saves, 3) << "one save an answer";
    EXPECT_EQ(rates->pendingRequests(), 0);
    for (DocumentEntity* d : documents) {
        EXPECT_EQ(d->exchangeRate(), Decimal::fromString(QStringLiteral("0.8")));
        EXPECT_EQ(d->amount(), Decimal(80));
    }
    EXPECT_FALSE(moc->hasChanges());

    // Once answered, a day is asked again only when its table is not cached.
    rates->asyncUpdateExchangeRateForDocument(documents.first(), [&](const Result<void>&) { ++done; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done == 7; }, std::chrono::seconds(10)));
    EXPECT_EQ(server.targets.size(), 4) << "an asynchronous update asks the service";
    // The observer refers to the local counter, while the context lives on into TearDown.
    moc->removeObserver(token);
    QBExchangeRate::clearMemoryCache();
}
