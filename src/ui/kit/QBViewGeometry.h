#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>

class QComboBox;
class QLineEdit;

// Frame helpers of any widget, in its parent's coordinates. Qt's geometry is whole pixels:
// setters round to the nearest whole number (halves away from zero) or, for sizes, up.

double roundHalfAway(double value);

void setLeft(QWidget* view, double x);
inline void setX(QWidget* view, double x) { setLeft(view, x); }
// The right edge: x becomes (right minus width), rounded.
void setRight(QWidget* view, double right);
void setY(QWidget* view, double y);
void setWidth(QWidget* view, double width);
void setHeight(QWidget* view, double height);
void setSize(QWidget* view, double width, double height);
void setCenterX(QWidget* view, double x);
void setCenterY(QWidget* view, double y);

// The view follows its container's size (expanding both ways) or keeps its own (fixed).
void setStretch(QWidget* view, bool stretch);
// Scales the size by the smaller of the two ratios (given over current), never above 1.
void setSizeWithAspectFit(QWidget* view, QSize size);
// Shrinks the frame proportionally until it fits: by height first, then by width. The origin stays.
void fitInSize(QWidget* view, QSize size);

// Stacking a column of views one under another: each visible view's (height plus gap) is added,
// rounded, starting at `bottom` (the margin above the first); the container's height is that
// total minus one gap plus `top` (the margin below the last), rounded. The first visible view is
// at the top; hidden views keep their frames and take no space.
struct QBVerticalPacking {
    // The container's height before it is applied (it can be below 0 for no visible view).
    double height = 0;
    // The y of each view, in order; hidden views keep the value they were given (NaN).
    QList<double> ys;
};
QBVerticalPacking packVertically(const QList<double>& heights, const QList<bool>& hidden, double gap = 0,
                                 double top = 0, double bottom = 0);
// Packs the container's child widgets (in their order) and sets its height (rounded up, at least
// 0). Answers the container's new height.
double packVertically(QWidget* container, double gap = 0, double top = 0, double bottom = 0);
// Side by side from `left`: each visible view's x is the running x (rounded); the container's
// width becomes max(running x minus gap, 0). Answers the running x after the last view.
double packHorizontally(QWidget* container, double gap = 0, double left = 0);

// The container's child widgets in order (windows and menus left out).
QList<QWidget*> subviews(const QWidget* container);
// Removes every child widget, the last first: each is hidden and given no parent, never deleted.
void removeAllSubviews(QWidget* container);

// The view itself when it is a T, else its nearest ancestor that is.
template <typename T>
T* ancestorOrSelfWithClass(QWidget* view)
{
    for (QWidget* w = view; w; w = w->parentWidget()) {
        if (auto* match = qobject_cast<T*>(w))
            return match;
    }
    return nullptr;
}

// The view itself when it is a T, else the first matching child widget found depth-first.
template <typename T>
T* descendantOrSelfWithClass(QWidget* view)
{
    if (!view)
        return nullptr;
    if (auto* match = qobject_cast<T*>(view))
        return match;
    for (QWidget* child : subviews(view)) {
        if (T* match = descendantOrSelfWithClass<T>(child))
            return match;
    }
    return nullptr;
}

// The view itself when its class name is exactly `className`, else the first such descendant.
QWidget* findSubViewByClassName(QWidget* view, const QString& className);

// Whether the view is the focus widget of its window.
bool isFirstResponder(const QWidget* view);

// Text outlines of a view tree, for debugging: one line per view with its class, indented by
// tabs; the dump adds "**" (hidden) or "--" per level, the level and the frame.
QString showSubviews(const QWidget* view, const QString& indent = QString());
void dumpView(const QWidget* view, int indent, QString& into);

// Sets a field's placeholder; an empty text leaves none.
void setDynamicPlaceholderString(QLineEdit* field, const QString& placeholder);
void setDynamicPlaceholderString(QComboBox* box, const QString& placeholder);
