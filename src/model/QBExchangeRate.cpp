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
#include <QUrlQuery>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// The memory cache every instance shares: a day's text to the table and when it was fetched.
struct MemoryCache {
    struct Entry {
        QString table;
        QDateTime fetched;
    };
    std::mutex mutex;
    QHash<QString, Entry> entries;
    std::atomic<qint64> lifetimeSeconds{12 * 60 * 60};
    std::atomic<qint64> timeoutMilliseconds{15000};
};

MemoryCache& memoryCache()
{
    static MemoryCache* const cache = new MemoryCache;  // never destroyed: requests may outlive statics
    return *cache;
}

bool isFresh(const QDateTime& fetched)
{
    return fetched.isValid() &&
           fetched.secsTo(QDateTime::currentDateTimeUtc()) < memoryCache().lifetimeSeconds.load();
}

// The fresh table of the day from memory, then from the day's file; empty when neither has one.
QString cachedTable(const QString& day)
{
    MemoryCache& cache = memoryCache();
    std::lock_guard lock(cache.mutex);
    const auto found = cache.entries.constFind(day);
    if (found != cache.entries.constEnd() && isFresh(found->fetched)) {
        VelLogger::shared().verbose(QStringLiteral("Taking rate from mem cache: %1").arg(day));
        return found->table;
    }
    const QString path = QDir(QBExchangeRate::cacheFolder()).filePath(day);
    const QFileInfo info(path);
    if (!info.isFile() || !isFresh(info.lastModified().toUTC()))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString table = QString::fromUtf8(file.read(QBExchangeRate::maxAnswerBytes));
    cache.entries.insert(day, MemoryCache::Entry{table, info.lastModified().toUTC()});
    VelLogger::shared().verbose(QStringLiteral("Taking rate from file cache: %1").arg(QUrl::fromLocalFile(path).toString()));
    return table;
}

void storeTable(const QString& day, const QByteArray& data)
{
    MemoryCache& cache = memoryCache();
    std::lock_guard lock(cache.mutex);
    cache.entries.insert(day, MemoryCache::Entry{QString::fromUtf8(data), QDateTime::currentDateTimeUtc()});
    const QString path = QDir(QBExchangeRate::cacheFolder()).filePath(day);
    VelLogger::shared().verbose(QStringLiteral("Writing cached data to %1").arg(QUrl::fromLocalFile(path).toString()));
    const Result<void> written = writeFileAtomically(path, data);
    if (!written)
        logWarn(QStringLiteral("Exchange rates could not be cached: %1").arg(written.error().message));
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
    QString cleaned = text;
    cleaned.replace(url.toString(), QBExchangeRate::loggableUrl(url));
    const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("t"), QUrl::FullyDecoded);
    if (!token.isEmpty()) {
        cleaned.replace(token, QStringLiteral("…"));
        cleaned.replace(QString::fromLatin1(QUrl::toPercentEncoding(token)), QStringLiteral("…"));
    }
    return cleaned;
}

void runOnMainThread(std::function<void()> block)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        block();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

// One GET with a time-out and a size cap; `done` gets the body, or an error, on the main thread.
void fetch(const QUrl& url, std::function<void(const Result<QByteArray>&)> done)
{
    runOnMainThread([url, done = std::move(done)] {
        // A new manager for every request, gone with it.
        auto* manager = new QNetworkAccessManager;
        QNetworkRequest request(url);
        request.setTransferTimeout(int(QBExchangeRate::requestTimeout().count()));
        // A redirect is an answer other than 200, not a second request carrying the token.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = manager->get(request);
        // The transfer time-out watches for silence; this one bounds a slow trickle too.
        QTimer::singleShot(QBExchangeRate::requestTimeout(), reply, [reply] { reply->abort(); });
        auto oversized = std::make_shared<bool>(false);
        const auto checkSize = [reply, oversized](qint64 received) {
            if (received > QBExchangeRate::maxAnswerBytes && !*oversized) {
                *oversized = true;
                reply->abort();
            }
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, checkSize] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                checkSize(length.toLongLong());
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [checkSize](qint64 received, qint64) { checkSize(received); });
        QObject::connect(reply, &QNetworkReply::finished, manager, [manager, reply, url, oversized, done] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QNetworkReply::NetworkError error = reply->error();
            const QString errorText = reply->errorString();
            const QByteArray data =
                *oversized || !reply->isOpen() ? QByteArray() : reply->read(QBExchangeRate::maxAnswerBytes + 1);
            reply->deleteLater();
            manager->deleteLater();
            if (*oversized || data.size() > QBExchangeRate::maxAnswerBytes) {
                done(Error::withMessage(QStringLiteral("The exchange-rate service answered with more than %1 bytes.")
                                            .arg(QBExchangeRate::maxAnswerBytes)));
            } else if (error == QNetworkReply::OperationCanceledError) {
                done(Error::withMessage(QStringLiteral("The exchange-rate service did not answer within %1 seconds.")
                                            .arg(QBExchangeRate::requestTimeout().count() / 1000.0)));
            } else if (status != 0 && status != 200) {
                done(Error::withMessage(QStringLiteral("The exchange-rate service answered with status %1.").arg(status)));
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

DocumentEntity* documentWithUid(ManagedObjectContext* context, const QString& uid)
{
    const std::optional<QList<ManagedObject*>> found = context->qzFetch(
        DocumentEntity::entityName(), Predicate::withFormat(QStringLiteral("uid = %@"), {PropertyValue(uid)}));
    if (!found || found->isEmpty())
        return nullptr;
    return dynamic_cast<DocumentEntity*>(found->first());
}

}  // namespace

QBExchangeRate::~QBExchangeRate()
{
    detachBeforeRelease();
}

void QBExchangeRate::updateExchangeRateForDocument(DocumentEntity* document)
{
    if (!updateExchangeRateFromCache(document))
        asyncUpdateExchangeRateForDocument(document);
}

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
    const auto finish = [completion](const Result<void>& result) {
        if (completion)
            completion(result);
    };
    if (!document) {
        finish(Error::withMessage(QStringLiteral("No document to update the exchange rate of.")));
        return;
    }
    const QString from = document->currencyCode();
    const QString to = document->defaultCurrencyCode();
    if (from == to) {
        finish(Result<void>::success());
        return;
    }
    const QString uid = document->uid();
    const QDateTime day = dayOf(document);
    const QString dayKey = dayText(day);
    const Result<QUrl> url = requestUrl(dayKey, from, to);
    if (!url) {
        logWarn(QStringLiteral("Exchange rates: %1").arg(url.error().message));
        finish(url.error());
        return;
    }
    // Only copies travel with the request: the helper may be gone when the answer comes.
    const std::weak_ptr<QBLibraryAccess> weakLibrary = library();
    const std::weak_ptr<int> helperAlive = m_alive;
    const QUrl address = url.value();
    fetch(address, [=](const Result<QByteArray>& answer) {
        if (!answer) {
            logWarn(QStringLiteral("Some error while fetching exchange data: %1 %2")
                        .arg(loggableUrl(address), answer.error().message));
            finish(answer.error());
            return;
        }
        storeTable(dayKey, answer.value());
        const std::optional<Decimal> rate = rateFromTable(QString::fromUtf8(answer.value()), from, to);
        VelLogger::shared().verbose(QStringLiteral("Prepare to set %1 with rate %2 for date %3")
                                        .arg(uid, rate ? rate->toString() : QStringLiteral("(unknown)"), dayKey));
        const std::shared_ptr<QBLibraryAccess> library = helperAlive.expired() ? nullptr : weakLibrary.lock();
        const std::shared_ptr<ManagedObjectContext> moc = library ? library->moc() : nullptr;
        if (!moc) {
            logWarn(QStringLiteral("No valid private moc for: %1 %2").arg(QStringLiteral("(none)"), dayKey));
            finish(Error::withMessage(QStringLiteral("The library is closed.")));
            return;
        }
        moc->perform([=, weakMoc = std::weak_ptr<ManagedObjectContext>(moc)] {
            const std::shared_ptr<ManagedObjectContext> context = weakMoc.lock();
            DocumentEntity* found = context ? documentWithUid(context.get(), uid) : nullptr;
            if (!found) {
                logWarn(QStringLiteral("Not able to find doc again: %1").arg(uid));
                finish(Error::withMessage(QStringLiteral("The document is gone.")));
                return;
            }
            // Its day or its currencies changed while the request ran: a later request is due.
            if (dayText(dayOf(found)) != dayKey || found->currencyCode() != from || found->defaultCurrencyCode() != to) {
                logWarn(QStringLiteral("Something does not match: %1").arg(dayKey));
                finish(Error::withMessage(QStringLiteral("The document changed while its exchange rate was fetched.")));
                return;
            }
            applyRate(found, rate, day);
            context->qzSaveAndHandleError();
            if (!rate) {
                logWarn(QStringLiteral("Exchange rate unknown for %1 to %2 on %3").arg(from, to, dayKey));
                finish(Error::withMessage(
                    QStringLiteral("The exchange rate of %1 to %2 on %3 is unknown.").arg(from, to, dayKey)));
                return;
            }
            VelLogger::shared().verbose(QStringLiteral("Setting amount %1 for date %2")
                                            .arg(found->amount() ? found->amount()->toString() : QString(), dayKey));
            finish(Result<void>::success());
        });
    });
}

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
    return decimalNumberByRoundingToDecimalPlaces(amount * rate, 2, Decimal::RoundingMode::Plain);
}

QString QBExchangeRate::cacheFolder()
{
    const QString folder = QDir(qbPrivateCacheFolder()).filePath(QStringLiteral("ExchangeRates"));
    qbMakeDirs(folder);
    return folder;
}

std::chrono::milliseconds QBExchangeRate::requestTimeout()
{
    return std::chrono::milliseconds(memoryCache().timeoutMilliseconds.load());
}

void QBExchangeRate::setRequestTimeout(std::chrono::milliseconds timeout)
{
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

void QBExchangeRate::clearMemoryCache()
{
    MemoryCache& cache = memoryCache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
}

Result<QUrl> QBExchangeRate::requestUrl(const QString& day, const QString& from, const QString& to)
{
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    const QString base = defaults->objectForKey(serviceUrlKey).stringValue().trimmed();
    if (base.isEmpty())
        return Error::withMessage(
            QStringLiteral("No exchange-rate service is configured (the setting %1 is empty).").arg(serviceUrlKey));
    const QString token = defaults->objectForKey(tokenKey).stringValue().trimmed();
    if (token.isEmpty())
        return Error::withMessage(
            QStringLiteral("No access token for the exchange-rate service is configured (the setting %1 is empty).")
                .arg(tokenKey));
    QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || !url.query().isEmpty() ||
        !(scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopback(url.host()))))
        return Error::withMessage(
            QStringLiteral("The exchange-rate service address is not usable (it must be an https address)."));
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("exchangerate"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("t"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
    query.addQueryItem(QStringLiteral("date"), day);
    query.addQueryItem(QStringLiteral("from"),
                       QString::fromLatin1(QUrl::toPercentEncoding(from.isEmpty() ? QStringLiteral("XXX") : from)));
    query.addQueryItem(QStringLiteral("to"),
                       QString::fromLatin1(QUrl::toPercentEncoding(to.isEmpty() ? QStringLiteral("XXX") : to)));
    url.setQuery(query);
    return url;
}

QString QBExchangeRate::loggableUrl(const QUrl& url)
{
    QUrl shown = url;
    QUrlQuery query(shown);
    query.removeAllQueryItems(QStringLiteral("t"));
    shown.setQuery(query);
    return shown.toString();
}

QDateTime QBExchangeRate::dayOf(const DocumentEntity* document)
{
    const QDateTime date = document ? document->date() : QDateTime();
    return date.isValid() ? date : dayStart(QDateTime::currentDateTime());
}

QString QBExchangeRate::dayText(const QDateTime& day)
{
    if (!day.isValid())
        return QString();
    return day.toTimeZone(userTimeZone()).toString(QStringLiteral("yyyy-MM-dd"));
}

void QBExchangeRate::applyRate(DocumentEntity* document, const std::optional<Decimal>& rate, const QDateTime& day)
{
    document->setExchangeRate(rate);
    document->setExchangeRateDate(rate ? day : QDateTime());
    const std::optional<Decimal> gross = document->gross();
    document->setAmount(rate && gross ? std::optional<Decimal>(applyExchangeRate(*rate, *gross)) : std::nullopt);
}
