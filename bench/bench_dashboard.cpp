// The statistics dashboard on a generated library with every document selected: the main
// thread's hand-over (IDs, title, settings), the model read and computed off the main thread,
// the same sums as SQL GROUP BY on the raw SQLite file in the same run, the VAT hand-off's
// figures, and the page's render (offscreen) from the call to the page's answer two animation
// frames later.
//
// bench_dashboard           10,000 documents
// bench_dashboard --full    100,000 documents, 1,000 contacts, 200 categories, 500 tags
// --store PATH              keeps the generated library at PATH and reuses it when it is there
#include "BenchLibrary.h"
#include "BenchSupport.h"

#include "model/DocumentEntityAmounts.h"
#include "model/QBModelDefaults.h"
#include "model/WorkspaceRelatedEntity.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLog.h"
#include "platform/web/WebEngineSetup.h"
#include "ui/window/QBDashboardModel.h"
#include "ui/window/QBDashboardReader.h"
#include "ui/window/QBDashboardWebPage.h"
#include "ui/window/QBVATHandOff.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs the event loop until `done` or the time is up.
bool waitFor(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The sums by period, category and contact, each split by credit, in plain SQL.
double referenceSums(sqlite3* db)
{
    const char* statements[] = {
        "SELECT strftime('%Y', date / 1000, 'unixepoch', 'localtime') AS period, credit, SUM(CAST(gross AS REAL)), "
        "COUNT(*) FROM BaseEntity WHERE gross IS NOT NULL AND documentType IS NULL GROUP BY period, credit",
        "SELECT category, credit, SUM(CAST(gross AS REAL)), COUNT(*) FROM BaseEntity WHERE gross IS NOT NULL AND "
        "documentType IS NULL GROUP BY category, credit",
        "SELECT sender, credit, SUM(CAST(gross AS REAL)), COUNT(*) FROM BaseEntity WHERE gross IS NOT NULL AND "
        "documentType IS NULL GROUP BY sender, credit",
    };
    QElapsedTimer timer;
    timer.start();
    long long rows = 0;
    for (const char* sql : statements) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "reference statement failed: %s\n", sqlite3_errmsg(db));
            return 0;
        }
        while (sqlite3_step(s) == SQLITE_ROW)
            ++rows;
        sqlite3_finalize(s);
    }
    const double ms = msSince(timer);
    if (rows == 0)
        std::fprintf(stderr, "the reference found no rows\n");
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareWebEngine();
    QApplication app(argc, argv);
    auto log = std::make_shared<VelLog>(QString());
    log->setEchoToStandardError(false);
    log->setMinimumLevel(VelLogLevel::Error);
    VelLog::setSharedObject(log);

    const bool full = bench::fullRun(argc, argv);
    const int documents = full ? 100000 : 10000;
    QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
    QBModelDefaults::setBoolLookup([](const QString& key) { return QBUserDefaults::standard()->boolForKey(key); });
    WorkspaceRelatedEntity::setDefaultCurrencyLookup([](const ManagedObjectContext*) { return QStringLiteral("EUR"); });

    // --store PATH keeps the generated library there and takes it from there the next time.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("database.sqlite"));
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--store") == 0)
            path = QString::fromLocal8Bit(argv[i + 1]);
    const bool reuse = QFileInfo::exists(path);
    const double generating = reuse ? 0 : bench::seconds([&] {
        bench::generate(path, documents, full ? 1000 : 100, full ? 200 : 20, full ? 500 : 50,
                        [](ManagedObjectContext*, DocumentEntity* d, int i) {
                            if (d->currencyCode() != u"EUR") {
                                d->setExchangeRate(Decimal::fromString(u"0.9"));
                                d->setAmount(*d->gross() * Decimal::fromString(u"0.9"));
                            }
                            // Every second receipt carries VAT, at 19 % or at 7 %.
                            if (i % 2 == 0) {
                                const Decimal rate = i % 4 == 0 ? Decimal(19) : Decimal(7);
                                const Decimal tax = (*d->gross() * rate / (Decimal(100) + rate)).rounded(2, Decimal::RoundingMode::Plain);
                                DocumentEntityAmounts::setTaxForRate(d, tax, rate);
                            }
                        });
    });
    std::fprintf(stderr, "(generated %d documents in %.1f s)\n", documents, generating);
    std::printf("documents: %d\n", documents);

    // The window's documents: every one, as the list holds them in the main context.
    const std::shared_ptr<ManagedObjectContext> moc = bench::openContext(path);
    QList<DocumentEntity*> listed;
    for (ManagedObject* o : moc->qzFetch(DocumentEntity::entityName()).value_or(QList<ManagedObject*>()))
        listed.append(static_cast<DocumentEntity*>(o));
    const auto coordinator = moc->persistentStoreCoordinator();

    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);

    std::vector<double> snapshots;
    std::vector<double> models;
    std::vector<double> references;
    std::vector<double> taxes;
    QString json;
    const int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        // The main thread's part: IDs, title and settings.
        QElapsedTimer timer;
        timer.start();
        QList<ObjectID> ids;
        ids.reserve(listed.size());
        for (const DocumentEntity* d : std::as_const(listed))
            ids.append(d->objectID());
        const QString title = QStringLiteral("Alle Belege");
        const QBDashboardSettings settings = QBDashboardSettings::current(QStringLiteral("EUR"));
        snapshots.push_back(msSince(timer));

        // The render queue's part, on a thread of its own.
        double modelMs = 0;
        std::thread worker([&] {
            QElapsedTimer t;
            t.start();
            const QBDashboardData data = QBDashboardReader::read(coordinator, ids, settings.currency, false);
            const double readMs = msSince(t);
            const Value::Dictionary model = QBDashboardModel(settings).calculateValuesWithTitle(title, data.documents, data.tags);
            const double calcMs = msSince(t) - readMs;
            json = toJSONString(Value(model)).value();
            modelMs = msSince(t);
            std::fprintf(stderr, "(read %.1f ms, calculation %.1f ms, JSON %.1f ms)\n", readMs, calcMs, modelMs - readMs - calcMs);
        });
        worker.join();
        models.push_back(modelMs);
        references.push_back(referenceSums(raw));

        double taxMs = 0;
        bool handedOff = false;
        std::thread taxWorker([&] {
            QElapsedTimer t;
            t.start();
            const QBDashboardData data = QBDashboardReader::read(coordinator, ids, settings.currency, true);
            handedOff = QBVATHandOff::handOffForDocuments(data.documents, false).ok();
            taxMs = msSince(t);
        });
        taxWorker.join();
        if (!handedOff)
            std::fprintf(stderr, "the VAT figures were refused\n");
        taxes.push_back(taxMs);
    }
    sqlite3_close(raw);
    bench::figure("dashboard snapshot", median(snapshots), "ms");
    bench::figure("dashboard model", median(models), "ms");
    bench::ratio("dashboard", median(models), median(references));
    bench::figure("dashboard tax", median(taxes), "ms");
    std::fprintf(stderr, "(model JSON: %lld bytes; SQL GROUP BY: %.1f ms)\n", static_cast<long long>(json.toUtf8().size()),
                 median(references));

    // The page: from the call to its answer after two animation frames.
    QWebEngineView view;
    auto* page = new QBDashboardWebPage(&view);
    view.setPage(page);
    view.resize(1000, 900);
    view.show();
    bool loaded = false;
    QObject::connect(page, &QWebEnginePage::loadFinished, [&loaded](bool ok) { loaded = ok; });
    page->loadDashboard();
    if (!waitFor([&] { return loaded; }, 60000)) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    int rendered = 0;
    QObject::connect(page, &QBDashboardWebPage::rendered, [&rendered] { ++rendered; });
    std::vector<double> renders;
    for (int round = 0; round < 6; ++round) {
        const int before = rendered;
        QElapsedTimer timer;
        timer.start();
        page->runJavaScript(QStringLiteral("setRepresentedObject(%1)").arg(json));
        if (!waitFor([&] { return rendered > before; }, 30000)) {
            std::fprintf(stderr, "the page did not answer\n");
            return 1;
        }
        if (round > 0)  // the first one warms the engine
            renders.push_back(msSince(timer));
    }
    bench::figure("dashboard render", median(renders), "ms");
    return 0;
}
