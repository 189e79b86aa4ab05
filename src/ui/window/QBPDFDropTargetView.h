#pragma once

// The detail pane's drop area: a file dropped here is imported into the shown document instead
// of becoming a new one. It takes drags that carry files, and hands the drop to its delegate.

#include <QPointer>
#include <QWidget>

class QBPDFDetailViewController;
class QMimeData;

class QBPDFDropTargetView : public QWidget {
    Q_OBJECT
public:
    explicit QBPDFDropTargetView(QWidget* parent = nullptr);

    QBPDFDetailViewController* delegate() const;
    void setDelegate(QBPDFDetailViewController* delegate);

    // Whether a drag of this data is taken (it carries one of the file types).
    static bool acceptsDrag(const QMimeData* data);
    // What the delegate answers for the drop.
    bool performDragOperation(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QBPDFDetailViewController> m_delegate;
    bool m_dragging = false;
};
