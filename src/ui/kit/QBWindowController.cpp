/*
 * Builds a controller's window on the first request and holds it through a guarded pointer, so a
 * window destroyed elsewhere reads as null and the next request builds and sets up a new one.
 */
#include "ui/kit/QBWindowController.h"

#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/VelAssert.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBWindow.h"

QBWindowController::QBWindowController(QObject* parent) : QObject(parent) {}

QBWindowController::~QBWindowController()
{
    delete m_window.data();
}

QWidget* QBWindowController::window()
{
    if (!m_window) {
        velAssertMain();
        QWidget* window = makeWindow();
        // Stored before the hooks run, so a call to window() from setupInterface() or
        // windowDidLoad() gets this widget instead of building another.
        m_window = window;
        if (QBWindow* base = QBWindow::of(window))
            base->setWindowController(this);
        setupInterface(window);
        localize(window);
        windowDidLoad();
    }
    return m_window;
}

QString QBWindowController::windowNibName() const
{
    return m_windowNibName.isEmpty() ? QString::fromLatin1(metaObject()->className()) : m_windowNibName;
}

QBBillvaneLibrary* QBWindowController::library() const
{
    return qobject_cast<QBBillvaneLibrary*>(m_library.data());
}

void QBWindowController::setLibrary(QBBillvaneLibrary* library)
{
    m_library = library;
}

QWidget* QBWindowController::makeWindow()
{
    return new QBMainWindow;
}
