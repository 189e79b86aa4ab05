#pragma once

// The document list's table: rows at one fixed height, no header section sized to its contents,
// and drags out of it that start only from a sideways motion (moving the pointer up or down with
// the button held extends the selection instead).

#include "ui/kit/QBTableView.h"

#include <QPoint>

class QBDocumentTableView : public QBTableView {
    Q_OBJECT
public:
    explicit QBDocumentTableView(QWidget* parent = nullptr);

    // Whether a press-and-move by `delta` starts a drag: far enough, and more sideways than up or
    // down.
    static bool startsDrag(const QPoint& delta);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint m_pressPosition;
    bool m_decided = false;
};
