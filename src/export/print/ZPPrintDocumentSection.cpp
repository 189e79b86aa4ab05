/*
 * Holds the rows, columns, paper size and margins that pagination reads, and gives every layout
 * question a default that leaves the decision to the caller. Rows come whole through setValues()
 * or setValuesDictionary(), or in chunks through appendValues(), which also wakes the observer
 * that rendering installs. An empty optional makes the page fall back on its own value, so a
 * subclass overrides just the answers it wants to change.
 */
#include "export/print/ZPPrintDocumentSection.h"

#include "export/print/ZPPrintPageView.h"
#include "export/print/ZPPrintPaper.h"

#include <QRectF>

ZPPrintDocumentSection::ZPPrintDocumentSection() : m_pageSize(ZPPrintPaper::defaultPaper().size()) {}

ZPPrintDocumentSection::~ZPPrintDocumentSection() = default;

void ZPPrintDocumentSection::setValues(QList<Value::Dictionary> values)
{
    m_values = std::move(values);
}

void ZPPrintDocumentSection::setValuesDictionary(const Value::Dictionary& columns)
{
    // The longest array sets the number of rows and shorter ones leave gaps: a = [1, 2, 3] with b
    // = [4] gives {a: 1, b: 4}, {a: 2}, {a: 3}. Values that are not arrays add nothing.
    qsizetype n = 0;
    for (const Value& value : columns) {
        if (value.isArray())
            n = std::max(n, value.arrayValue().size());
    }
    QList<Value::Dictionary> rows;
    rows.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        Value::Dictionary row;
        for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
            if (it.value().isArray() && it.value().arrayValue().size() > i)
                row.insert(it.key(), it.value().arrayValue().at(i));
        }
        rows.append(row);
    }
    m_values = rows;
}

void ZPPrintDocumentSection::appendValues(const QList<Value::Dictionary>& values, bool last)
{
    m_values.append(values);
    if (last)
        m_valuesComplete = true;
    // Called for an empty chunk too: a final chunk without rows must still wake rendering, or the
    // section would never end.
    if (m_valuesObserver)
        m_valuesObserver();
}

void ZPPrintDocumentSection::setColumns(QList<ZPPrintColumn> columns)
{
    // The margins are settled now, so a later setColumnMargins() does not reach these columns. If
    // the section has its own margins object, the columns filled here share it.
    for (ZPPrintColumn& column : columns) {
        if (!column.margins)
            column.margins = columnMargins();
    }
    m_columns = std::move(columns);
}

std::shared_ptr<ZPPrintMargins> ZPPrintDocumentSection::columnMargins() const
{
    if (m_columnMargins)
        return m_columnMargins;
    return std::make_shared<ZPPrintMargins>(ZPPrintMargins::margins(2));
}

QRectF ZPPrintDocumentSection::innerRect() const
{
    // A 595 x 842 page with margins of 20 gives (20, 20, 555, 802). Nothing is clamped, so margins
    // wider than the paper give a negative size.
    return QRectF(m_pageMargins.left, m_pageMargins.top, m_pageSize.width() - m_pageMargins.left - m_pageMargins.right,
                  m_pageSize.height() - m_pageMargins.top - m_pageMargins.bottom);
}

std::optional<ZPPrintMargins> ZPPrintDocumentSection::pageMarginsForPageIndex(ZPPrintDocument&, int)
{
    return std::nullopt;
}
void ZPPrintDocumentSection::didAddPageView(ZPPrintDocument&, ZPPrintPageView&) {}
void ZPPrintDocumentSection::willAddRowView(ZPPrintDocument&, ZPPrintRowView&) {}
void ZPPrintDocumentSection::didAddRowView(ZPPrintDocument&, ZPPrintRowView&) {}
void ZPPrintDocumentSection::didRejectRowView(ZPPrintDocument&, ZPPrintRowView&) {}
std::optional<double> ZPPrintDocumentSection::heightForRowView(ZPPrintDocument&, ZPPrintRowView&)
{
    return std::nullopt;
}
// The row is passed by non-const reference, so an override may change its values before they are
// laid out.
std::optional<QList<ZPPrintColumn>> ZPPrintDocumentSection::columnsForValues(ZPPrintDocument&, Value::Dictionary&,
                                                                            ZPPrintPageView&)
{
    return std::nullopt;
}
bool ZPPrintDocumentSection::shouldInsertPageBreakBeforeValues(ZPPrintDocument&, const Value::Dictionary&,
                                                               ZPPrintPageView&)
{
    return false;
}
bool ZPPrintDocumentSection::shouldInsertPageBreakAfterValues(ZPPrintDocument&, const Value::Dictionary&,
                                                              ZPPrintPageView&)
{
    return false;
}
std::optional<QList<ZPPrintColumn>> ZPPrintDocumentSection::headerColumnsForPageIndex(ZPPrintDocument&, int)
{
    return std::nullopt;
}
std::optional<Value::Dictionary> ZPPrintDocumentSection::headersForPageIndex(ZPPrintDocument&, int)
{
    return std::nullopt;
}
void ZPPrintDocumentSection::didFinishRenderingPages(ZPPrintDocument&, const QList<std::shared_ptr<ZPPrintPageView>>&) {}
