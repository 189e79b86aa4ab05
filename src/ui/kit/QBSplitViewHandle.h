#pragma once

#include <QPoint>
#include <QSplitterHandle>

class QBSplitView;

// The divider of a split view: dragging it goes through the split view's limits.
class QBSplitViewHandle : public QSplitterHandle {
    Q_OBJECT

public:
    QBSplitViewHandle(Qt::Orientation orientation, QBSplitView* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int positionFor(QMouseEvent* event) const;
    QPoint m_pressedAt;
    int m_startPosition = 0;
    bool m_dragging = false;
};
