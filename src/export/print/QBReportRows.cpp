/*
 * Turns documents into rows of display text, a limited number per event-loop turn, and keeps
 * running sums beside them. Starting a load resets the state and queues the first turn; each turn
 * makes some rows, delivers them with the sums so far and queues the next until the documents run
 * out. Every queued turn carries the generation of its load, so a cancel or a new start makes
 * older turns return without effect. The loader holds plain pointers, so the documents must stay
 * alive until the load ends or is cancelled.
 */
#include "export/print/QBReportRows.h"

#include "export/ExportColumns.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBAmountTransformer.h"
#include "model/QBExchangeTransformer.h"
#include "model/QBShortDateTransformer.h"

#include <QPointer>
#include <QElapsedTimer>
#include <QTimer>

void QBReportSums::add(const DocumentEntity* document)
{
    using M = DocumentEntityAmounts;
    // Each amount is tested by itself, so a document without a tax value still counts towards net
    // and amount. NaN is left out because one would turn the whole sum into NaN.
    if (const auto v = M::signedTaxNormalized(document); v && !v->isNaN())
        taxNorm = taxNorm + *v;
    if (const auto v = M::signedNetNormalized(document); v && !v->isNaN())
        netNorm = netNorm + *v;
    if (const auto v = M::signedAmountNormalized(document); v && !v->isNaN())
        amount = amount + *v;
}

Value::Dictionary QBReportRows::preparedValues(const Value::Dictionary& values)
{
    const QBAmountTransformer amount;
    const QBExchangeTransformer exchange;
    thread_local QBShortDateTransformer shortDate;
    Value::Dictionary prepared = values;
    // Only values are replaced, never keys, so the iterator stays valid. Values that are neither
    // decimal nor date pass through unchanged.
    for (auto it = prepared.begin(); it != prepared.end(); ++it) {
        if (it.value().isDecimal())
            it.value() = it.key() == QLatin1String("exchangeRate") ? exchange.transformedValue(it.value())
                                                                   : amount.transformedValue(it.value());
        else if (it.value().isDate())
            it.value() = shortDate.transformedValue(it.value());
    }
    return prepared;
}

Value::Dictionary QBReportRows::rowForDocument(const DocumentEntity* document, bool sign, const QList<Decimal>& taxRates,
                                               const QString& promisedFileName)
{
    return preparedValues(ExportColumns::valuesForDocument(document, sign, taxRates, promisedFileName));
}

Value::Dictionary QBReportRows::sumRow(const QBReportSums& sums)
{
    const QBAmountTransformer amount;
    Value::Dictionary row;
    // The marker that isSumRow reads to choose bold columns and leave out shading and line.
    row.insert(QStringLiteral("summary"), Value(true));
    row.insert(QStringLiteral("taxNorm"), amount.transformedValue(Value(sums.taxNorm)));
    row.insert(QStringLiteral("netNorm"), amount.transformedValue(Value(sums.netNorm)));
    row.insert(QStringLiteral("amount"), amount.transformedValue(Value(sums.amount)));
    return row;
}

QBReportRowLoader::QBReportRowLoader(QObject* parent) : QObject(parent) {}

QBReportRowLoader::~QBReportRowLoader()
{
    cancel();
}

void QBReportRowLoader::cancel()
{
    if (m_cancelled)
        m_cancelled->store(true);
    // Strands the turn already queued, since its number no longer matches. Rows and sums delivered
    // so far stay readable, and m_finished is left as it was.
    ++m_generation;
    m_documents.clear();
}

void QBReportRowLoader::deliver(const QList<Value::Dictionary>& rows, const QBReportSums& sums, bool last,
                                int generation)
{
    if (generation != m_generation)
        return;
    // Rows, sums and the finished flag are updated before the signal, so a slot that reads them
    // sees this chunk included.
    m_rows.append(rows);
    m_sums = sums;
    if (last)
        m_finished = true;
    emit rowsArrived(rows, last);
}

void QBReportRowLoader::start(const QList<DocumentEntity*>& documents, bool sign, const QList<Decimal>& taxRates,
                              const QStringList& fileNames)
{
    cancel();
    // Read after cancel() has raised it: if the old load ran as 4, this one runs as 5 and a
    // leftover turn carrying 4 returns at once.
    const int generation = m_generation;
    m_rows.clear();
    m_sums = QBReportSums();
    m_finished = false;
    m_cancelled = std::make_shared<std::atomic<bool>>(false);

    m_documents = documents;
    m_fileNames = fileNames;
    m_sign = sign;
    m_taxRates = taxRates;
    m_next = 0;
    // Even an empty list is answered from the event loop, so rowsArrived is not emitted before
    // start returns.
    QTimer::singleShot(0, this, [this, generation] { mainThreadChunk(generation); });
}

void QBReportRowLoader::mainThreadChunk(int generation)
{
    if (generation != m_generation)
        return;
    QList<Value::Dictionary> chunk;
    // The sums are cumulative: the turn continues from the delivered total, and deliver stores the
    // result back.
    QBReportSums sums = m_sums;
    // At most chunkSize rows and about a third of a frame a turn, at least one row.
    const qsizetype end = std::min(m_documents.size(), m_next + chunkSize);
    QElapsedTimer timer;
    timer.start();
    // With 250 documents and time to spare the turns end at 100, 200 and 250. When the budget runs
    // out sooner, m_next marks where the next turn resumes. The test for an empty chunk guarantees
    // progress even if one row takes longer than the budget.
    for (; m_next < end && (chunk.isEmpty() || timer.nsecsElapsed() < turnBudgetNs); ++m_next) {
        const DocumentEntity* document = m_documents.at(m_next);
        // value() gives an empty name where the list of file names is shorter than the documents.
        chunk.append(QBReportRows::rowForDocument(document, m_sign, m_taxRates, m_fileNames.value(m_next)));
        sums.add(document);
    }
    // True at once for an empty list, which therefore delivers one empty, final chunk.
    const bool last = m_next >= m_documents.size();
    deliver(chunk, sums, last, generation);
    if (!last)
        QTimer::singleShot(0, this, [this, generation] { mainThreadChunk(generation); });
    else
        m_documents.clear();
}
