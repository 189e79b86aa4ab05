/*
 * Lets a date field open a picker popover and step its bound date from the keyboard. A first click
 * runs showPopover(), which signals its owner to fill the popover and then places it beside the
 * field. Arrow keys go through addingDays() to writeBoundDate(), which sets the key on the bound
 * object and then refreshes the field, so the object and not the text holds the date. While shown,
 * the popover filters the events of the whole application to learn when to close, and close()
 * takes that filter away again.
 */
#include "ui/inspector/QBDateTextField.h"

#include "platform/foundation/Dates.h"
#include "platform/foundation/VelLogger.h"
#include "ui/inspector/InspectorLog.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBViewGeometry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

QBInfoPopover::QBInfoPopover(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    // Showing the popover must not activate it: the field would lose the focus and its edit would
    // end.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
}

QBInfoPopover::~QBInfoPopover()
{
    // The flag is set only while the filter is installed, so a popover destroyed while open still
    // takes its filter away.
    if (m_filtering)
        qApp->removeEventFilter(this);
}

void QBInfoPopover::setContentWidget(QWidget* content) { layout()->addWidget(content); }

void QBInfoPopover::showRelativeTo(QWidget* anchor)
{
    if (!anchor)
        return;
    m_anchor = anchor;
    // The position below is worked out from width() and height(), so the size must be settled
    // first.
    adjustSize();
    // Beside the anchor's right edge, vertically centred on it, kept on its screen.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height() / 2 - height() / 2));
    // With a screen ending at x 1919, an anchor from 1700 to 1800 and a popover 200 wide, 1800 +
    // 200 passes the edge, so the popover goes to the left at 1700 - 200 = 1500.
    if (QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        if (at.x() + width() > area.right())
            at.setX(anchor->mapToGlobal(QPoint(0, 0)).x() - width());
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires. A popover taller than the screen therefore starts at the top.
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(at);
    show();
    raise();
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
}

void QBInfoPopover::close()
{
    hide();
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
}

bool QBInfoPopover::eventFilter(QObject* watched, QEvent* event)
{
    // A plain hide() leaves the filter installed; this test makes it idle until the next show.
    if (!isVisible())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // Presses also arrive for QWindow objects, where the cast gives null, so only the delivery
        // to a widget counts. A press on the anchor does not close the popover, and no press is
        // swallowed: it still reaches its target.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() != this && !(m_anchor && widget == m_anchor.data()))
            close();
        break;
    }
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            close();
            // Escape is used up here, so the field or dialog underneath does not react to it as
            // well.
            return true;
        }
        break;
    case QEvent::WindowDeactivate:
        // The popover's own showing can pass the activation around; only a window of its
        // own choice elsewhere closes it.
        if (m_anchor && watched == m_anchor->window())
            QTimer::singleShot(0, this, [this] {
                // Read one event loop turn later, when the newly active window is known. It is
                // null when another application takes over, and the popover then stays open.
                QWidget* active = QApplication::activeWindow();
                if (active && active != this && !(m_anchor && active == m_anchor->window()))
                    close();
            });
        break;
    default:
        break;
    }
    return false;
}

void QBInfoPopover::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------

QBDateTextField::QBDateTextField(QWidget* parent) : QBTextField(parent) {}

void QBDateTextField::showPopover()
{
    if (QThread::currentThread() != qApp->thread())
        logWarn(QStringLiteral("Code running outside of main thread.\n\n\tExpr:  !!([VelQueue isMain])"));
    if (!m_popover)
        return;
    emit popoverAboutToShow();
    // A slot of the signal may have deleted or replaced the popover, so the guarded pointer is
    // tested again.
    if (m_popover)
        m_popover->showRelativeTo(this);
}

void QBDateTextField::focusInEvent(QFocusEvent* event)
{
    // A press gives the focus before the field hears the press itself: that press is still the
    // first click.
    m_focusedByPress = event->reason() == Qt::MouseFocusReason;
    QBTextField::focusInEvent(event);
}

void QBDateTextField::mousePressEvent(QMouseEvent* event)
{
    // On a click into an unfocused field hasFocus() is already true here, and only the flag opens
    // the popover. A second click finds the flag cleared and just moves the cursor, as does a
    // click after the focus came by Tab.
    if (!hasFocus() || m_focusedByPress)
        showPopover();
    m_focusedByPress = false;
    QBTextField::mousePressEvent(event);
}

namespace {

// The entity and key a "value" binding writes to.
std::pair<ManagedObject*, QString> boundTarget(const QObject* field)
{
    const std::optional<QBBindingInfo> info = QBBinding::infoForBinding(field, QStringLiteral("value"));
    if (!info)
        return {};
    QStringList path = info->keyPath.split(QLatin1Char('.'));
    ManagedObject* object = info->observedObject;
    // For a binding to a plain QObject with the path "representedObject.date", the property
    // representedObject supplies the entity and "date" is left as the key.
    if (!object && info->observedQObject && path.size() >= 2) {
        object = info->observedQObject->property(path.takeFirst().toUtf8()).value<ManagedObject*>();
    }
    // Exactly one key may remain; a longer path gives no target, and writeBoundDate() then returns
    // false.
    if (!object || path.size() != 1)
        return {};
    return {object, path.first()};
}

}  // namespace

QDateTime QBDateTextField::boundDate() const
{
    return QBBinding::boundValue(this, QStringLiteral("value")).toDateTime();
}

bool QBDateTextField::writeBoundDate(const QDateTime& date)
{
    const auto [object, key] = boundTarget(this);
    if (!object)
        return false;
    ManagedObjectContext* context = object->managedObjectContext();
    UndoManager* undo = context ? context->undoManager() : nullptr;
    // Flushing before the group opens keeps earlier edits out of this undo step; flushing again
    // before it closes brings this edit in.
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->beginUndoGrouping();
    const Result<void> set = object->setValueForKey(key, PropertyValue(Value(date)));
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->endUndoGrouping();
    // Done even when the write failed, so the field goes back to the bound value; the caller
    // learns of the failure from the result.
    QBBinding::refresh(this, QStringLiteral("value"));
    setModified(false);
    return set.ok();
}

void QBDateTextField::addingDays(int days, int months, int years)
{
    if (!QBBinding::infoForBinding(this, QStringLiteral("value")))
        return;
    const QDateTime current = boundDate();
    // The step counts only for a valid date: Up on an empty field gives the present moment, not
    // tomorrow.
    const QDateTime next = current.isValid() ? dateByAddingDays(current, days, months, years)
                                             : QDateTime::currentDateTime();
    writeBoundDate(next);
}

void QBDateTextField::doSetToday()
{
    writeBoundDate(QDateTime::currentDateTime());
    if (m_popover)
        m_popover->close();
}

void QBDateTextField::keyPressEvent(QKeyEvent* event)
{
    const bool up = event->key() == Qt::Key_Up;
    const bool down = event->key() == Qt::Key_Down;
    if (up || down) {
        const int step = up ? 1 : -1;
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        const char* command = nullptr;
        // Control is tested first, so Ctrl+Alt+Up moves by a year, not a month. The command text
        // serves only the debug log.
        if (mods & Qt::ControlModifier) {
            command = up ? "moveToBeginningOfDocument:" : "moveToEndOfDocument:";
            addingDays(0, 0, step);
        } else if (mods & Qt::AltModifier) {
            command = up ? "moveToBeginningOfParagraph:" : "moveToEndOfParagraph:";
            addingDays(0, step, 0);
        } else {
            command = up ? "moveUp:" : "moveDown:";
            addingDays(step, 0, 0);
        }
        inspectorLogDebug(QStringLiteral("••• %1 = %2").arg(QStringLiteral("doCommandBySelector"), QString::fromLatin1(command)));
        event->accept();
        return;
    }
    QBTextField::keyPressEvent(event);
}
