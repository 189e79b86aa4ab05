#pragma once

// The laid-out pages of the print kit: pages, rows and cells are plain objects with frames in
// points (y downwards from the top-left corner), not widgets, so a report of hundreds of pages
// costs only its data. A page is filled once on the main thread; afterwards nothing changes it,
// and any thread may paint it.

#include "export/print/ZPPrintColumn.h"
#include "export/print/ZPPrintMargins.h"
#include "export/print/ZPPrintText.h"
#include "platform/foundation/Value.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMap>
#include <QRectF>

#include <memory>
#include <optional>
#include <variant>

class QPainter;
class ZPPrintDocument;
class ZPPrintDocumentSection;
class ZPPrintPageView;

// The whole-point rectangle around `rect` (origin down, far edges up).
QRectF zpIntegralRect(const QRectF& rect);
// All four edges moved to the nearest whole point inwards.
QRectF zpIntegralRectInward(const QRectF& rect);

// A text cell: the text drawn into the frame moved up by one point.
struct ZPPrintCellView {
    QRectF frame;
    QString string;
    QFont font;
    QColor color = Qt::black;
    int alignment = 0;
    ZPPrintTextLayout text;

    static ZPPrintCellView cellViewWithFrame(const QRectF& frame, const QString& string, const QFont& font,
                                             int alignment = 0);
    void paint(QPainter& painter, QPointF offset) const;
};

// An image cell, scaled into its frame.
struct ZPPrintImageView {
    QRectF frame;
    QImage image;
    unsigned imageAlignment = 0;
    unsigned imageScaling = 3;
    void paint(QPainter& painter, QPointF offset) const;
};

// A stroked rectangle: boxes and separator lines.
struct ZPPrintFrameView {
    QRectF frame;
    QColor frameColor = Qt::black;
    double lineWidth = 1.0;
    void paint(QPainter& painter, QPointF offset) const;
};

class ZPPrintRowView {
public:
    int index = 0;
    QRectF frame;
    std::optional<QColor> backgroundColor;
    ZPPrintPageView* pageView = nullptr;
    Value::Dictionary values;
    // Column identifier → its cell; the order of `cellOrder` is the columns'.
    QMap<QString, std::variant<ZPPrintCellView, ZPPrintImageView>> cells;
    QStringList cellOrder;
    QList<ZPPrintColumn> columns;
    bool isHeader = false;

    // (column x, 0, column width, row height) of the row's column with the identifier; empty
    // when the row has none.
    QRectF rectForColumnIdentifier(const QString& identifier) const;
    // The text shown in the column's cell; empty when it has none.
    QString textForColumnIdentifier(const QString& identifier) const;
    void paint(QPainter& painter, QPointF offset) const;
};

class ZPPrintPageView {
public:
    ZPPrintPageView(ZPPrintDocument* document, ZPPrintDocumentSection* section, int index, const QRectF& frame);

    ZPPrintDocument* document() const { return m_document; }
    ZPPrintDocumentSection* section() const { return m_section; }
    int index() const { return m_index; }
    // The page's place in the document's stack; its own coordinates start at (0, 0).
    QRectF frame() const { return m_frame; }
    QRectF bounds() const { return QRectF(QPointF(0, 0), m_frame.size()); }
    const QList<ZPPrintColumn>& columns() const { return m_columns; }
    const QList<std::shared_ptr<ZPPrintRowView>>& rows() const { return m_rows; }
    ZPPrintMargins margins() const { return m_margins; }
    void setMargins(const ZPPrintMargins& margins) { m_margins = margins; }

    // Fills the page with as many of the rows as fit; the rows that did not fit. Every page takes
    // at least one data row (placed or dropped), so pagination always ends.
    QList<Value::Dictionary> addValues(const QList<Value::Dictionary>& values);
    std::shared_ptr<ZPPrintRowView> rowViewForValues(const Value::Dictionary& values, const QList<ZPPrintColumn>& columns,
                                                     bool isHeader);
    QList<ZPPrintColumn> setupColumns(const QList<ZPPrintColumn>& columns) const;
    QRectF innerRect() const;
    QRectF rowsRect() const;
    double remainingHeight() const;
    double rowHeightForValues(const Value::Dictionary& values);
    QRectF rectForColumnIdentifier(const QString& identifier) const;

    // What decorations a section adds to the page after it was filled.
    void addSubview(ZPPrintCellView cell) { m_decorations.append(std::move(cell)); }
    void addSubview(ZPPrintFrameView frame) { m_decorations.append(std::move(frame)); }
    const QList<std::variant<ZPPrintCellView, ZPPrintFrameView>>& decorations() const { return m_decorations; }

    // White sheet, rows, then decorations, with the page's top-left corner at the painter's origin.
    void paint(QPainter& painter) const;

private:
    ZPPrintDocument* m_document;
    ZPPrintDocumentSection* m_section;
    int m_index;
    QRectF m_frame;
    QList<ZPPrintColumn> m_columns;
    QList<std::shared_ptr<ZPPrintRowView>> m_rows;
    ZPPrintMargins m_margins;
    QList<std::variant<ZPPrintCellView, ZPPrintFrameView>> m_decorations;
};

// Elements from position i to the end; empty when i is not below the count.
template <typename T>
QList<T> zpPrintSubArrayFromIndex(const QList<T>& list, qsizetype i)
{
    if (i < 0 || i >= list.size())
        return {};
    return list.mid(i);
}
