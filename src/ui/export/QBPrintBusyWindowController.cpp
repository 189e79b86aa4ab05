/*
 * Builds the busy dialog in code and ties it to one print document. Progress calls drive the bar,
 * while the button and the dialog's rejection both lead to the same cancel step. Document, dialog
 * and bar are held by QPointer, so each may be destroyed elsewhere first and the methods then skip
 * it.
 */
#include "ui/export/QBPrintBusyWindowController.h"

#include "ui/kit/QBLocalize.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Being a QPointer, the stored parent reads as null once that widget is destroyed, and new dialogs
// then have no parent.
QPointer<QWidget>& parentSlot()
{
    static QPointer<QWidget> parent;
    return parent;
}

}  // namespace

void QBPrintBusyWindowController::setParentForNewWindows(QWidget* parent)
{
    parentSlot() = parent;
}

QBPrintBusyWindowController::QBPrintBusyWindowController(ZPPrintDocument& document, QWidget* parent)
    : m_document(&document)
{
    auto* window = new QDialog(parent ? parent : parentSlot().data());
    window->setObjectName(QStringLiteral("ZPPrintDocumentBusyWindowController"));
    window->setWindowTitle(localize(QStringLiteral("Please wait")));
    // Only a parent passed to the constructor is blocked; a dialog placed on the shared parent
    // stays non-modal.
    window->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    auto* layout = new QVBoxLayout(window);
    auto* label = new QLabel(localize(QStringLiteral("Preparing the report…")), window);
    layout->addWidget(label);
    auto* indicator = new QProgressBar(window);
    indicator->setObjectName(QStringLiteral("indicator"));
    indicator->setRange(0, 0);  // indeterminate
    indicator->setMinimumWidth(260);
    indicator->setAccessibleName(localize(QStringLiteral("Progress")));
    layout->addWidget(indicator);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(localize(QStringLiteral("Cancel")), window);
    cancel->setObjectName(QStringLiteral("cancelOperation"));
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    m_window = window;
    m_indicator = indicator;
    const auto cancelOperation = [this] {
        // With the document gone there are no operations to cancel, so the dialog is just hidden.
        if (m_document)
            ZPPrintBusyWindow::cancelOperation(*m_document, *this);
        else
            hide();
    };
    QObject::connect(cancel, &QPushButton::clicked, window, cancelOperation);
    // Escape rejects the dialog: the same as the Cancel button.
    QObject::connect(window, &QDialog::rejected, window, cancelOperation);
}

QBPrintBusyWindowController::~QBPrintBusyWindowController()
{
    if (m_window)
        m_window->deleteLater();
}

void QBPrintBusyWindowController::show()
{
    if (!m_window)
        return;
    m_window->adjustSize();
    // Only a dialog without a parent is centred by hand. On a 1920 x 1040 area a 300 x 100 dialog
    // moves to (959 - 149, 519 - 49) = (810, 470).
    if (!m_window->parentWidget()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void QBPrintBusyWindowController::hide()
{
    if (m_window)
        m_window->hide();
}

void QBPrintBusyWindowController::setProgress(int value, int maximum)
{
    if (!m_indicator)
        return;
    // A maximum of 0 makes the bar indeterminate again.
    m_indicator->setRange(0, maximum);
    m_indicator->setValue(value);
}
