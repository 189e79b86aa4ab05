/*
 * Puts the scan view into a window and governs how that window goes away while a scan may be
 * running. A close request passes through the event filter to windowShouldClose(), which lets an
 * idle window go and otherwise asks through confirmInterruption(). m_closing marks the point of no
 * return: it is set before retired() is emitted, and the end of a scan is passed on as stopped()
 * only after it is set.
 */
#include "app/scanner/ScannerWindowController.h"

#include "app/scanner/VelScanViewController.h"
#include "platform/foundation/VelAssert.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

ScannerWindowController::ScannerWindowController(bool showsFileType, QObject* parent)
    : QBWindowController(parent), m_scanViewController(new VelScanViewController(this))
{
    m_scanViewController->setShowsFileType(showsFileType);
    m_scanViewController->ensureConfigured();
    connect(m_scanViewController, &VelScanViewController::scanStopped, this, [this] {
        if (m_closing)
            emit stopped();
    });
}

ScannerWindowController::~ScannerWindowController() = default;

QWidget* ScannerWindowController::makeWindow()
{
    auto* window = new QBMainWindow;
    window->setObjectName(QStringLiteral("ScannerWindow"));
    window->setWindowTitle(QB_LOCALIZABLE("Scanner"));
    auto* content = new QWidget(window);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scanViewController->view(), 1);
    m_infoLabel = new QLabel(content);
    m_infoLabel->setObjectName(QStringLiteral("infoLabel"));
    m_infoLabel->setTextFormat(Qt::PlainText);
    m_infoLabel->setContentsMargins(16, 0, 16, 8);
    m_infoLabel->setText(m_infoString);
    // A hidden label takes no room in the layout, while an empty visible one would still add its
    // bottom margin.
    m_infoLabel->setVisible(!m_infoString.isEmpty());
    layout->addWidget(m_infoLabel);
    window->setCentralWidget(content);
    window->resize(460, m_scanViewController->showsFileType() ? 360 : 260);
    return window;
}

void ScannerWindowController::windowDidLoad()
{
    window()->installEventFilter(this);
}

void ScannerWindowController::setDelegate(VelScanViewDelegate* delegate)
{
    window();
    m_scanViewController->setDelegate(delegate);
}

VelScanViewDelegate* ScannerWindowController::delegate() const
{
    return m_scanViewController ? m_scanViewController->delegate() : nullptr;
}

bool ScannerWindowController::busy() const
{
    return m_scanViewController && m_scanViewController->busy();
}

bool ScannerWindowController::isStopped() const
{
    return !busy();
}

bool ScannerWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window() && event->type() == QEvent::Close && !m_closing) {
        if (!windowShouldClose()) {
            event->ignore();
            return true;
        }
        // Closed by the user while idle: the owner forgets the window.
        m_closing = true;
        // Queued because the owner answers retired() by hiding and later deleting this controller,
        // which must not begin inside the window's own close event.
        QMetaObject::invokeMethod(this, [this] { emit retired(); }, Qt::QueuedConnection);
    }
    return QBWindowController::eventFilter(watched, event);
}

bool ScannerWindowController::windowShouldClose()
{
    if (!busy())
        return true;
    confirmInterruption([this] { retire(); });
    return false;
}

void ScannerWindowController::confirmInterruption(std::function<void()> proceed)
{
    velAssertMain();
    if (!busy()) {
        proceed();
        return;
    }
    // A second request while the sheet is open is dropped together with its `proceed`; only the
    // first one's action runs on OK.
    if (m_asking)
        return;
    m_asking = true;
    QBAlert alert;
    alert.messageText = QB_LOCALIZABLE("Scanner busy");
    alert.informativeText = QB_LOCALIZABLE("Interrupt the current scanner task and close window?");
    alert.buttons = {QB_LOCALIZABLE("OK"), QB_LOCALIZABLE("Cancel")};
    QPointer<ScannerWindowController> self(this);
    alert.beginSheetModalForWindow(window(), [self, proceed = std::move(proceed)](int answer) {
        if (!self)
            return;
        self->m_asking = false;
        if (answer != QBAlert::firstButtonReturn)
            return;
        // The cancel comes before `proceed`, but the scan may still be winding down when `proceed`
        // runs, so callers that delete must look at isStopped().
        if (self->m_scanViewController)
            self->m_scanViewController->cancel();
        proceed();
    });
}

void ScannerWindowController::retire()
{
    // The device is closed now, so the next window can open it.
    if (m_scanViewController)
        m_scanViewController->closeDevice();
    // The owner answers retired() by calling retire() again, and the event filter may have set
    // m_closing already. In both cases this is false and the signal is not sent a second time.
    const bool first = !m_closing;
    m_closing = true;
    // window() would otherwise build a window only to hide it.
    if (isWindowLoaded())
        window()->hide();
    if (first)
        emit retired();
}
