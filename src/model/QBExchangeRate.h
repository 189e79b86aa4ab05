#pragma once

#include "model/QBBillvaneUtil.h"
#include "model/QBLibraryAccess.h"

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Result.h"
#include "platform/store/ObjectID.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class DocumentEntity;

// The library's exchange-rate helper: brings a foreign-currency document's exchangeRate,
// exchangeRateDate and amount (gross in the default currency) up to date from the rate table of
// the document's day.
//
// A day's table (lines "<code>\t<rate>", all rates against one common base) is kept in a memory
// cache shared by every instance and in one file per day in the private caches folder
// ("ExchangeRates/yyyy-MM-dd"). A day's table, once final, is used for good. A table of a day
// whose rates may still be published (today, or a day to come) is kept in memory only, for
// cacheLifetime(), and never written to a file.
//
// Where tables come from is a user default (serviceTypeKey):
// - "ecb" (the default): the euro foreign exchange reference rates of the European Central Bank,
//   public and without an account: the daily, the 90-day and the full history XML feed under the
//   base address (serviceUrlKey, by default defaultServiceUrl). Rates are euro-based, so a cross
//   rate goes through the euro. A day without rates (a weekend, a holiday) takes the last day
//   published before it.
// - "table": a service answering "<base>/exchangerate?t=<token>&date=<day>&from=<F>&to=<T>"
//   with a day's table; its access token is the user default tokenKey. The token travels only as
//   the query key "t"; it is never logged.
// With an empty address nothing is requested, and asking says so. The address must be https,
// except on the loopback interface.
//
// A currency the day's table does not list has an unknown rate: the document then has no
// exchange rate and no amount in the default currency, rather than the rate 1.
class QBExchangeRate : public QBBillvaneUtil, public QBExchangeRateUpdater {
public:
    static inline const QString serviceUrlKey = QStringLiteral("QBExchangeRateServiceURL");
    static inline const QString tokenKey = QStringLiteral("QBExchangeRateServiceToken");
    static inline const QString serviceTypeKey = QStringLiteral("QBExchangeRateServiceType");
    static inline const QString euroReferenceRatesType = QStringLiteral("ecb");
    static inline const QString rateTableType = QStringLiteral("table");
    static inline const QString defaultServiceUrl = QStringLiteral("https://www.ecb.europa.eu/stats/eurofxref/");

    // A request that has not finished after this long is given up (15 seconds by default).
    static std::chrono::milliseconds requestTimeout();
    static void setRequestTimeout(std::chrono::milliseconds timeout);
    // Answers beyond this many bytes are refused (a day's table of every currency is a few KiB,
    // the 90-day feed about 100 KiB; the full history since 1999 is some MiB).
    static constexpr qint64 maxAnswerBytes = 256 * 1024;
    static constexpr qint64 maxHistoryBytes = 64 * 1024 * 1024;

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
    // (found again by uid) in the library's main context, which is then saved. While a request
    // for the same day and currencies is under way, the document waits for its answer instead
    // of asking again; each answer is applied to all its documents with one save. Nothing is asked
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

    // The euro reference rates of a feed: each published day's table, with "EUR\t1" first. An
    // error when the XML does not read or holds no day.
    using DayTables = QMap<QDate, QString>;
    static Result<DayTables> tablesFromReferenceRates(const QByteArray& xml);
    // The table of the last day published on or before `day`, with that day; nothing when the
    // tables start after it.
    static std::optional<std::pair<QDate, QString>> publishedTableForDay(const DayTables& tables, QDate day);

    // Requests that have not come back yet, and the last failure of this helper with the number
    // of documents it left without an amount (a command waits for the first and reports the rest).
    int pendingRequests() const { return *m_pending; }
    QString lastFailure() const { return *m_failure; }
    int failedDocuments() const { return *m_failedDocuments; }

    // How long a table that is not final yet is used. The default is one hour.
    static std::chrono::seconds cacheLifetime();
    static void setCacheLifetime(std::chrono::seconds lifetime);
    // Forgets the memory cache and the feeds read (the files stay).
    static void clearMemoryCache();

    // The request address for a day and two currencies under the configured base address (of the
    // "table" kind), and the same address as logs may show it (without the token). An error when
    // no service is configured or the address is unusable.
    static Result<QUrl> requestUrl(const QString& day, const QString& from, const QString& to);
    static QString loggableUrl(const QUrl& url);
    // The address of a feed of the euro reference rates ("eurofxref-daily.xml", ...) under the
    // configured base address.
    static Result<QUrl> referenceRatesUrl(const QString& feed);

    // The day text ("yyyy-MM-dd") and the day of a document: its date, or the start of today.
    static QDateTime dayOf(const DocumentEntity* document);
    static QString dayText(const QDateTime& day);

private:
    static void applyRate(DocumentEntity* document, const std::optional<Decimal>& rate, const QDateTime& day);

    // The documents waiting for a request under way, by day and currencies: one answer serves
    // them all and is saved once.
    struct Joined {
        struct Waiter {
            QString uid;
            // Where the document was asked from; the answer finds it there without a fetch.
            ObjectID objectID;
            Completion finish;
        };
        std::mutex mutex;
        QHash<QString, QList<Waiter>> waiting;
    };
    std::shared_ptr<Joined> m_joined = std::make_shared<Joined>();

    // Requests in flight hold it weakly: an answer that comes after the helper is gone is dropped.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Touched on the main thread only.
    std::shared_ptr<int> m_pending = std::make_shared<int>(0);
    std::shared_ptr<QString> m_failure = std::make_shared<QString>();
    std::shared_ptr<int> m_failedDocuments = std::make_shared<int>(0);
};
