/*
 * Finds the rate between a document's two currencies for its day and writes rate, rate date and
 * converted amount to it. A lookup tries the shared memory cache, then the day's file, then a web
 * request: either to the euro reference feeds or to a service that answers with one day's table.
 * Both sources end in the same tab-separated text of one currency and rate per line, which is
 * cached and then parsed. Requests for the same day and currencies are joined, and their documents
 * are filled in the library's context with one save. Network work starts on the main thread.
 */
#include "model/QBExchangeRate.h"

#include "model/DocumentEntity.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrlQuery>
#include <QXmlStreamReader>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// The memory cache every instance shares: a day's text to the table, when it was fetched and
// whether it is final; and the feeds of euro reference rates read in this run.
struct MemoryCache {
    // A final entry is served for as long as it stays in memory; any other entry only while it is
    // fresh, counted from `fetched`.
    struct Entry {
        QString table;
        QDateTime fetched;
        bool final = false;
    };
    // One parsed feed, kept under its file name. A single reading can answer for many days, so
    // documents from different days need not each cause a download.
    struct Feed {
        QBExchangeRate::DayTables tables;
        QDateTime fetched;
    };
    // Guards `entries` and `feeds`. It is not recursive, so no code that holds it may call
    // cachedTable(), storeTable() or a callback that leads to them.
    std::mutex mutex;
    QHash<QString, Entry> entries;
    QHash<QString, Feed> feeds;
    // Atomic rather than guarded by the mutex, because isFresh() reads it both with and without
    // the lock held.
    std::atomic<qint64> lifetimeSeconds{60 * 60};
    std::atomic<qint64> timeoutMilliseconds{15000};
};

MemoryCache& memoryCache()
{
    static MemoryCache* const cache = new MemoryCache;  // never destroyed: requests may outlive statics
    return *cache;
}

// The lifetime is read at each check, so a changed setting also applies to tables that are already
// held. An invalid time counts as stale.
bool isFresh(const QDateTime& fetched)
{
    return fetched.isValid() &&
           fetched.secsTo(QDateTime::currentDateTimeUtc()) < memoryCache().lifetimeSeconds.load();
}

// The usable table of the day from memory (final, or fresh), then from the day's file (files
// hold final tables only); empty when neither has one.
QString cachedTable(const QString& day)
{
    MemoryCache& cache = memoryCache();
    std::lock_guard lock(cache.mutex);
    const auto found = cache.entries.constFind(day);
    // A stale entry that is not final is passed over, not removed; the file is tried next, and a
    // later storeTable() replaces the entry.
    if (found != cache.entries.constEnd() && (found->final || isFresh(found->fetched))) {
        VelLogger::shared().verbose(QStringLiteral("Taking rate from mem cache: %1").arg(day));
        return found->table;
    }
    // The lock stays held while the file is read, so a lookup and a store of the same day in this
    // process cannot overlap.
    const QString path = QDir(QBExchangeRate::cacheFolder()).filePath(day);
    if (!QFileInfo(path).isFile())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The read is capped, so a file that has grown beyond the limit cannot fill the memory. An
    // empty file counts as no table.
    const QString table = QString::fromUtf8(file.read(QBExchangeRate::maxAnswerBytes));
    if (table.isEmpty())
        return QString();
    // Marked final because storeTable() writes only final tables to files; the next lookup of this
    // day then needs no disk access.
    cache.entries.insert(day, MemoryCache::Entry{table, QDateTime::currentDateTimeUtc(), true});
    VelLogger::shared().verbose(QStringLiteral("Taking rate from file cache: %1").arg(QUrl::fromLocalFile(path).toString()));
    return table;
}

// Keeps the day's table; a final one also in the day's file, for good.
void storeTable(const QString& day, const QByteArray& data, bool final)
{
    MemoryCache& cache = memoryCache();
    std::lock_guard lock(cache.mutex);
    cache.entries.insert(day, MemoryCache::Entry{QString::fromUtf8(data), QDateTime::currentDateTimeUtc(), final});
    // A file carries no mark of being provisional and cachedTable() takes its content as final, so
    // a table that may still change must stay in memory only.
    if (!final)
        return;
    const QString path = QDir(QBExchangeRate::cacheFolder()).filePath(day);
    VelLogger::shared().verbose(QStringLiteral("Writing cached data to %1").arg(QUrl::fromLocalFile(path).toString()));
    // A failed write is only logged: the memory entry is already in place and serves this run, and
    // a later run fetches the day again.
    const Result<void> written = writeFileAtomically(path, data);
    if (!written)
        logWarn(QStringLiteral("Exchange rates could not be cached: %1"), written.error().message);
}

QDate todayIn(const QTimeZone& zone)
{
    return QDateTime::currentDateTimeUtc().toTimeZone(zone).date();
}

// The central bank publishes a day's rates that afternoon, in its own time zone.
QTimeZone publishingZone()
{
    // Falls back to UTC when the system's time zone data lacks this zone; the day then changes one
    // or two hours later than it does in Berlin.
    static const QTimeZone zone("Europe/Berlin");
    return zone.isValid() ? zone : QTimeZone::utc();
}

bool isLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The reply's error text with the request address in its loggable form and no trace of the token.
QString loggableError(const QString& text, const QUrl& url)
{
    // The whole address is replaced first. The token is then replaced on its own, both plain and
    // percent-encoded, for texts that quote only part of the address or spell it differently.
    QString cleaned = text;
    cleaned.replace(url.toString(), QBExchangeRate::loggableUrl(url));
    const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("t"), QUrl::FullyDecoded);
    if (!token.isEmpty()) {
        cleaned.replace(token, QStringLiteral("…"));
        cleaned.replace(QString::fromLatin1(QUrl::toPercentEncoding(token)), QStringLiteral("…"));
    }
    return cleaned;
}

// Runs the block at once when the caller is already on the main thread or no application object
// exists; otherwise it is queued. Callers must therefore cope with the block finishing before this
// returns as well as after.
void runOnMainThread(std::function<void()> block)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        block();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

// Separates failures to reach the service from other errors, so that fetch() can ask about the
// network connection in its message.
bool isNoNetwork(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return true;
    default:
        return false;
    }
}

// One GET with a time-out and a size cap; `done` gets the body, or an error, on the main thread.
void fetch(const QUrl& url, qint64 maxBytes, std::chrono::milliseconds timeout,
           std::function<void(const Result<QByteArray>&)> done)
{
    // A network manager must be used in the thread it was made in and needs an event loop there,
    // so the whole request is set up on the main thread.
    runOnMainThread([url, maxBytes, timeout, done = std::move(done)] {
        // A new manager for every request, gone with it.
        auto* manager = new QNetworkAccessManager;
        QNetworkRequest request(url);
        // Limits the time without any data. It is the plain setting even for the whole history,
        // which gets a longer total time through `timeout`.
        request.setTransferTimeout(int(QBExchangeRate::requestTimeout().count()));
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Vanteo"));
        // A redirect is an answer other than 200, not a second request carrying the token.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = manager->get(request);
        // The transfer time-out watches for silence; this one bounds a slow trickle too.
        QTimer::singleShot(timeout, reply, [reply] { reply->abort(); });
        // Shared because the size checks and the finished handler run after this block has
        // returned and must see the same flag.
        auto oversized = std::make_shared<bool>(false);
        const auto checkSize = [reply, oversized, maxBytes](qint64 received) {
            // The flag is set before abort(), since abort() emits finished() and that handler must
            // already know the reason. It also keeps abort() from being called twice.
            if (received > maxBytes && !*oversized) {
                *oversized = true;
                reply->abort();
            }
        };
        // A declared length over the limit ends the request before the body is loaded. The
        // progress signal below covers answers that declare no length or a wrong one.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, checkSize] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                checkSize(length.toLongLong());
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [checkSize](qint64 received, qint64) { checkSize(received); });
        QObject::connect(reply, &QNetworkReply::finished, manager, [manager, reply, url, oversized, done, maxBytes, timeout] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QNetworkReply::NetworkError error = reply->error();
            const QString errorText = reply->errorString();
            // Reads one byte more than allowed so that a body just over the limit is noticed: with
            // a limit of 10 bytes, an 11-byte body gives 11 and is refused. An aborted reply is
            // closed and is not read.
            const QByteArray data = *oversized || !reply->isOpen() ? QByteArray() : reply->read(maxBytes + 1);
            // Deletion is deferred because this code runs inside a signal of the reply.
            reply->deleteLater();
            manager->deleteLater();
            // The order of these tests matters. An oversized answer was aborted too and would
            // otherwise be reported as a time-out. The status comes before the network error
            // because Qt also reports statuses such as 404 as errors; status 0 means that no HTTP
            // answer arrived.
            if (*oversized || data.size() > maxBytes) {
                done(Error::withMessage(QStringLiteral("The exchange-rate service answered with more than %1 bytes.")
                                            .arg(maxBytes)));
            } else if (error == QNetworkReply::OperationCanceledError) {
                done(Error::withMessage(QStringLiteral("The exchange-rate service did not answer within %1 seconds.")
                                            .arg(timeout.count() / 1000.0)));
            } else if (status != 0 && status != 200) {
                done(Error::withMessage(QStringLiteral("The exchange-rate service answered with status %1.").arg(status)));
            } else if (isNoNetwork(error)) {
                done(Error::withMessage(
                    QStringLiteral("The exchange-rate service at %1 cannot be reached; is there a network connection? (%2)")
                        .arg(url.host(), loggableError(errorText, url))));
            } else if (error != QNetworkReply::NoError) {
                done(Error::withMessage(loggableError(errorText, url)));
            } else if (data.isEmpty()) {
                done(Error::withMessage(QStringLiteral("The exchange-rate service gave an empty answer.")));
            } else {
                done(data);
            }
        });
    });
}

using TableAnswer = Result<std::pair<QString, bool>>;  // the table and whether it is final
using TableDone = std::function<void(const TableAnswer&)>;

// The feeds of the euro reference rates, shortest first: the last day, the last 90 days, every
// day since 1999.
const char* const referenceFeeds[] = {"eurofxref-daily.xml", "eurofxref-hist-90d.xml", "eurofxref-hist.xml"};
// Must equal the number of names above: it bounds the step to the next feed and marks the last one
// as the whole history.
constexpr int referenceFeedCount = 3;

// Picks the shortest feed likely to hold the day, to keep downloads small. A day 3 days back
// starts with the daily feed, one 30 days back with the 90-day feed, one 81 days back with the
// history. The 80 leaves a margin below the 90 days. A wrong guess costs one more request, as
// referenceTable() moves on to the next feed.
int firstFeedFor(const QDate& day)
{
    const QDate today = todayIn(publishingZone());
    if (day >= today.addDays(-4))
        return 0;
    if (day >= today.addDays(-80))
        return 1;
    return 2;
}

// The day's table from a feed when the feed reaches back to it. It is final when the feed
// already holds a later day, or when the day has passed where the rates are published.
std::optional<std::pair<QString, bool>> answerFromFeed(const QBExchangeRate::DayTables& tables, const QDate& day)
{
    const std::optional<std::pair<QDate, QString>> found = QBExchangeRate::publishedTableForDay(tables, day);
    if (!found)
        return std::nullopt;
    // For a Sunday the table found is Friday's. Asked on that Sunday, it is not final; asked on
    // Monday, it is, because the day has passed. A feed that holds the day itself also makes the
    // answer final.
    const bool final = tables.lastKey() >= day || day < todayIn(publishingZone());
    return std::make_pair(found->second, final);
}

// Answers from a feed in memory if one covers the day, else downloads feed number `feed`, and goes
// on to the next longer one while the day lies before the feed's first. `done` is called once,
// possibly before this returns.
void referenceTable(const QDate& day, int feed, const TableDone& done)
{
    const QString name = QString::fromLatin1(referenceFeeds[feed]);
    std::optional<std::pair<QString, bool>> known;
    bool feedIsFresh = false;
    {
        // A feed read before answers for every day it covers for good, and for later days while fresh.
        MemoryCache& cache = memoryCache();
        std::lock_guard lock(cache.mutex);
        for (const MemoryCache::Feed& feedRead : std::as_const(cache.feeds)) {
            // A stale feed that ends before the day may lack rates published since, so it may not
            // answer. One that reaches the day or beyond it stays usable at any age.
            if (feedRead.tables.isEmpty() || (feedRead.tables.lastKey() < day && !isFresh(feedRead.fetched)))
                continue;
            // A feed that starts after the day gives nothing, so the search goes on with the other
            // feeds in memory.
            if ((known = answerFromFeed(feedRead.tables, day)))
                break;
        }
        const auto read = cache.feeds.constFind(name);
        feedIsFresh = read != cache.feeds.constEnd() && isFresh(read->fetched);
    }
    if (known) {
        // Outside the lock: what it calls caches the table.
        done(*known);
        return;
    }
    // This feed was read a moment ago and does not reach back far enough: the next one may.
    if (feedIsFresh && feed + 1 < referenceFeedCount) {
        referenceTable(day, feed + 1, done);
        return;
    }
    // Reached when this feed is missing or stale, or when it is the last one, as there is no
    // longer feed to turn to.
    const Result<QUrl> url = QBExchangeRate::referenceRatesUrl(name);
    if (!url) {
        done(url.error());
        return;
    }
    // The last feed gets the larger size limit and eight times the set time: 120 seconds with the
    // default of 15.
    const bool history = feed == referenceFeedCount - 1;
    // The whole history is large: it may take longer than a day's table.
    const std::chrono::milliseconds timeout = QBExchangeRate::requestTimeout() * (history ? 8 : 1);
    const QUrl address = url.value();
    fetch(address, history ? QBExchangeRate::maxHistoryBytes : QBExchangeRate::maxAnswerBytes, timeout,
          [day, feed, name, address, done](const Result<QByteArray>& answer) {
              // A failed download ends the search; a longer feed is tried only when this one was
              // read and does not reach back to the day.
              if (!answer) {
                  logWarn(QStringLiteral("Some error while fetching exchange data: %1 %2"), QBExchangeRate::loggableUrl(address), answer.error().message);
                  done(answer.error());
                  return;
              }
              Result<QBExchangeRate::DayTables> tables = QBExchangeRate::tablesFromReferenceRates(answer.value());
              if (!tables) {
                  logWarn(QStringLiteral("Unreadable euro reference rates from %1: %2"), QBExchangeRate::loggableUrl(address), tables.error().message);
                  done(Error::withMessage(QStringLiteral("The euro reference rates from %1 could not be read: %2")
                                              .arg(address.host(), tables.error().message)));
                  return;
              }
              // The answer is copied out before the tables are moved into the cache, and `done` is
              // called only after the lock is released.
              std::optional<std::pair<QString, bool>> found = answerFromFeed(tables.value(), day);
              {
                  MemoryCache& cache = memoryCache();
                  std::lock_guard lock(cache.mutex);
                  // Replaces an earlier reading of the same feed and restarts its freshness, also
                  // when the day was not found in it.
                  cache.feeds.insert(name, MemoryCache::Feed{std::move(tables).value(), QDateTime::currentDateTimeUtc()});
              }
              if (found) {
                  done(*found);
              } else if (feed + 1 < referenceFeedCount) {
                  referenceTable(day, feed + 1, done);
              } else {
                  done(Error::withMessage(QStringLiteral("No euro reference rates are published for %1 or before it.")
                                              .arg(day.toString(Qt::ISODate))));
              }
          });
}

// The day's table from the service of the "table" kind.
void serviceTable(const QString& dayKey, const QDate& day, const QString& from, const QString& to, const TableDone& done)
{
    const Result<QUrl> url = QBExchangeRate::requestUrl(dayKey, from, to);
    if (!url) {
        done(url.error());
        return;
    }
    const QUrl address = url.value();
    fetch(address, QBExchangeRate::maxAnswerBytes, QBExchangeRate::requestTimeout(),
          [address, day, done](const Result<QByteArray>& answer) {
              if (!answer) {
                  logWarn(QStringLiteral("Some error while fetching exchange data: %1 %2"), QBExchangeRate::loggableUrl(address), answer.error().message);
                  done(answer.error());
                  return;
              }
              // Today's answer may still change; a past day's does not.
              done(std::make_pair(QString::fromUtf8(answer.value()), day < todayIn(userTimeZone())));
          });
}

// The configured base address, checked: https, or http on this machine only.
Result<QUrl> serviceBase()
{
    const QString base = QBUserDefaults::standard()->objectForKey(QBExchangeRate::serviceUrlKey).stringValue().trimmed();
    if (base.isEmpty())
        return Error::withMessage(QStringLiteral("No exchange-rate service is configured (the setting %1 is empty).")
                                      .arg(QBExchangeRate::serviceUrlKey));
    // Strict parsing refuses a malformed address instead of repairing it. An address with a query
    // is refused because a path is appended here and requestUrl() sets a query of its own.
    QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || !url.query().isEmpty() ||
        !(scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopback(url.host()))))
        return Error::withMessage(
            QStringLiteral("The exchange-rate service address is not usable (it must be an https address)."));
    QString path = url.path();
    // With the slash added, "/rates" becomes "/rates/", so that appending a name gives
    // "/rates/exchangerate" and not "/ratesexchangerate".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path);
    return url;
}

// The documents of the uids, found with one fetch.
QHash<QString, DocumentEntity*> documentsWithUids(ManagedObjectContext* context, const QStringList& uids)
{
    QHash<QString, DocumentEntity*> documents;
    PropertyValue::List values;
    for (const QString& uid : uids)
        values.append(PropertyValue(uid));
    const std::optional<QList<ManagedObject*>> found = context->qzFetch(
        DocumentEntity::entityName(), Predicate::withFormat(QStringLiteral("uid IN %@"), {PropertyValue(values)}));
    // A failed fetch gives the same empty result as no match, so the caller reports those
    // documents as gone.
    if (!found)
        return documents;
    for (ManagedObject* object : *found) {
        if (auto* document = dynamic_cast<DocumentEntity*>(object))
            documents.insert(document->uid(), document);
    }
    return documents;
}

}  // namespace

QBExchangeRate::~QBExchangeRate()
{
    // Called here, while this class's own members still exist; they are destroyed right after this
    // body.
    detachBeforeRelease();
}

void QBExchangeRate::updateExchangeRateForDocument(DocumentEntity* document)
{
    // A rate from the cache is applied before this returns. Otherwise a request is started without
    // a completion, and its failure shows only in the log and the shared failure records.
    if (!updateExchangeRateFromCache(document))
        asyncUpdateExchangeRateForDocument(document);
}

// True only when a rate was applied. It changes the document but does not save its context, unlike
// the asynchronous way.
bool QBExchangeRate::updateExchangeRateFromCache(DocumentEntity* document)
{
    if (!document)
        return false;
    const QString from = document->currencyCode();
    const QString to = document->defaultCurrencyCode();
    const QDateTime day = dayOf(document);
    const QString table = cachedTable(dayText(day));
    if (table.isEmpty())
        return false;
    bool applied = false;
    // handleParseRates() calls the block before it returns, which is why capturing local variables
    // by reference works here.
    handleParseRates(table, day, from, to, [&](const std::optional<Decimal>& rate, const QDateTime& date) {
        // A table without one of the currencies: the service is asked, it may know better now.
        if (!rate)
            return;
        applyRate(document, rate, date);
        applied = true;
    });
    return applied;
}

void QBExchangeRate::asyncUpdateExchangeRateForDocument(DocumentEntity* document, Completion completion)
{
    if (!document) {
        if (completion)
            completion(Error::withMessage(QStringLiteral("No document to update the exchange rate of.")));
        return;
    }
    const QString from = document->currencyCode();
    const QString to = document->defaultCurrencyCode();
    // Equal currencies need no rate: this succeeds without a request, without counting as pending
    // and without touching the document.
    if (from == to) {
        if (completion)
            completion(Result<void>::success());
        return;
    }
    const QString uid = document->uid();
    const QDateTime day = dayOf(document);
    const QString dayKey = dayText(day);
    const QDate calendarDay = QDate::fromString(dayKey, Qt::ISODate);
    const QString type = QBUserDefaults::standard()->objectForKey(serviceTypeKey).stringValue().trimmed();

    // Every request is counted until it has settled; a failure is kept for whoever reports.
    ++*m_pending;
    // Captures the shared counters and not the helper, so that a request can still settle after
    // the helper is gone. Each waiter has its own `finish`, which must run exactly once or the
    // pending count never returns to its earlier value.
    const auto finish = [pending = m_pending, failure = m_failure, failedDocuments = m_failedDocuments,
                         completion](const Result<void>& result) {
        --*pending;
        if (!result) {
            *failure = result.error().message;
            ++*failedDocuments;
        }
        if (completion)
            completion(result);
    };

    // A request for the same day and currencies that is under way answers this document too.
    const QString joinKey = type + QLatin1Char('\n') + dayKey + QLatin1Char('\n') + from + QLatin1Char('\n') + to;
    const std::shared_ptr<Joined> joined = m_joined;
    {
        std::lock_guard lock(joined->mutex);
        const auto running = joined->waiting.find(joinKey);
        if (running != joined->waiting.end()) {
            running->append(Joined::Waiter{uid, document->objectID(), finish});
            return;
        }
        // Registered before the request starts, because a feed in memory can answer at once and
        // `apply` must then find this waiter. From here on each outcome has to go through `apply`,
        // failures included; otherwise the key stays taken and later documents wait for nothing.
        joined->waiting.insert(joinKey, {Joined::Waiter{uid, document->objectID(), finish}});
    }

    // Only copies travel with the request: the helper may be gone when the answer comes.
    const std::weak_ptr<QBLibraryAccess> weakLibrary = library();
    const std::weak_ptr<int> helperAlive = m_alive;
    const TableDone apply = [=](const TableAnswer& answer) {
        QList<Joined::Waiter> waiters;
        {
            std::lock_guard lock(joined->mutex);
            // Takes the list out under the lock, so a document that asks from now on starts a new
            // request instead of joining one that has already been answered.
            waiters = joined->waiting.take(joinKey);
        }
        const auto finishAll = [](const QList<Joined::Waiter>& all, const Result<void>& result) {
            for (const Joined::Waiter& waiter : all)
                waiter.finish(result);
        };
        if (!answer) {
            finishAll(waiters, answer.error());
            return;
        }
        const QString& table = answer.value().first;
        // Stored before the library is looked up: the table is useful to later lookups even when
        // this library has been closed meanwhile.
        storeTable(dayKey, table.toUtf8(), answer.value().second);
        const std::optional<Decimal> rate = rateFromTable(table, from, to);
        VelLogger::shared().verbose(QStringLiteral("Prepare to set %1 documents with rate %2 for date %3")
                                        .arg(QString::number(waiters.size()),
                                             rate ? rate->toString() : QStringLiteral("(unknown)"), dayKey));
        // A helper that is gone is treated like a closed library, even if the library itself still
        // exists.
        const std::shared_ptr<QBLibraryAccess> library = helperAlive.expired() ? nullptr : weakLibrary.lock();
        const std::shared_ptr<ManagedObjectContext> moc = library ? library->moc() : nullptr;
        if (!moc) {
            logWarn(QStringLiteral("No valid private moc for: %1 %2"), QStringLiteral("(none)"), dayKey);
            finishAll(waiters, Error::withMessage(QStringLiteral("The library is closed.")));
            return;
        }
        // The documents are touched only inside this block, which the context runs. The weak
        // pointer keeps the waiting block from holding the context alive.
        moc->perform([=, weakMoc = std::weak_ptr<ManagedObjectContext>(moc)] {
            const std::shared_ptr<ManagedObjectContext> context = weakMoc.lock();
            // The documents the context holds already, then one fetch for the others.
            QHash<QString, DocumentEntity*> documents;
            QStringList missing;
            for (const Joined::Waiter& waiter : waiters) {
                ManagedObject* registered = context && waiter.objectID ? context->objectRegisteredForID(waiter.objectID) : nullptr;
                auto* document = dynamic_cast<DocumentEntity*>(registered);
                // The registered object is used only if it is undeleted and still has the uid that
                // was asked for; otherwise the document is looked up by uid.
                if (document && !document->isDeleted() && document->uid() == waiter.uid)
                    documents.insert(waiter.uid, document);
                else
                    missing.append(waiter.uid);
            }
            if (context && !missing.isEmpty())
                documents.insert(documentsWithUids(context.get(), missing));
            // Outcomes are collected and reported after the save, so that a completion sees the
            // documents as they were saved.
            QList<std::pair<Completion, Result<void>>> results;
            bool applied = false;
            for (const Joined::Waiter& waiter : waiters) {
                DocumentEntity* found = documents.value(waiter.uid);
                if (!found) {
                    logWarn(QStringLiteral("Not able to find doc again: %1"), waiter.uid);
                    results.append({waiter.finish, Error::withMessage(QStringLiteral("The document is gone."))});
                    continue;
                }
                // Its day or its currencies changed while the request ran: a later request is due.
                if (dayText(dayOf(found)) != dayKey || found->currencyCode() != from || found->defaultCurrencyCode() != to) {
                    logWarn(QStringLiteral("Something does not match: %1"), dayKey);
                    results.append({waiter.finish, Error::withMessage(QStringLiteral(
                                                       "The document changed while its exchange rate was fetched."))});
                    continue;
                }
                // An unknown rate is applied too: it clears the old rate, date and amount, which
                // is saved even though the waiter gets an error.
                applyRate(found, rate, day);
                applied = true;
                if (!rate) {
                    results.append({waiter.finish, Error::withMessage(QStringLiteral("The exchange rate of %1 to %2 on %3 is unknown.")
                                                                          .arg(from, to, dayKey))});
                    continue;
                }
                VelLogger::shared().verbose(QStringLiteral("Setting amount %1 for date %2")
                                                .arg(found->amount() ? found->amount()->toString() : QString(), dayKey));
                results.append({waiter.finish, Result<void>::success()});
            }
            // One save for every document the answer served.
            if (applied)
                context->qzSaveAndHandleError();
            if (!rate)
                logWarn(QStringLiteral("Exchange rate unknown for %1 to %2 on %3"), from, to, dayKey);
            for (const auto& [done, result] : results)
                done(result);
        });
    };

    const auto fail = [&](const Error& error) {
        logWarn(QStringLiteral("Exchange rates: %1"), error.message);
        // `apply` and the error are copied because the block may be queued and run after this
        // method has returned.
        runOnMainThread([apply, error] { apply(error); });
    };
    if (type.isEmpty() || type == euroReferenceRatesType) {
        // Checked before any feed is used, so an unusable setting is reported even when a feed in
        // memory could have answered.
        if (const Result<QUrl> base = serviceBase(); !base) {
            fail(base.error());
            return;
        }
        referenceTable(calendarDay, firstFeedFor(calendarDay), apply);
    } else if (type == rateTableType) {
        if (const Result<QUrl> url = requestUrl(dayKey, from, to); !url) {
            fail(url.error());
            return;
        }
        serviceTable(dayKey, calendarDay, from, to, apply);
    } else {
        fail(Error::withMessage(QStringLiteral("Unknown kind of exchange-rate service \"%1\" (the setting %2); use %3 or %4.")
                                    .arg(type, serviceTypeKey, euroReferenceRatesType, rateTableType)));
    }
}

// Calls the block exactly once, before returning. An empty table gives no rate and an invalid
// date; a table that lacks a currency gives no rate but keeps the date.
void QBExchangeRate::handleParseRates(const QString& table, const QDateTime& date, const QString& from,
                                      const QString& to, const ParseBlock& block)
{
    VelLogger::shared().verbose(QStringLiteral("handleParseRates %1 %2 -> %3").arg(dayText(date), from, to));
    if (table.isEmpty()) {
        block(std::nullopt, QDateTime());
        return;
    }
    const std::optional<Decimal> rate = rateFromTable(table, from, to);
    VelLogger::shared().verbose(QStringLiteral("Final rate %1 for date %2")
                                    .arg(rate ? rate->toString() : QStringLiteral("(unknown)"), dayText(date)));
    block(rate, date);
}

// The table states how much of each currency equals one unit of its base, so the rate is 1 / from
// * to. With USD 1.25 and GBP 0.8, USD to GBP is 1 / 1.25 * 0.8 = 0.64. The base needs a line of
// its own with rate 1. Equal currencies give 1, but only for a table that is not empty.
std::optional<Decimal> QBExchangeRate::rateFromTable(const QString& table, const QString& from, const QString& to)
{
    if (table.isEmpty())
        return std::nullopt;
    if (from == to)
        return Decimal(1);
    std::optional<Decimal> rateFrom;
    std::optional<Decimal> rateTo;
    for (const QStringView line : QStringView(table).split(QLatin1Char('\n'))) {
        const QList<QStringView> columns = line.split(QLatin1Char('\t'));
        // A line without a rate is skipped.
        if (columns.size() < 2)
            continue;
        const QStringView code = columns[0].trimmed();
        const Decimal rate = qzDecimalNumberWithString(columns[1].trimmed());
        // Later lines overwrite earlier ones; a rate that cannot be divided by makes it unknown.
        const std::optional<Decimal> usable =
            rate.isNaN() || rate == Decimal(0) ? std::nullopt : std::optional<Decimal>(rate);
        // Two separate tests, not an either-or. An unusable later line also clears a good rate
        // read earlier for that code.
        if (code == from)
            rateFrom = usable;
        if (code == to)
            rateTo = usable;
    }
    if (!rateFrom || !rateTo)
        return std::nullopt;
    const Decimal rate = qb_decimalNumberByDividingBy(Decimal(1), *rateFrom) * *rateTo;
    if (rate.isNaN())
        return std::nullopt;
    return rate;
}

Decimal QBExchangeRate::applyExchangeRate(const Decimal& rate, const Decimal& amount)
{
    // Rounds to two places whatever the currency: 19.99 at a rate of 0.64 is 12.7936 and becomes
    // 12.79.
    return decimalNumberByRoundingToDecimalPlaces(amount * rate, 2, Decimal::RoundingMode::Plain);
}

QString QBExchangeRate::cacheFolder()
{
    const QString folder = QDir(qbPrivateCacheFolder()).filePath(QStringLiteral("ExchangeRates"));
    // Made on each call, so callers can read or write a day's file without preparing the folder,
    // even if it was removed during the run.
    qbMakeDirs(folder);
    return folder;
}

std::chrono::milliseconds QBExchangeRate::requestTimeout()
{
    return std::chrono::milliseconds(memoryCache().timeoutMilliseconds.load());
}

void QBExchangeRate::setRequestTimeout(std::chrono::milliseconds timeout)
{
    // Holds for the whole process and for requests started afterwards; a running one keeps its
    // limit.
    memoryCache().timeoutMilliseconds.store(timeout.count());
}

std::chrono::seconds QBExchangeRate::cacheLifetime()
{
    return std::chrono::seconds(memoryCache().lifetimeSeconds.load());
}

void QBExchangeRate::setCacheLifetime(std::chrono::seconds lifetime)
{
    memoryCache().lifetimeSeconds.store(lifetime.count());
}

// Files are left alone, so a day with a final table is read from disk again on its next lookup,
// while provisional tables and feeds have to be fetched anew.
void QBExchangeRate::clearMemoryCache()
{
    MemoryCache& cache = memoryCache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
    cache.feeds.clear();
}

Result<QUrl> QBExchangeRate::requestUrl(const QString& day, const QString& from, const QString& to)
{
    Result<QUrl> base = serviceBase();
    if (!base)
        return base;
    const QString token = QBUserDefaults::standard()->objectForKey(tokenKey).stringValue().trimmed();
    if (token.isEmpty())
        return Error::withMessage(
            QStringLiteral("No access token for the exchange-rate service is configured (the setting %1 is empty).")
                .arg(tokenKey));
    QUrl url = base.value();
    url.setPath(url.path() + QStringLiteral("exchangerate"));
    QUrlQuery query;
    // The values are encoded first because QUrlQuery would leave a character such as "+" as it is:
    // "a+b&c" is sent as "a%2Bb%26c".
    query.addQueryItem(QStringLiteral("t"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
    query.addQueryItem(QStringLiteral("date"), day);
    // An empty currency code is sent as XXX, so the parameter is not blank.
    query.addQueryItem(QStringLiteral("from"),
                       QString::fromLatin1(QUrl::toPercentEncoding(from.isEmpty() ? QStringLiteral("XXX") : from)));
    query.addQueryItem(QStringLiteral("to"),
                       QString::fromLatin1(QUrl::toPercentEncoding(to.isEmpty() ? QStringLiteral("XXX") : to)));
    url.setQuery(query);
    return url;
}

// Needs only the base address; no token is read or sent for the feeds.
Result<QUrl> QBExchangeRate::referenceRatesUrl(const QString& feed)
{
    Result<QUrl> base = serviceBase();
    if (!base)
        return base;
    QUrl url = base.value();
    url.setPath(url.path() + feed);
    return url;
}

// Reads nested Cube elements: one with a time opens a day, and those after it with a currency and
// rate belong to that day. A day with USD at 1.25 becomes the lines EUR 1 and USD 1.25, with a tab
// between code and rate.
Result<QBExchangeRate::DayTables> QBExchangeRate::tablesFromReferenceRates(const QByteArray& xml)
{
    static const QRegularExpression code(QStringLiteral("^[A-Z]{3}$"));
    // Admits plain positive decimals only; signs, exponents and grouping marks do not match, and
    // such a rate is skipped without failing the feed.
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,12}(\\.[0-9]{1,12})?$"));
    DayTables tables;
    QXmlStreamReader reader(xml);
    QDate current;
    QString table;
    // Finishes the day read so far, and is needed once more after the loop for the last day. A day
    // without usable rates is left out, so lookups fall back to the day before it. The euro line
    // is added here because rateFromTable() needs one for the base.
    const auto close = [&] {
        if (current.isValid() && !table.isEmpty())
            tables.insert(current, QStringLiteral("EUR\t1\n") + table);
        current = QDate();
        table.clear();
    };
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("Cube"))
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (attributes.hasAttribute(QLatin1String("time"))) {
            close();
            // An unreadable date leaves `current` invalid, so the rates under it are skipped and
            // not added to the previous day.
            current = QDate::fromString(attributes.value(QLatin1String("time")).toString(), Qt::ISODate);
            continue;
        }
        const QString currency = attributes.value(QLatin1String("currency")).toString();
        const QString rate = attributes.value(QLatin1String("rate")).toString().trimmed();
        // The outer Cube, which has neither time nor currency, is dropped here. A euro line in the
        // feed is ignored so that it cannot override the one added in `close`.
        if (!current.isValid() || !code.match(currency).hasMatch() || !number.match(rate).hasMatch() ||
            currency == QLatin1String("EUR"))
            continue;
        const Decimal value = qzDecimalNumberWithString(rate);
        // Text such as "0.00" passes the pattern but cannot be divided by.
        if (value.isNaN() || value == Decimal(0))
            continue;
        table += currency + QLatin1Char('\t') + rate + QLatin1Char('\n');
    }
    close();
    // A feed that breaks off is refused as a whole, even if some days were read: its last day
    // could be incomplete and would be cached as if it were whole.
    if (reader.hasError())
        return Error::withMessage(reader.errorString());
    if (tables.isEmpty())
        return Error::withMessage(QStringLiteral("the feed holds no day of rates"));
    return tables;
}

// With tables for Friday and Monday, Sunday finds Monday as the first later day and steps back to
// Friday; Friday itself gives Friday. A day before the first table gives nothing, since there is
// no entry to step back to.
std::optional<std::pair<QDate, QString>> QBExchangeRate::publishedTableForDay(const DayTables& tables, QDate day)
{
    // The first day after `day`, then one back: the last day on or before it.
    auto found = tables.upperBound(day);
    if (found == tables.constBegin())
        return std::nullopt;
    --found;
    return std::make_pair(found.key(), found.value());
}

QString QBExchangeRate::loggableUrl(const QUrl& url)
{
    QUrl shown = url;
    QUrlQuery query(shown);
    // Only the token is dropped; day and currencies stay in the text, so a log line still tells
    // which request it was.
    query.removeAllQueryItems(QStringLiteral("t"));
    shown.setQuery(query);
    return shown.toString();
}

QDateTime QBExchangeRate::dayOf(const DocumentEntity* document)
{
    const QDateTime date = document ? document->date() : QDateTime();
    // A document without a valid date counts as today's, so its day moves on at midnight and a
    // request running across it no longer matches.
    return date.isValid() ? date : dayStart(QDateTime::currentDateTime());
}

QString QBExchangeRate::dayText(const QDateTime& day)
{
    if (!day.isValid())
        return QString();
    // The day is taken in the user's time zone: 23:30 UTC is already the next day at UTC+2. This
    // text names the cache file and is compared again when an answer arrives, so both must be made
    // here.
    return day.toTimeZone(userTimeZone()).toString(QStringLiteral("yyyy-MM-dd"));
}

// Keeps the three values consistent. Without a rate, the rate, its date and the amount are all
// cleared; with a rate but no gross, only the amount is empty. A gross of 100 at 0.64 gives 64.
void QBExchangeRate::applyRate(DocumentEntity* document, const std::optional<Decimal>& rate, const QDateTime& day)
{
    document->setExchangeRate(rate);
    document->setExchangeRateDate(rate ? day : QDateTime());
    const std::optional<Decimal> gross = document->gross();
    document->setAmount(rate && gross ? std::optional<Decimal>(applyExchangeRate(*rate, *gross)) : std::nullopt);
}
