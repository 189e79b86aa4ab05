/*
 * Lays out table rows on one page and paints them. addValues() resolves the margins and column
 * widths, turns each dictionary into a row of text and image cells, stacks the rows downwards and
 * returns those left for the next page, asking the section at each decision. Cell frames are
 * relative to their row and row frames to the page, so painting adds up the offsets. Layout
 * happens once, and paint() just replays the stored cells and decorations.
 */
#include "export/print/ZPPrintPageView.h"

#include "export/print/ZPPrintDocument.h"
#include "export/print/ZPPrintDocumentSection.h"
#include "model/QBValueTransformer.h"

#include <QPainter>

#include <cmath>

QRectF zpIntegralRect(const QRectF& rect)
{
    // Grows to whole points: edges from 0.4 to 10.6 become 0 to 11. An empty rectangle becomes a
    // null one, without its position.
    if (rect.isEmpty())
        return QRectF();
    const double left = std::floor(rect.left());
    const double top = std::floor(rect.top());
    const double right = std::ceil(rect.right());
    const double bottom = std::ceil(rect.bottom());
    return QRectF(left, top, right - left, bottom - top);
}

QRectF zpIntegralRectInward(const QRectF& rect)
{
    const double left = std::ceil(rect.left());
    const double top = std::ceil(rect.top());
    const double right = std::floor(rect.right());
    const double bottom = std::floor(rect.bottom());
    // Edges from 0.4 to 10.6 shrink to 1 to 10. From 3.2 to 3.8 they would cross, at 4 and 3, so
    // the result is null.
    if (right <= left || bottom <= top)
        return QRectF();
    return QRectF(left, top, right - left, bottom - top);
}

ZPPrintCellView ZPPrintCellView::cellViewWithFrame(const QRectF& frame, const QString& string, const QFont& font,
                                                   int alignment)
{
    ZPPrintCellView cell;
    cell.frame = frame;
    cell.string = string;
    // The converted font is stored and used for both layout and painting, so the text is drawn
    // with the font it was measured in.
    cell.font = ZPPrintText::layoutFont(font);
    cell.alignment = alignment;
    cell.text = ZPPrintText::layout(string, cell.font, alignment, frame.width());
    return cell;
}

void ZPPrintCellView::paint(QPainter& painter, QPointF offset) const
{
    ZPPrintText::paint(painter, text, font, color, offset + frame.topLeft() - QPointF(0, 1));
}

void ZPPrintImageView::paint(QPainter& painter, QPointF offset) const
{
    if (image.isNull() || frame.isEmpty())
        return;
    // The image is fitted into the frame and centred: 200 x 100 in a 50 x 50 frame becomes 50 x
    // 25, placed 12.5 points down.
    QSizeF size = image.size();
    size.scale(frame.size(), Qt::KeepAspectRatio);
    const QRectF target(offset + frame.topLeft() + QPointF((frame.width() - size.width()) / 2,
                                                           (frame.height() - size.height()) / 2),
                        size);
    painter.drawImage(target, image);
}

void ZPPrintFrameView::paint(QPainter& painter, QPointF offset) const
{
    // A hairline keeps its width: snapping a 0.2-point line inwards would leave nothing.
    QRectF rect = frame.height() >= 1 && frame.width() >= 1 ? zpIntegralRectInward(frame) : frame;
    // Snapping can also leave nothing of a larger frame: one from 3.5 to 4.7 has both edges at 4,
    // so the unsnapped frame is used.
    if (rect.isNull())
        rect = frame;
    // The pen is centred on the outline, so moving it in by half the line width keeps the stroke
    // inside the rectangle. A frame thinner than its line would turn negative here, hence the
    // limits at zero below.
    const double inset = lineWidth / 2;
    rect = rect.adjusted(inset, inset, -inset, -inset);
    if (rect.height() < 0)
        rect.setHeight(0);
    if (rect.width() < 0)
        rect.setWidth(0);
    QPen pen(frameColor);
    pen.setWidthF(lineWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect.translated(offset));
}

QRectF ZPPrintRowView::rectForColumnIdentifier(const QString& identifier) const
{
    // Searched from the end, so of several columns with the same identifier the last one counts.
    // The result is relative to the row, with y at 0.
    for (auto it = columns.crbegin(); it != columns.crend(); ++it) {
        if (it->identifier == identifier)
            return QRectF(it->x, 0, it->width, frame.height());
    }
    return QRectF();
}

QString ZPPrintRowView::textForColumnIdentifier(const QString& identifier) const
{
    const auto it = cells.constFind(identifier);
    // An image cell, like a missing one, yields a null string.
    if (it == cells.cend() || !std::holds_alternative<ZPPrintCellView>(*it))
        return QString();
    return std::get<ZPPrintCellView>(*it).string;
}

void ZPPrintRowView::paint(QPainter& painter, QPointF offset) const
{
    const QPointF origin = offset + frame.topLeft();
    if (backgroundColor) {
        // Snapped inwards so that the fills of adjoining rows do not overlap. The frame already
        // contains the row's position, so it is moved by offset, not by origin.
        const QRectF fill = zpIntegralRectInward(frame);
        if (!fill.isEmpty())
            painter.fillRect(fill.translated(offset), *backgroundColor);
    }
    for (const QString& id : cellOrder) {
        const auto& cell = cells[id];
        if (const auto* text = std::get_if<ZPPrintCellView>(&cell))
            text->paint(painter, origin);
        else
            std::get<ZPPrintImageView>(cell).paint(painter, origin);
    }
}

ZPPrintPageView::ZPPrintPageView(ZPPrintDocument* document, ZPPrintDocumentSection* section, int index,
                                 const QRectF& frame)
    : m_document(document), m_section(section), m_index(index), m_frame(frame)
{
    // A starting value; addValues() replaces it with the section's answer for this page index, if
    // there is one.
    if (m_section)
        m_margins = m_section->pageMargins();
}

QList<ZPPrintColumn> ZPPrintPageView::setupColumns(const QList<ZPPrintColumn>& columns) const
{
    const double available = m_frame.width() - m_margins.left - m_margins.right;
    QList<ZPPrintColumn> copies;
    copies.reserve(columns.size());
    float fixed = 0;
    int flexible = 0;
    for (const ZPPrintColumn& column : columns) {
        // Widths and positions are set on copies, because the section's columns serve pages whose
        // margins may differ.
        copies.append(column.copy());
        if (column.isFlexible())
            ++flexible;
        else
            fixed += static_cast<float>(column.width);
    }
    // With 555 points available and fixed columns of 100 and 55, two flexible columns get 200
    // each. If the fixed columns take more than there is, the rest is negative, and
    // rowViewForValues() makes no cells for such columns.
    const double rest = available - static_cast<double>(fixed);
    if (flexible > 0) {
        for (ZPPrintColumn& column : copies) {
            if (column.isFlexible())
                column.width = rest / flexible;
        }
    }
    double x = 0;
    for (ZPPrintColumn& column : copies) {
        // The position is floored but the running sum is not, so rounding does not build up: three
        // widths of 33.5 start at 0, 33 and 67.
        column.x = std::floor(static_cast<double>(static_cast<float>(x)));
        x += column.width;
    }
    return copies;
}

QRectF ZPPrintPageView::innerRect() const
{
    return QRectF(m_margins.left, m_margins.top, m_frame.width() - m_margins.left - m_margins.right,
                  m_frame.height() - m_margins.top - m_margins.bottom);
}

QRectF ZPPrintPageView::rowsRect() const
{
    QRectF united;
    for (const auto& row : m_rows)
        united = united.isNull() ? row->frame : united.united(row->frame);
    return united;
}

double ZPPrintPageView::remainingHeight() const
{
    // Without rows this is the full height between the margins.
    return m_frame.height() - (rowsRect().height() + m_margins.top + m_margins.bottom);
}

double ZPPrintPageView::rowHeightForValues(const Value::Dictionary& values)
{
    // Builds a row just to measure it and does not place it. It uses the page's columns as set by
    // addValues() and does not ask the section for another height or other columns.
    return rowViewForValues(values, m_columns, false)->frame.height();
}

QRectF ZPPrintPageView::rectForColumnIdentifier(const QString& identifier) const
{
    const QRectF rows = rowsRect();
    for (auto it = m_columns.crbegin(); it != m_columns.crend(); ++it) {
        // In page coordinates, hence the left margin; the height spans all rows placed so far.
        if (it->identifier == identifier)
            return QRectF(it->x + m_margins.left, rows.y(), it->width, rows.height());
    }
    return QRectF();
}

namespace {

QString descriptionOf(const Value& value)
{
    if (value.isString())
        return value.stringValue();
    if (value.isDecimal())
        return value.decimalValue().toString();
    return value.description();
}

}  // namespace

std::shared_ptr<ZPPrintRowView> ZPPrintPageView::rowViewForValues(const Value::Dictionary& values,
                                                                  const QList<ZPPrintColumn>& columns, bool isHeader)
{
    auto row = std::make_shared<ZPPrintRowView>();
    // The row starts 10 points high and can only grow from there, which the row estimate in
    // ZPPrintDocumentView::step() relies on. Its y stays 0 until addValues() places it.
    row->frame = QRectF(m_margins.left, 0, m_frame.width() - m_margins.left - m_margins.right, 10);
    row->values = values;
    row->isHeader = isHeader;
    const QFont documentFont = m_document ? m_document->font() : ZPPrintText::helvetica(8);
    for (const ZPPrintColumn& column : columns) {
        const ZPPrintMargins m = column.margins ? *column.margins : ZPPrintMargins::margins(2);
        Value value = values.value(column.identifier);
        // Header strings skip the transformer, since they are titles and not values of the
        // column's kind. A null result leaves the column without a cell.
        if (column.valueTransformer && !value.isNull() && !(isHeader && value.isString()))
            value = column.valueTransformer->transformedValue(value);
        const double contentWidth = column.width - m.left - m.right;
        // A column 14 points wide with margins of 2 has a content width of exactly 10 and gets no
        // cell, though the row still lists the column.
        if (value.isNull() || contentWidth <= 10)
            continue;
        if (value.isData()) {
            const QImage image = QImage::fromData(value.dataValue());
            // Data that does not decode as an image falls through and is shown as text.
            if (!image.isNull() && image.height() > 0) {
                const double aspect = double(image.width()) / image.height();
                // The image fills the content width: 300 x 150 pixels at a width of 100 give a
                // height of 50, and with margins of 2 a row of at least 54.
                const double h = contentWidth / aspect;
                ZPPrintImageView view{QRectF(column.x + m.left, m.top, contentWidth, h), image, column.imageAlignment,
                                      column.imageScaling};
                row->frame.setHeight(std::max(row->frame.height(), h + m.bottom + m.top));
                row->frame = zpIntegralRect(row->frame);
                row->cells.insert(column.identifier, view);
                row->cellOrder.append(column.identifier);
                continue;
            }
        }
        const QFont font = column.font ? *column.font : documentFont;
        ZPPrintCellView cell;
        cell.string = descriptionOf(value);
        cell.font = ZPPrintText::layoutFont(font);
        cell.color = column.textColor;
        cell.alignment = column.textAlignment;
        cell.text = ZPPrintText::layout(cell.string, cell.font, cell.alignment, contentWidth);
        const double h = cell.text.height;
        // The tallest cell decides: text 11.3 high with margins of 2 needs 15.3, which the
        // rounding below takes to 16.
        row->frame.setHeight(std::max(row->frame.height(), m.top + h + m.bottom));
        row->frame = zpIntegralRect(row->frame);
        cell.frame = QRectF(column.x + m.left, m.top, contentWidth, h);
        row->cells.insert(column.identifier, cell);
        if (!row->cellOrder.contains(column.identifier))
            row->cellOrder.append(column.identifier);
    }
    row->columns = columns;
    return row;
}

// Returns the rows still to be placed, in their order, or an empty list when all were used.
// Document and section must not be null here, although the constructor accepts a null section.
QList<Value::Dictionary> ZPPrintPageView::addValues(const QList<Value::Dictionary>& values)
{
    QList<Value::Dictionary> rows = values;
    ZPPrintDocument& document = *m_document;
    ZPPrintDocumentSection& section = *m_section;
    // The margins come first, because setupColumns() divides the width that they leave.
    m_margins = section.pageMarginsForPageIndex(document, m_index).value_or(section.pageMargins());
    m_columns = setupColumns(section.columns());
    double y = m_margins.top;
    bool hasHeader = false;
    if (std::optional<Value::Dictionary> headers = section.headersForPageIndex(document, m_index)) {
        // The header goes in as row 0 and shifts the data rows by one, which the index tests in
        // the loop allow for.
        rows.insert(0, *headers);
        hasHeader = true;
    }
    if (rows.isEmpty())
        return {};
    const double innerHeight = innerRect().height();
    const double bottom = m_frame.height() - m_margins.bottom;
    std::shared_ptr<ZPPrintRowView> headerRow;
    bool dataPlaced = false;  // a data row stands on this page
    qsizetype i = 0;
    while (i < rows.size()) {
        // A copy, because columnsForValues() may change it. If the row moves to the next page,
        // rows.mid(i) passes on the unchanged original.
        Value::Dictionary v = rows.at(i);
        const bool isHeader = hasHeader && i == 0;
        const bool firstData = i == (hasHeader ? 1 : 0);
        QList<ZPPrintColumn> columns = m_columns;
        if (isHeader) {
            if (std::optional<QList<ZPPrintColumn>> answer = section.headerColumnsForPageIndex(document, m_index))
                columns = setupColumns(*answer);
        } else {
            // The first data row is not asked about. A section that wants a break before every row
            // would otherwise get pages that use up no row, and rendering would not end.
            if (!firstData && section.shouldInsertPageBreakBeforeValues(document, v, *this))
                return rows.mid(i);
            if (std::optional<QList<ZPPrintColumn>> answer = section.columnsForValues(document, v, *this))
                columns = setupColumns(*answer);
        }
        std::shared_ptr<ZPPrintRowView> row = rowViewForValues(v, columns, isHeader);
        row->pageView = this;
        row->index = static_cast<int>(i);
        // The height is fixed before willAddRowView(), so changing the frame there does not affect
        // the fit test. That call is also made for a row that then does not fit, and again when
        // the next page tries it.
        const double h = section.heightForRowView(document, *row).value_or(row->frame.height());
        row->frame = QRectF(row->frame.x(), y, row->frame.width(), h);
        section.willAddRowView(document, *row);
        // A row taller than the space between the margins fits on no page like this one. It is
        // passed over rather than returned, or the following pages would meet it again. This
        // applies to a header row as well.
        if (h > innerHeight) {
            section.didRejectRowView(document, *row);
            ++i;
            continue;
        }
        if (y + h > bottom) {
            // With 100 points of space, a header of 30 and a first row of 80 reach 110, so the
            // header is dropped and the row moves to the top. Once a data row stands on the page,
            // the rows from here on are returned instead.
            if (!(headerRow && !dataPlaced))
                return rows.mid(i);
            // The header row and the first data row do not fit together: the page leaves its
            // header row out rather than cutting the row, which fits alone.
            m_rows.removeOne(headerRow);
            headerRow.reset();
            y = m_margins.top;
            row->frame.moveTop(y);
        }
        y += h;
        m_rows.append(row);
        if (isHeader)
            headerRow = row;
        else
            dataPlaced = true;
        section.didAddRowView(document, *row);
        ++i;
        // A break right after the header row would leave the page without a data row.
        if (!isHeader && section.shouldInsertPageBreakAfterValues(document, v, *this))
            return rows.mid(i);
    }
    return {};
}

void ZPPrintPageView::paint(QPainter& painter) const
{
    painter.fillRect(bounds(), Qt::white);
    for (const auto& row : m_rows)
        row->paint(painter, QPointF(0, 0));
    // Decorations come after the rows and so lie on top of them. Both have frames in page
    // coordinates, hence the zero offsets.
    for (const auto& item : m_decorations) {
        if (const auto* cell = std::get_if<ZPPrintCellView>(&item))
            cell->paint(painter, QPointF(0, 0));
        else
            std::get<ZPPrintFrameView>(item).paint(painter, QPointF(0, 0));
    }
}
