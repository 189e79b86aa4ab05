#pragma once

// The small window shown while a print document's operations are pending: a progress bar
// (indeterminate until the first page is converted) and a Cancel button, which Escape presses
// too; cancelling drops every pending operation and hides the window.

#include "export/print/ZPPrintDocument.h"

#include <QDialog>
#include <QPointer>
#include <QProgressBar>

class QBPrintBusyWindowController : public ZPPrintBusyWindow {
public:
    explicit QBPrintBusyWindowController(ZPPrintDocument& document, QWidget* parent = nullptr);
    ~QBPrintBusyWindowController() override;

    void show() override;
    void hide() override;
    void setProgress(int value, int maximum) override;

    QDialog* window() const { return m_window; }
    QProgressBar* indicator() const { return m_indicator; }
    // The parent of the busy windows made for documents from now on.
    static void setParentForNewWindows(QWidget* parent);

private:
    QPointer<ZPPrintDocument> m_document;
    QPointer<QDialog> m_window;
    QPointer<QProgressBar> m_indicator;
};
