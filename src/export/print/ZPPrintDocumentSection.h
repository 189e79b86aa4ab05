#pragma once

// One run of pages of a print document: its rows (dictionaries keyed by column identifier), its
// columns, paper size and margins. The section answers the layout questions of its pages itself:
// every question below has a default (nothing: "not answered"), and a subclass answers those it
// needs. The page index counts over the whole document, from 0.
//
// Rows may arrive in chunks (appendValues()): pagination goes on as they come, and the section
// is complete once the last chunk is in.

#include "export/print/ZPPrintColumn.h"
#include "export/print/ZPPrintMargins.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

class ZPPrintDocument;
class ZPPrintPageView;
class ZPPrintRowView;

class ZPPrintDocumentSection {
public:
    ZPPrintDocumentSection();
    virtual ~ZPPrintDocumentSection();

    ZPPrintDocument* document() const { return m_document; }
    void setDocument(ZPPrintDocument* document) { m_document = document; }

    const QList<Value::Dictionary>& values() const { return m_values; }
    void setValues(QList<Value::Dictionary> values);
    // Rows made from columns: row i holds element i of every array that has one.
    void setValuesDictionary(const Value::Dictionary& columns);
    // Adds rows at the end; with `last` the section is complete. Main thread.
    void appendValues(const QList<Value::Dictionary>& values, bool last);
    // Starts the section open: rows are still to come through appendValues().
    void setValuesPending() { m_valuesComplete = false; }
    bool valuesComplete() const { return m_valuesComplete; }
    // Called on the main thread whenever rows are appended (the document's rendering waits for them).
    void setValuesObserver(std::function<void()> observer) { m_valuesObserver = std::move(observer); }

    const QList<ZPPrintColumn>& columns() const { return m_columns; }
    // Columns without margins get the section's column margins.
    void setColumns(QList<ZPPrintColumn> columns);

    ZPPrintMargins pageMargins() const { return m_pageMargins; }
    void setPageMargins(const ZPPrintMargins& margins) { m_pageMargins = margins; }
    // A new 2-point margins object on every reading while none is set.
    std::shared_ptr<ZPPrintMargins> columnMargins() const;
    void setColumnMargins(std::shared_ptr<ZPPrintMargins> margins) { m_columnMargins = std::move(margins); }

    QSizeF pageSize() const { return m_pageSize; }
    void setPageSize(QSizeF size) { m_pageSize = size; }

    // (left, top, width - left - right, height - top - bottom) of the page size.
    QRectF innerRect() const;

    const QList<std::shared_ptr<ZPPrintPageView>>& pages() const { return m_pages; }
    void addPage(std::shared_ptr<ZPPrintPageView> page) { m_pages.append(std::move(page)); }
    void clearPages() { m_pages.clear(); }

    // --- The layout questions ------------------------------------------------------------
    virtual std::optional<ZPPrintMargins> pageMarginsForPageIndex(ZPPrintDocument& document, int pageIndex);
    virtual void didAddPageView(ZPPrintDocument& document, ZPPrintPageView& page);
    virtual void willAddRowView(ZPPrintDocument& document, ZPPrintRowView& row);
    virtual void didAddRowView(ZPPrintDocument& document, ZPPrintRowView& row);
    virtual void didRejectRowView(ZPPrintDocument& document, ZPPrintRowView& row);
    virtual std::optional<double> heightForRowView(ZPPrintDocument& document, ZPPrintRowView& row);
    virtual std::optional<QList<ZPPrintColumn>> columnsForValues(ZPPrintDocument& document, Value::Dictionary& values,
                                                                ZPPrintPageView& page);
    virtual bool shouldInsertPageBreakBeforeValues(ZPPrintDocument& document, const Value::Dictionary& values,
                                                   ZPPrintPageView& page);
    virtual bool shouldInsertPageBreakAfterValues(ZPPrintDocument& document, const Value::Dictionary& values,
                                                  ZPPrintPageView& page);
    virtual std::optional<QList<ZPPrintColumn>> headerColumnsForPageIndex(ZPPrintDocument& document, int pageIndex);
    virtual std::optional<Value::Dictionary> headersForPageIndex(ZPPrintDocument& document, int pageIndex);
    virtual void didFinishRenderingPages(ZPPrintDocument& document, const QList<std::shared_ptr<ZPPrintPageView>>& pages);

private:
    ZPPrintDocument* m_document = nullptr;
    QList<Value::Dictionary> m_values;
    bool m_valuesComplete = true;
    std::function<void()> m_valuesObserver;
    QList<ZPPrintColumn> m_columns;
    ZPPrintMargins m_pageMargins = ZPPrintMargins::margins(20);
    std::shared_ptr<ZPPrintMargins> m_columnMargins;
    QSizeF m_pageSize;
    QList<std::shared_ptr<ZPPrintPageView>> m_pages;
};
