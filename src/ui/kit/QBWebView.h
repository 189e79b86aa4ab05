#pragma once

#include <QPointer>
#include <QWebEngineView>

// A web view that draws no background of its own and never follows what is dropped on it: every
// drag over it and every drop on it is handed to its window, as if it had landed there, and
// consumed, so files dropped on a page are taken like files dropped anywhere else in the window.
class QBWebView : public QWebEngineView {
    Q_OBJECT

public:
    explicit QBWebView(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Hands a drag or drop event to the window; answers whether it was one.
    bool forwardToWindow(QWidget* from, QEvent* event);
    void watch(QObject* child);
    bool m_forwarding = false;
};
