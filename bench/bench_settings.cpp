// The library settings at scale.
//
// bench_settings           1,000 documents on 30 days for the currency change, 10,000 for the window
// bench_settings --full    10,000 documents on 300 days, 100,000 for the window
//
// currency step: the main-thread part of changing the default currency from EUR to USD (the
//                question answered at once): store the currency, fetch, clear and save the EUR
//                documents, and ask each for its rate
// currency requests: the requests the rate service on 127.0.0.1 received
// currency done: from the change until every one of those documents has its rate
// settings open: the first showing of the settings window at the import pane
#include "BenchOpenLibrary.h"
#include "BenchSupport.h"

#include "app/settings/QBAppLibraryUI.h"
#include "app/settings/QBSettingsImport.h"
#include "app/settings/QBSettingsViewController.h"
#include "app/settings/QBSettingsWindowController.h"
#include "model/DocumentEntity.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBExchangeRate.h"
#include "platform/foundation/Decimal.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"
#include "platform/store/UndoManager.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBPopUpButton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <cstdio>

namespace {

// The rate service: answers every request with a day's table at once and counts the requests.
class RateServer {
public:
    int requests = 0;

    RateServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    ++requests;
                    const QByteArray body = "EUR\t1\nUSD\t1.1\nGBP\t0.85\n";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

// Documents in EUR, confirmed, spread over `days` days; every tenth round of the days is in GBP,
// so that the EUR documents still fall on every day.
void addDocuments(ManagedObjectContext* moc, int from, int count, int days)
{
    const QDateTime start(QDate(2023, 1, 2), QTime(12, 0));
    for (int i = from; i < from + count; ++i) {
        auto* d = moc->insertNewObject<DocumentEntity>();
        d->setTitle(QStringLiteral("Beleg %1").arg(i));
        d->setCurrencyCode((i / days) % 10 == 9 ? QStringLiteral("GBP") : QStringLiteral("EUR"));
        d->setGross(Decimal::fromParts(false, static_cast<unsigned __int128>(100 + i % 9000), -2));
        d->setAmount(d->gross());
        d->setDate(start.addDays(i % days));
        d->setConfirmed(true);
        if (i % 5000 == 4999 || i == from + count - 1) {
            if (!moc->save()) {
                std::fprintf(stderr, "save failed\n");
                std::exit(1);
            }
        }
    }
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void spin(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool full = bench::fullRun(argc, argv);
    const int currencyDocuments = full ? 10000 : 1000;
    const int days = full ? 300 : 30;
    const int windowDocuments = full ? 100000 : 10000;

    // The library's own private folder holds the rate cache, so no day file answers.
    const std::unique_ptr<bench::OpenLibrary> open = bench::openNewLibrary();
    const std::shared_ptr<QBBillvaneLibrary>& library = open->library;
    const std::shared_ptr<QBAppLibraryUI> ui = installAppLibraryUI();
    QBExchangeRate::clearMemoryCache();
    RateServer server;
    QBUserDefaults* defaults = QBUserDefaults::standard().get();
    defaults->setObject(Value(QBExchangeRate::rateTableType), QBExchangeRate::serviceTypeKey);
    defaults->setObject(Value(server.base()), QBExchangeRate::serviceUrlKey);
    defaults->setObject(Value(QStringLiteral("bench")), QBExchangeRate::tokenKey);
    QBAlert::setResponder([](const QBAlert&) { return int(QBAlert::firstButtonReturn); });
    library->settings()->setObject(Value(QStringLiteral("EUR")), QStringLiteral("QBDefaultCurrency"));
    library->settings()->synchronize();

    ManagedObjectContext* moc = library->moc().get();
    if (UndoManager* undo = moc->undoManager())
        undo->disableUndoRegistration();
    addDocuments(moc, 0, currencyDocuments, days);
    if (UndoManager* undo = moc->undoManager())
        undo->enableUndoRegistration();
    QCoreApplication::processEvents();

    // --- the currency change -------------------------------------------------------------------
    {
        auto* import = QBViewController::create<QBSettingsImport>();
        import->view();
        const auto found = moc->qzFetch(DocumentEntity::entityName(),
                                        Predicate::withFormat(QStringLiteral("currencyCode = %@"), {PropertyValue(QStringLiteral("EUR"))}));
        const QList<ManagedObject*> euros = found.value_or(QList<ManagedObject*>());
        auto* rates = dynamic_cast<QBExchangeRate*>(library->exchangeHelper());
        if (!rates) {
            std::fprintf(stderr, "the library has no exchange-rate service\n");
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        // The answer to the question: what runs on the main thread once the user said OK.
        import->setCurrencyCode(QStringLiteral("USD"));
        import->changeCurrency(QStringLiteral("EUR"), QStringLiteral("USD"));
        const double step = msSince(start);
        QElapsedTimer waited;
        waited.start();
        const auto allRated = [&] {
            for (ManagedObject* object : euros)
                if (!static_cast<DocumentEntity*>(object)->exchangeRate())
                    return false;
            return true;
        };
        while (!(rates->pendingRequests() == 0 && allRated()) && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double done = msSince(start);
        bench::figure("currency step", step, "ms");
        std::printf("currency requests: %d\n", server.requests);
        std::fflush(stdout);
        bench::figure("currency done", done, "ms");
        if (!allRated())
            std::fprintf(stderr, "(%s)\n", qPrintable(rates->lastFailure()));
        std::fprintf(stderr, "(%lld EUR documents on %d days; %d failed)\n", static_cast<long long>(euros.size()), days,
                     rates->failedDocuments());
        delete import;
    }

    // --- the settings window's first showing -----------------------------------------------------
    {
        library->settings()->setObject(Value(QStringLiteral("EUR")), QStringLiteral("QBDefaultCurrency"));
        if (UndoManager* undo = moc->undoManager())
            undo->disableUndoRegistration();
        addDocuments(moc, currencyDocuments, windowDocuments - currencyDocuments, days);
        if (UndoManager* undo = moc->undoManager())
            undo->enableUndoRegistration();
        moc->refreshAllObjects();
        spin(20);
        defaults->setObject(Value(QStringLiteral("QBSettingsImport")), QBSettingsViewController::lastSettingKey);
        const auto start = std::chrono::steady_clock::now();
        library->doShowSettings();
        QCoreApplication::processEvents();
        const double shown = msSince(start);
        QBSettingsWindowController* window = ui->settingsControllerOf(library.get());
        const bool atImport = window && window->contentViewController()->selectedPane() &&
                              qobject_cast<QBSettingsImport*>(window->contentViewController()->selectedPane());
        bench::figure("settings open", shown, "ms");
        if (!atImport)
            std::fprintf(stderr, "(the window did not show the import pane)\n");
        std::fprintf(stderr, "(%d documents)\n", windowDocuments);
    }
    QBAlert::setResponder({});
    return 0;
}
