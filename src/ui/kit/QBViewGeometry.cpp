/*
 * Moves, sizes, stacks and searches widgets by direct geometry calls, without a layout object. The
 * pack functions take a container's children from subviews(), place the visible ones in order and
 * size the container to match. Vertical packing first computes every position from plain numbers
 * and only then touches the widgets. The class search and the text outlines recurse over the same
 * child list.
 */
#include "ui/kit/QBViewGeometry.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>

#include <cmath>
#include <limits>

double roundHalfAway(double value)
{
    return std::round(value);
}

namespace {

int rounded(double value)
{
    return int(roundHalfAway(value));
}

// Rounding up keeps a fractional size from cutting its content: 10.1 becomes 11.
int roundedUp(double value)
{
    return int(std::ceil(value));
}

}  // namespace

void setLeft(QWidget* view, double x)
{
    view->move(rounded(x), view->y());
}

void setRight(QWidget* view, double right)
{
    // Uses the current width, so set the width first: right 100 with width 33 gives x 67.
    view->move(rounded(right - view->width()), view->y());
}

void setY(QWidget* view, double y)
{
    view->move(view->x(), rounded(y));
}

void setWidth(QWidget* view, double width)
{
    view->resize(std::max(0, roundedUp(width)), view->height());
}

void setHeight(QWidget* view, double height)
{
    view->resize(view->width(), std::max(0, roundedUp(height)));
}

void setSize(QWidget* view, double width, double height)
{
    view->resize(std::max(0, roundedUp(width)), std::max(0, roundedUp(height)));
}

void setCenterX(QWidget* view, double x)
{
    // Dividing by 2.0 keeps the half pixel for the rounding: x 50 with width 25 gives 37.5, so 38.
    view->move(rounded(x - view->width() / 2.0), view->y());
}

void setCenterY(QWidget* view, double y)
{
    view->move(view->x(), rounded(y - view->height() / 2.0));
}

void setStretch(QWidget* view, bool stretch)
{
    const QSizePolicy::Policy policy = stretch ? QSizePolicy::Expanding : QSizePolicy::Fixed;
    view->setSizePolicy(policy, policy);
}

void setSizeWithAspectFit(QWidget* view, QSize size)
{
    // An empty view has no ratio to keep, and its zero side would be divided by below.
    if (view->width() <= 0 || view->height() <= 0)
        return;
    // A 200 by 100 view in 100 by 80 has ratios 0.5 and 0.8; 0.5 wins and gives 100 by 50. The 1.0
    // stops enlarging.
    const double ratio = std::min({double(size.width()) / view->width(), double(size.height()) / view->height(), 1.0});
    setSize(view, view->width() * ratio, view->height() * ratio);
}

void fitInSize(QWidget* view, QSize size)
{
    double width = view->width();
    double height = view->height();
    // The width pass works on the result of this one: 400 by 200 into 100 by 100 becomes 200 by
    // 100 here, then 100 by 50.
    if (height != 0 && height > size.height()) {
        width = width * size.height() / height;
        height = size.height();
    }
    if (width != 0 && width >= size.width()) {
        height = height * size.width() / width;
        width = size.width();
    }
    // Cutting off the fraction, unlike the setters' rounding up, keeps the result within the given
    // size.
    view->resize(int(width), int(height));
}

QBVerticalPacking packVertically(const QList<double>& heights, const QList<bool>& hidden, double gap, double top,
                                 double bottom)
{
    // The hidden list may be shorter than the heights; views past its end count as visible.
    const auto isHidden = [&hidden](qsizetype i) { return i < hidden.size() && hidden.at(i); };
    double total = bottom;
    for (qsizetype i = 0; i < heights.size(); ++i) {
        if (!isHidden(i))
            total += roundHalfAway(heights.at(i) + gap);
    }
    QBVerticalPacking packing;
    // Heights 20 and 30 with gap 5, top 3 and bottom 2: the total is 2 + 25 + 35 = 62, the height
    // 62 - 5 + 3 = 60, and the ys are 2 and 27. With no visible view the gap is still taken off,
    // which is how the height can fall below 0.
    packing.height = std::ceil(roundHalfAway(total - gap + top));
    double position = bottom;
    for (qsizetype i = 0; i < heights.size(); ++i) {
        if (isHidden(i)) {
            // A placeholder keeps the ys at the same indexes as the heights.
            packing.ys.append(std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        packing.ys.append(roundHalfAway(position));
        position += roundHalfAway(heights.at(i) + gap);
    }
    return packing;
}

double packVertically(QWidget* container, double gap, double top, double bottom)
{
    const QList<QWidget*> views = subviews(container);
    QList<double> heights;
    QList<bool> hidden;
    for (QWidget* view : views) {
        heights.append(view->height());
        // isHidden() tells whether the view itself is hidden, so packing also works while the
        // container is not yet on screen.
        hidden.append(view->isHidden());
    }
    const QBVerticalPacking packing = packVertically(heights, hidden, gap, top, bottom);
    setHeight(container, packing.height);
    for (qsizetype i = 0; i < views.size(); ++i) {
        if (!hidden.at(i))
            setY(views.at(i), packing.ys.at(i));
    }
    // Read back, because resize() keeps the height within the container's minimum and maximum.
    return container->height();
}

double packHorizontally(QWidget* container, double gap, double left)
{
    double x = left;
    for (QWidget* view : subviews(container)) {
        if (view->isHidden())
            continue;
        setLeft(view, x);
        // Widths 10 and 20 with gap 4 and left 2 give x 2 and 16 and a running x of 40. The
        // container becomes 36 wide, while the answer, 40, still includes the last gap.
        x += roundHalfAway(view->width() + gap);
    }
    setWidth(container, std::max(roundHalfAway(x - gap), 0.0));
    return x;
}

QList<QWidget*> subviews(const QWidget* container)
{
    QList<QWidget*> views;
    if (!container)
        return views;
    for (QObject* child : container->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow())
            views.append(widget);
    }
    return views;
}

void removeAllSubviews(QWidget* container)
{
    // A copy of the child list, since taking the parent away changes the container's own list.
    // Afterwards no parent deletes these widgets, so whoever holds them must.
    QList<QWidget*> views = subviews(container);
    while (!views.isEmpty()) {
        QWidget* view = views.takeLast();
        view->hide();
        view->setParent(nullptr);
    }
}

QWidget* findSubViewByClassName(QWidget* view, const QString& className)
{
    if (!view)
        return nullptr;
    if (QString::fromLatin1(view->metaObject()->className()) == className)
        return view;
    for (QWidget* child : subviews(view)) {
        if (QWidget* match = findSubViewByClassName(child, className))
            return match;
    }
    return nullptr;
}

bool isFirstResponder(const QWidget* view)
{
    // A window remembers its focus widget while inactive, so this can be true in a background
    // window.
    return view && view->window()->focusWidget() == view;
}

QString showSubviews(const QWidget* view, const QString& indent)
{
    QString text = indent + QString::fromLatin1(view->metaObject()->className()) + u'\n';
    for (QWidget* child : subviews(view))
        text += showSubviews(child, indent + u'\t');
    return text;
}

void dumpView(const QWidget* view, int indent, QString& into)
{
    const bool hidden = view->isHidden() || view->windowOpacity() <= 0;
    // The mark is repeated once per level: a hidden view at level 2 starts with "****", and the
    // root has no mark.
    into += QString(hidden ? QStringLiteral("**") : QStringLiteral("--")).repeated(indent);
    const QRect frame = view->geometry();
    into += QStringLiteral("[%1] %2 {{%3, %4}, {%5, %6}}\n")
                .arg(indent, 2)
                .arg(QString::fromLatin1(view->metaObject()->className()))
                .arg(frame.x())
                .arg(frame.y())
                .arg(frame.width())
                .arg(frame.height());
    for (QWidget* child : subviews(view))
        dumpView(child, indent + 1, into);
}

void setDynamicPlaceholderString(QLineEdit* field, const QString& placeholder)
{
    field->setPlaceholderText(placeholder);
}

void setDynamicPlaceholderString(QComboBox* box, const QString& placeholder)
{
    box->setPlaceholderText(placeholder);
    // An editable combo box shows the placeholder of its line edit; one that is not editable has
    // no line edit.
    if (QLineEdit* edit = box->lineEdit())
        edit->setPlaceholderText(placeholder);
}
