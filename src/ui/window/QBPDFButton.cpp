/*
 * Reports pointer entry, pointer exit and clicks on one overlay to its delegate, together with the
 * value the overlay stands for. The inside flag pairs the reports: an entry counts when the flag
 * is off and an exit when it is on, so the delegate's counter stays balanced. After detach()
 * events still arrive but lead to no report.
 */
#include "ui/window/QBPDFButton.h"

#include "ui/window/QBPDFDetailViewController.h"
#include "ui/window/QBPDFView.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

QBPDFButton::QBPDFButton(QWidget* parent)
    : QAbstractButton(parent)
{
    // A click must not take the focus, since the detail pane derives tax mode from the active text
    // field.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setText(QString());
    connect(this, &QAbstractButton::clicked, this, &QBPDFButton::handleClick);
}

QBPDFDetailViewController* QBPDFButton::delegate() const { return m_delegate; }
void QBPDFButton::setDelegate(QBPDFDetailViewController* delegate) { m_delegate = delegate; }

QBPDFButton::~QBPDFButton()
{
    detach();
}

void QBPDFButton::detach()
{
    m_delegate = nullptr;
    m_representedObject = QBPDFElement();
    // With the flag cleared, a leave event that still comes ends in pointerExited() without a
    // report.
    m_inside = false;
}

void QBPDFButton::pointerEntered()
{
    if (m_inside)
        return;
    m_inside = true;
    if (m_delegate)
        m_delegate->didMouseEnter(m_representedObject);
}

void QBPDFButton::pointerExited()
{
    if (!m_inside)
        return;
    m_inside = false;
    if (m_delegate)
        m_delegate->didMouseExit(m_representedObject);
}

void QBPDFButton::handleClick()
{
    if (m_delegate)
        m_delegate->didClick(m_representedObject);
}

void QBPDFButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // The position is noted before the entry is reported, because the delegate then has the page
    // view update its cursor.
    QBPDFView::notePointer(this, event->position().toPoint());
    pointerEntered();
}

void QBPDFButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    pointerExited();
}

void QBPDFButton::mouseMoveEvent(QMouseEvent* event)
{
    QBPDFView::notePointer(this, event->position().toPoint());
    QAbstractButton::mouseMoveEvent(event);
}

void QBPDFButton::paintEvent(QPaintEvent*)
{
    if (!backgroundColor.isValid() && borderWidth <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so the path moves in by half the border: a 1 wide border on
    // a 20 wide button runs at 0.5 and 19.5 and fills 0 to 20 without being cut off.
    const double inset = borderWidth / 2;
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(area, cornerRadius, cornerRadius);
    if (backgroundColor.isValid() && backgroundColor.alpha() > 0)
        painter.fillPath(path, backgroundColor);
    if (borderWidth > 0) {
        QPen pen(borderColor);
        pen.setWidthF(borderWidth);
        painter.setPen(pen);
        painter.drawPath(path);
    }
}
