/*
 * Lays out two panes by computing their extents itself and handing them to QSplitter::setSizes().
 * Resizes, changed settings and divider moves all end in applyExtents(): the first two by way of
 * layoutPanes(), which decides which pane keeps its size, the last by way of
 * constrainedPosition(), which applies the limits. Qt does the first layout alone, and from then
 * on its own resize handling is bypassed. The split view is meant to hold exactly two panes;
 * another count is logged as a warning, not refused.
 */
#include "ui/kit/QBSplitView.h"

#include "ui/kit/QBSplitViewHandle.h"

#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBInterfaceKeys.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>

#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <source_location>

namespace {

// Text counts as true when it is one of the listed words or a nonzero integer, so " YES " and "2"
// are true while "0", "no" and an empty string are false. Other types use QVariant's own
// conversion.
bool toBool(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        return text == u"yes" || text == u"true" || text == u"y" || text == u"t" || text.toInt() != 0;
    }
    return value.toBool();
}

// A warning in the assertion form: message, expression, file, line, function and call stack.
void warnAssertion(const char* message, const char* expression,
                   std::source_location location = std::source_location::current())
{
    void* addresses[32];
    const int count = ::backtrace(addresses, 32);
    QStringList frames;
    if (char** symbols = ::backtrace_symbols(addresses, count)) {
        // Frame 0 is this function itself, so the stack starts at its caller.
        for (int i = 1; i < count; ++i)
            frames.append(QString::fromUtf8(symbols[i]));
        // backtrace_symbols() allocates one block for the array and its strings, so a single free
        // releases them all.
        std::free(symbols);
    }
    const QString file = QString::fromUtf8(location.file_name()).section(QLatin1Char('/'), -1);
    logWarn(QStringLiteral("%1\n\n\tExpr:  %2\n\tFile:  <%3:%4>\n\tFunc:  %5\n\tStack: (\n\t\t%6\n\t)")
                .arg(QString::fromUtf8(message), QString::fromUtf8(expression), file)
                .arg(location.line())
                .arg(QString::fromUtf8(location.function_name()), frames.join(QStringLiteral("\n\t\t"))),
            location);
}

} // namespace

QBSplitView::QBSplitView(QWidget* parent)
    : QBSplitView(Qt::Horizontal, parent)
{
}

QBSplitView::QBSplitView(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent)
{
    setHandleWidth(1);
    // Lets setSizes() take a pane down to 0; otherwise Qt would hold it at its minimum size.
    setChildrenCollapsible(true);
    setOpaqueResize(true);
}

double QBSplitView::extent() const
{
    return orientation() == Qt::Horizontal ? width() : height();
}

double QBSplitView::minLeft() const
{
    // With an extent of 500, no stored minimum and a second-pane maximum of 200, the first pane
    // needs at least 300. The outer max keeps the result from going negative when the view is
    // smaller than the opposite limit.
    return std::max(0.0, m_minLeft != 0 ? m_minLeft : extent() - m_maxRight);
}

double QBSplitView::minRight() const
{
    return std::max(0.0, m_minRight != 0 ? m_minRight : extent() - m_maxLeft);
}

double QBSplitView::maxLeft() const
{
    return std::max(0.0, m_maxLeft != 0 ? m_maxLeft : extent() - m_minRight);
}

double QBSplitView::maxRight() const
{
    return std::max(0.0, m_maxRight != 0 ? m_maxRight : extent() - m_minLeft);
}

QList<QBIBKey> QBSplitView::interfaceKeys()
{
    // Text that is no number converts to 0, which is the value for a limit that is not set.
    const auto number = [](const QVariant& value) { return value.toString().trimmed().toDouble(); };
    return {
        {{QStringLiteral("mintop"), QStringLiteral("minleft")}, [this, number](const QVariant& v) { m_minLeft = number(v); }},
        {{QStringLiteral("maxtop"), QStringLiteral("maxleft")}, [this, number](const QVariant& v) { m_maxLeft = number(v); }},
        {{QStringLiteral("minbottom"), QStringLiteral("minright")},
         [this, number](const QVariant& v) { m_minRight = number(v); }},
        {{QStringLiteral("maxbottom"), QStringLiteral("maxright")},
         [this, number](const QVariant& v) { m_maxRight = number(v); }},
        {{QStringLiteral("fixBottom"), QStringLiteral("fixRight")}, [this](const QVariant& v) { m_fixRight = toBool(v); }},
    };
}

bool QBSplitView::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        if (handleIBKeyEvent(this, event, interfaceKeys())) {
            // A changed limit or fixRight takes part in the layout at once rather than at the next
            // resize.
            updateSplitview();
            return true;
        }
    } else if (event->type() == QEvent::ParentChange && m_shownOnce) {
        // Moved into another view after it was shown (a view still being built has no panes yet).
        checkPaneCount("An important assertion did fail. Please send this error.", "!!(count() == 2)");
    }
    return QSplitter::event(event);
}

void QBSplitView::checkPaneCount(const char* message, const char* expression) const
{
    if (count() != 2)
        warnAssertion(message, expression);
}

void QBSplitView::showEvent(QShowEvent* event)
{
    if (!m_shownOnce) {
        // Also arms the pane check for later parent changes in event().
        m_shownOnce = true;
        checkPaneCount("We need exactly 2 subviews, not more not less", "count() == 2");
    }
    QSplitter::showEvent(event);
}

QSplitterHandle* QBSplitView::createHandle()
{
    return new QBSplitViewHandle(orientation(), this);
}

int QBSplitView::paneExtent(int index) const
{
    const QList<int> current = sizes();
    // A missing pane counts as 0, so callers need not check the count first.
    return index < current.size() ? current.at(index) : 0;
}

void QBSplitView::applyExtents(int first, int second)
{
    if (count() < 2)
        return;
    // The extents and dividers must add up to the view, or setSizes() would rescale them. With
    // three panes, 1-pixel dividers and a view of 500, a request for 200 and 299 becomes 200, 298
    // and 0, plus 2 pixels of dividers.
    QList<int> extents = sizes();
    extents[0] = std::max(0, first);
    // Panes past the second get nothing; their dividers still take their pixels.
    extents[1] = std::max(0, second - (count() - 2) * handleWidth());
    for (int i = 2; i < extents.size(); ++i)
        extents[i] = 0;
    setSizes(extents);
}

void QBSplitView::updateSplitview()
{
    layoutPanes(paneExtent(0), paneExtent(1));
}

void QBSplitView::layoutPanes(int first, int second)
{
    if (count() < 2)
        return;
    const int total = int(extent());
    const int d = handleWidth();
    int width = 0;
    // In a view of 500 with a 1-pixel divider, a fixed second pane of 150 leaves 349 for the
    // first; without fixRight, a first pane of 200 leaves 299 for the second. If the view shrinks
    // to 120, the fixed second pane gets 119 and the first gets 0.
    if (m_fixRight)
        width = std::max(0, total - second - d);
    else
        width = std::min(first, total - d);
    applyExtents(width, total - (width + d));
}

void QBSplitView::resizeEvent(QResizeEvent* event)
{
    if (count() < 2 || !m_laidOut) {
        // The first layout is Qt's (stretch factors and size hints); ours follows from it.
        QSplitter::resizeEvent(event);
        m_laidOut = count() >= 2;
        if (!m_laidOut)
            return;
    } else {
        // Skips QSplitter's handler on purpose: it would redistribute the panes before their
        // previous sizes are read below.
        QFrame::resizeEvent(event);
    }
    // Each pane's extent as it was is clamped into its limits, then laid out for the new extent.
    const auto clampInto = [](double value, double low, double high) { return std::max(low, std::min(high, value)); };
    const QList<int> extents = sizes();
    // Both panes are clamped separately and may no longer add up to the view; layoutPanes() uses
    // only the pane that keeps its size and derives the other.
    layoutPanes(int(clampInto(extents.value(0), minLeft(), maxLeft())),
                int(clampInto(extents.value(1), minRight(), maxRight())));
}

int QBSplitView::constrainedPosition(int proposed) const
{
    const double low = minLeft();
    // std::clamp needs its bounds in order, so a maximum below the minimum is raised to it. With
    // limits 100 and 350, a proposed 420 gives 350 and 40 gives 100; the last clamp also keeps the
    // divider inside the view.
    const double high = std::max(low, maxLeft());
    const int limit = std::max(0, int(extent()) - handleWidth());
    return std::clamp(int(std::clamp(double(proposed), low, high)), 0, limit);
}

void QBSplitView::setDividerPosition(int position)
{
    if (count() < 2)
        return;
    const int first = constrainedPosition(position);
    applyExtents(first, int(extent()) - first - handleWidth());
}

void QBSplitView::dividerDragged(int proposed)
{
    setDividerPosition(proposed);
    // setSizes() does not emit splitterMoved, so listeners hear of the drag from here.
    emit splitterMoved(paneExtent(0), 1);
}
