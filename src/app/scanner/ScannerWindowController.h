#pragma once

#include "ui/kit/QBWindowController.h"

#include <QPointer>

#include <functional>

#include <QLabel>
class VelScanViewController;
class VelScanViewDelegate;

// The scanner window: the scan view and an information line. Closing it while a scan runs asks
// first ("Scanner busy"); on confirmation the scan is cancelled and the window hidden at once,
// and retired() tells the owner, which lets the controller go once the scanner thread stopped.
class ScannerWindowController : public QBWindowController {
    Q_OBJECT
public:
    // `showsFileType`: the detailed mode of the scan view.
    explicit ScannerWindowController(bool showsFileType, QObject* parent = nullptr);
    ~ScannerWindowController() override;

    VelScanViewController* scanViewController() const { return m_scanViewController; }
    QLabel* infoLabel() const { return m_infoLabel; }
    QString infoString() const { return m_infoString; }

    // Loads the window, then sets the scan view's delegate.
    void setDelegate(VelScanViewDelegate* delegate);
    VelScanViewDelegate* delegate() const;

    bool busy() const;

    // Whether the window may close now; while a scan runs, asks with the "Scanner busy" sheet
    // and answers false (a confirmation then cancels and closes).
    bool windowShouldClose();
    // Asks, when a scan runs, whether to interrupt it; `proceed` runs once the answer is yes (at
    // once when nothing runs), after the scan was cancelled. On no nothing happens.
    void confirmInterruption(std::function<void()> proceed);

    // Cancels what runs, hides the window and tells the owner (retired()); the controller can
    // be deleted once stopped() is true or scanStopped() came.
    void retire();
    bool isStopped() const;

signals:
    void retired();
    void stopped();

protected:
    QWidget* makeWindow() override;
    void windowDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<VelScanViewController> m_scanViewController;
    QPointer<QLabel> m_infoLabel;
    QString m_infoString;
    bool m_asking = false;
    bool m_closing = false;
};
