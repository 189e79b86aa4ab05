/*
 * Builds a controller's view on first request and turns the view's events into the lifecycle
 * calls. view() leads to loadView(), which marks the widget with a property naming its controller,
 * so that controllerOfView() can find the way back, and installs the controller as event filter.
 * From then on eventFilter() drives the hooks, with m_appearPending shared by its show and resize
 * paths.
 */
#include "ui/kit/QBViewController.h"

#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/VelAssert.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBView.h"

#include <QEvent>
#include <QTimer>

namespace {

const char* const controllerProperty = "_qb_viewController";

}  // namespace

QBViewController::QBViewController(QObject* parent) : QObject(parent) {}

QBViewController::~QBViewController()
{
    // The filter goes first: deleting a visible widget hides it, and that event would call hooks
    // on a controller already half destroyed.
    if (m_view) {
        m_view->removeEventFilter(this);
        delete m_view.data();
    }
}

QWidget* QBViewController::view()
{
    if (!m_view)
        loadView();
    return m_view;
}

QBViewController* QBViewController::controllerOfView(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    return qobject_cast<QBViewController*>(widget->property(controllerProperty).value<QObject*>());
}

QString QBViewController::nibName() const
{
    return QString::fromLatin1(metaObject()->className());
}

void QBViewController::setRepresentedObject(const QVariant& object)
{
    // The types are compared too, because QVariant finds an int 1 equal to a double 1.0.
    if (m_representedObject == object && m_representedObject.metaType() == object.metaType())
        return;
    m_representedObject = object;
    emit representedObjectChanged();
}

QBBillvaneLibrary* QBViewController::library() const
{
    QBLibraryController* controller = QBLibraryController::shared();
    if (!controller)
        return nullptr;
    const auto documents = controller->documents();
    return documents.isEmpty() ? nullptr : documents.first().get();
}

void QBViewController::ensureConfigured()
{
    if (m_configured)
        return;
    // Set before the call, so a configure() that asks for view() does not start it again.
    m_configured = true;
    configure();
}

QWidget* QBViewController::makeView()
{
    return new QBView;
}

void QBViewController::loadView()
{
    velAssertMain();
    ensureConfigured();
    QWidget* view = makeView();
    if (view->objectName().isEmpty())
        view->setObjectName(nibName());
    view->setProperty(controllerProperty, QVariant::fromValue<QObject*>(this));
    // Stored before the hooks run: one that calls view() gets this widget instead of loading a
    // second.
    m_view = view;
    setupInterface(view);
    localize(view);
    view->installEventFilter(this);
    viewDidLoad();
}

bool QBViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && !event->spontaneous()) {
        switch (event->type()) {
        case QEvent::Show:
            viewWillAppear();
            if (!m_appearPending) {
                m_appearPending = true;
                // Waits for the event loop. A hide before then skips both calls, and a repeated
                // show adds no second timer.
                QTimer::singleShot(0, this, [this] {
                    m_appearPending = false;
                    if (m_view && m_view->isVisible()) {
                        // Laid out for showing by now.
                        viewDidLayout();
                        viewDidAppear();
                    }
                });
            }
            break;
        case QEvent::Hide:
            viewWillDisappear();
            break;
        default:
            break;
        }
    }
    if (watched == m_view && event->type() == QEvent::Resize && m_view->isVisible() && !m_appearPending)
        viewDidLayout();
    return QObject::eventFilter(watched, event);
}
