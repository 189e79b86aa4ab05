#pragma once

#include "model/QBBillvaneUtil.h"
#include "model/QBLibraryAccess.h"

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Result.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DocumentEntity;

// The library's exchange-rate helper: brings a foreign-currency document's exchangeRate,
// exchangeRateDate and amount (gross in the default currency) up to date from the rate table of
// the document's day.
//
// A day's table (lines "<code>\t<rate>", all rates against one common base) comes from the
// exchange-rate service and is kept in a memory cache shared by every instance and in one file
// per day in the private caches folder ("ExchangeRates/yyyy-MM-dd"). Cached tables expire after
// cacheLifetime(); an expired table is fetched again.
//
// The service's base address and access token are user defaults (serviceUrlKey, tokenKey). With
// no address nothing is requested, and asking says so. The token travels only as the query key
// "t"; it is never logged. The address must be https, except on the loopback interface.
//
// A currency the day's table does not list has an unknown rate: the document then has no
// exchange rate and no amount in the default currency, rather than the rate 1.
class QBExchangeRate : public QBBillvaneUtil, public QBExchangeRateUpdater {
public:
    static inline const QString serviceUrlKey = QStringLiteral("QBExchangeRateServiceURL");
    static inline const QString tokenKey = QStringLiteral("QBExchangeRateServiceToken");

    // A request that has not finished after this long is given up (15 seconds by default).
    static std::chrono::milliseconds requestTimeout();
    static void setRequestTimeout(std::chrono::milliseconds timeout);
    // Answers beyond this many bytes are refused (a day's table of every currency is a few KiB).
    static constexpr qint64 maxAnswerBytes = 256 * 1024;

    QBExchangeRate() = default;
    ~QBExchangeRate() override;

    // From the caches when they hold the day's table, else from the service.
    void updateExchangeRateForDocument(DocumentEntity* document) override;

    // Applies the cached table of the document's day (memory first, then the file) and answers
    // true; false when no fresh table is cached or it does not list both currencies. Changes the
    // document in its own context without saving.
    bool updateExchangeRateFromCache(DocumentEntity* document);

    using Completion = std::function<void(const Result<void>& result)>;
    // Requests the table of the document's day, caches it, and applies the rate to the document
    // (found again by uid) in the library's main context, which is then saved. Nothing is asked
    // for no document or a document in the default currency. The completion, when given, runs
    // on the main thread once everything is done: an error tells why nothing was applied (no
    // service configured, a network failure, a refused answer, an unknown currency ...).
    void asyncUpdateExchangeRateForDocument(DocumentEntity* document, Completion completion = {});

    // The rate from `from` to `to` by the table: rate(to) / rate(from). Nothing for an empty
    // table, for a currency it does not list (unless both are the same), and for a rate that is
    // zero or not a number.
    using ParseBlock = std::function<void(const std::optional<Decimal>& rate, const QDateTime& date)>;
    static void handleParseRates(const QString& table, const QDateTime& date, const QString& from, const QString& to,
                                 const ParseBlock& block);
    static std::optional<Decimal> rateFromTable(const QString& table, const QString& from, const QString& to);

    // amount × rate, rounded to two places, halves away from zero.
    static Decimal applyExchangeRate(const Decimal& rate, const Decimal& amount);

    // The file-cache folder, made when missing.
    static QString cacheFolder();

    // How long a cached table is used (from the time it was fetched). The default is 12 hours.
    static std::chrono::seconds cacheLifetime();
    static void setCacheLifetime(std::chrono::seconds lifetime);
    // Forgets the memory cache (the files stay).
    static void clearMemoryCache();

    // The request address for a day and two currencies under the configured base address, and
    // the same address as logs may show it (without the token). An error when no service is
    // configured or the address is unusable.
    static Result<QUrl> requestUrl(const QString& day, const QString& from, const QString& to);
    static QString loggableUrl(const QUrl& url);

    // The day text ("yyyy-MM-dd") and the day of a document: its date, or the start of today.
    static QDateTime dayOf(const DocumentEntity* document);
    static QString dayText(const QDateTime& day);

private:
    static void applyRate(DocumentEntity* document, const std::optional<Decimal>& rate, const QDateTime& day);

    // Requests in flight hold it weakly: an answer that comes after the helper is gone is dropped.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
