#pragma once

// A two-pane split view with a 1-pixel divider. The panes' extents along the split axis are
// bounded by limits ("left" is the first pane, "right" the second; for panes one above the other
// the same limits apply to top and bottom). The limits clamp the divider and the layout; they
// never become the panes' minimum or maximum sizes, so the window can still shrink.
//
// A limit of 0 is not set; an unset limit falls back on the view's extent minus the other side's
// stored opposite limit. With fixRight the second pane keeps its size when the view is resized
// and the first takes up the change; otherwise the first keeps its size.
//
// Settings come from the interface file as dynamic properties: "minLeft"/"minTop",
// "maxLeft"/"maxTop", "minRight"/"minBottom", "maxRight"/"maxBottom", "fixRight"/"fixBottom"
// (names compare without regard to case).

#include "ui/kit/QBInterfaceKeys.h"

#include <QSplitter>

class QBSplitView : public QSplitter {
    Q_OBJECT

public:
    explicit QBSplitView(QWidget* parent = nullptr);
    explicit QBSplitView(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Stored limits (0: not set).
    double storedMinLeft() const { return m_minLeft; }
    double storedMaxLeft() const { return m_maxLeft; }
    double storedMinRight() const { return m_minRight; }
    double storedMaxRight() const { return m_maxRight; }
    void setMinLeft(double value) { m_minLeft = value; }
    void setMaxLeft(double value) { m_maxLeft = value; }
    void setMinRight(double value) { m_minRight = value; }
    void setMaxRight(double value) { m_maxRight = value; }
    bool fixRight() const { return m_fixRight; }
    void setFixRight(bool fix) { m_fixRight = fix; }

    // Effective limits for the view's current extent along the split axis.
    double minLeft() const;
    double maxLeft() const;
    double minRight() const;
    double maxRight() const;

    // The view's extent along the split axis.
    double extent() const;

    // Lays the two panes out for the view's extent from their current extents (see the class
    // comment).
    void updateSplitview();

    // Moves the divider to `position` (the first pane's extent), clamped into the effective
    // first-pane limits.
    void setDividerPosition(int position);

    // Where the divider would go for a proposed position.
    int constrainedPosition(int proposed) const;


protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // Lays the panes out for the view's extent from these extents of the first and second pane.
    virtual void layoutPanes(int first, int second);
    // Sets the panes' extents (first, second), keeping the divider's thickness.
    void applyExtents(int first, int second);
    int paneExtent(int index) const;

    // The settings this view takes from dynamic properties.
    virtual QList<QBIBKey> interfaceKeys();

    friend class QBSplitViewHandle;
    // Called by the divider while it is dragged.
    virtual void dividerDragged(int proposed);
    virtual void dividerDoubleClicked() {}

private:
    void checkPaneCount(const char* message, const char* expression) const;

    double m_minLeft = 0;
    double m_maxLeft = 0;
    double m_minRight = 0;
    double m_maxRight = 0;
    bool m_fixRight = false;
    bool m_laidOut = false;
    bool m_shownOnce = false;
};
