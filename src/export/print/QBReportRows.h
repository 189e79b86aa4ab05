#pragma once

// The rows of the formatted report: the export's row values of each document with every decimal
// as its text (exchange rates with their own format) and every date as short date text, plus the
// sums of the signed normalised tax, net and amount.
//
// QBReportRowLoader makes them once per set of documents and sign, in order and in chunks of
// one event-loop turn each, so pagination starts with the first chunk and no turn lasts long.
// They are read in the main context: the documents' default currency and asset files are
// looked up through the library of their context, which a context of its own would not find.

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

class DocumentEntity;
class ManagedObjectContext;

struct QBReportSums {
    Decimal taxNorm = Decimal(0);
    Decimal netNorm = Decimal(0);
    Decimal amount = Decimal(0);
    void add(const DocumentEntity* document);
};

class QBReportRows {
public:
    QBReportRows() = delete;
    // The report row of one document.
    static Value::Dictionary rowForDocument(const DocumentEntity* document, bool sign, const QList<Decimal>& taxRates,
                                            const QString& promisedFileName);
    // Decimals as text ("exchangeRate" with the exchange-rate format), dates as short date text.
    static Value::Dictionary preparedValues(const Value::Dictionary& values);
    // {"summary": true, "taxNorm", "netNorm", "amount"} as amount texts.
    static Value::Dictionary sumRow(const QBReportSums& sums);
};

class QBReportRowLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int chunkSize = 100;
    static constexpr qint64 turnBudgetNs = 5'000'000;

    explicit QBReportRowLoader(QObject* parent = nullptr);
    ~QBReportRowLoader() override;

    // Starts making the rows of the documents (of the main context) with their promised file
    // names; a running load is dropped first.
    void start(const QList<DocumentEntity*>& documents, bool sign, const QList<Decimal>& taxRates,
               const QStringList& fileNames);
    void cancel();
    bool isFinished() const { return m_finished; }
    const QList<Value::Dictionary>& rows() const { return m_rows; }
    const QBReportSums& sums() const { return m_sums; }

signals:
    // Each chunk in order, on the main thread; `last` with the final one (maybe empty).
    void rowsArrived(const QList<Value::Dictionary>& rows, bool last);

private:
    void deliver(const QList<Value::Dictionary>& rows, const QBReportSums& sums, bool last, int generation);
    void mainThreadChunk(int generation);

    QList<Value::Dictionary> m_rows;
    QBReportSums m_sums;
    bool m_finished = true;
    int m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    QList<DocumentEntity*> m_documents;
    QStringList m_fileNames;
    bool m_sign = true;
    QList<Decimal> m_taxRates;
    qsizetype m_next = 0;
};
