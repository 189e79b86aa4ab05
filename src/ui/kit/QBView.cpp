/*
 * A container widget with its own background colour, rounded corners and opacity, able to host the
 * view of one controller at a time. Dynamic properties set on it arrive in event(), where a table
 * of keys turns each value into a setter call or a member change. The colour, radius and alpha
 * setters store their value and request a repaint, and paintEvent() fills from what is stored.
 * setViewController() empties the container before placing the new view, and the destructor
 * detaches a hosted view so that it is not deleted with the container.
 */
#include "ui/kit/QBView.h"

#include "platform/foundation/Strings.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBMenuDelegate.h"
#include "ui/kit/QBViewController.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

bool variantToBool(const QVariant& value)
{
    // QVariant takes text such as "no" for true, as it does any string but an empty one, "0" and
    // "false", so strings go through toBool() instead.
    if (value.metaType().id() == QMetaType::QString)
        return toBool(value.toString());
    return value.toBool();
}

double variantToDouble(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QString)
        return toDouble(value.toString());
    return value.toDouble();
}

// Gives 0 to 15 for a digit in either case, or -1 for any other character, which the caller must
// check before combining digits.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

}  // namespace

QBView::QBView(QWidget* parent) : QWidget(parent) {}

QBView::~QBView()
{
    // A container that goes first gives the shown view back to its controller.
    if (m_viewController && m_viewController->isViewLoaded()) {
        QWidget* shown = m_viewController->view();
        // Qt deletes whatever is still a child of this widget. The check leaves alone a view that
        // has since moved to another parent.
        if (shown->parentWidget() == this) {
            shown->hide();
            shown->setParent(nullptr);
        }
    }
}

void QBView::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

void QBView::setOpaque(bool opaque)
{
    // An unchanged value emits nothing, so listeners that set each other's value cannot go round
    // in circles.
    if (m_opaque == opaque)
        return;
    m_opaque = opaque;
    emit opaqueChanged(opaque);
}

void QBView::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    update();
}

void QBView::setAlphaValue(double alpha)
{
    // Values outside the range are pulled in: 1.5 becomes 1 and -0.2 becomes 0.
    m_alpha = std::clamp(alpha, 0.0, 1.0);
    applyAlpha();
    update();
}

void QBView::applyAlpha()
{
    if (m_alpha >= 1.0) {
        // Full opacity needs no effect, and removing it spares the detour of painting through one.
        // Qt deletes the old effect.
        setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    // An existing opacity effect is reused; an effect of another kind fails the cast and is
    // replaced, which deletes it.
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(m_alpha);
}

// Turns " #fa0 " into "ffaa00": trimmed, the sign dropped, short digits doubled. Only the length
// is checked, so "zzzzzz" passes here and is refused by colorFromHexString().
std::optional<QString> QBView::normalizeColorHexString(const QString& text)
{
    QString hex = text.trimmed();
    if (hex.startsWith(u'#'))
        hex.remove(0, 1);
    if (hex.size() == 3) {
        QString doubled;
        for (QChar c : hex)
            doubled.append(c).append(c);
        hex = doubled;
    }
    if (hex.size() != 6)
        return std::nullopt;
    return hex;
}

QColor QBView::colorFromHexString(const QString& text, double alpha)
{
    const std::optional<QString> hex = normalizeColorHexString(text);
    // The two failures differ: text of the wrong length gives black with the given alpha, while a
    // bad digit gives an invalid colour, for which paintEvent() draws nothing.
    if (!hex)
        return QColor::fromRgbF(0, 0, 0, float(alpha));
    float parts[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hexDigit(hex->at(2 * i));
        const int low = hexDigit(hex->at(2 * i + 1));
        if (high < 0 || low < 0)
            return QColor();
        // For "ff8000" the middle pair gives 8 * 16 + 0 = 128, and 128 / 255 is about 0.5.
        parts[i] = float(high * 16 + low) / 255.0f;
    }
    return QColor::fromRgbF(parts[0], parts[1], parts[2], float(alpha));
}

// Subclasses add their own keys here; event() places them ahead of the built-in ones.
QList<QBIBKey> QBView::interfaceKeys()
{
    return {};
}

bool QBView::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        QList<QBIBKey> keys = interfaceKeys();
        keys += {
            {{QStringLiteral("localize")}, [this](const QVariant& v) { m_localize = variantToBool(v); }},
            {{QStringLiteral("localizeprefix"), QStringLiteral("prefix")},
             [this](const QVariant& v) {
                 // Giving a prefix turns localisation on by itself, without a separate "localize"
                 // key.
                 m_localize = true;
                 m_localizationPrefix = v.toString();
             }},
            {{QStringLiteral("color"), QStringLiteral("bgcolor"), QStringLiteral("background"), QStringLiteral("bg"),
              QStringLiteral("backgroundcolor")},
             [this](const QVariant& v) {
                 // A hex colour takes the alpha in force at this moment; setting "alpha" later
                 // changes the widget's opacity but not this colour. Values of other types are
                 // ignored.
                 if (v.metaType().id() == QMetaType::QColor)
                     m_backgroundColor = v.value<QColor>();
                 else if (v.metaType().id() == QMetaType::QString)
                     m_backgroundColor = colorFromHexString(v.toString(), m_alpha);
                 else
                     return;
                 update();
             }},
            {{QStringLiteral("opaque")}, [this](const QVariant& v) { setOpaque(variantToBool(v)); }},
            {{QStringLiteral("alpha")}, [this](const QVariant& v) { setAlphaValue(variantToDouble(v)); }},
            {{QStringLiteral("border")},
             [this](const QVariant& v) {
                 // "top, left" sets both flags. Unknown names are skipped, and a side once set is
                 // not cleared by a later value that omits it.
                 const QStringList pieces = v.toString().split(u',');
                 for (const QString& piece : pieces) {
                     const QString side = piece.trimmed();
                     if (side == u"top")
                         m_borderTop = true;
                     else if (side == u"bottom")
                         m_borderBottom = true;
                     else if (side == u"left")
                         m_borderLeft = true;
                     else if (side == u"right")
                         m_borderRight = true;
                 }
                 update();
             }},
            {{QStringLiteral("corner"), QStringLiteral("cornerradius")},
             [this](const QVariant& v) { setCornerRadius(variantToDouble(v)); }},
            {{QStringLiteral("localizeName")}, [this](const QVariant&) { localize(static_cast<QWidget*>(this)); }},
        };
        if (handleIBKeyEvent(this, event, keys))
            return true;
    }
    return QWidget::event(event);
}

void QBView::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    // Without a valid colour nothing is painted, and whatever lies behind shows through.
    if (!m_backgroundColor.isValid())
        return;
    QPainter painter(this);
    if (m_cornerRadius != 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
        painter.setClipPath(clip);
    }
    painter.fillRect(rect(), m_backgroundColor);
}

void QBView::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_menuDelegate) {
        if (QMenu* menu = m_menuDelegate->menuForView(this, event)) {
            menu->exec(event->globalPos());
            m_menuDelegate->didCloseMenu(menu, event);
            event->accept();
            return;
        }
    }
    // Reached when there is no delegate or it offers no menu; the base class ignores the event, so
    // it passes on to the parent widget.
    QWidget::contextMenuEvent(event);
}

QBViewController* QBView::viewController() const
{
    return m_viewController;
}

void QBView::setViewController(QBViewController* controller)
{
    // Setting the same controller again must not clear its object or tear down the view it shows.
    if (controller == m_viewController)
        return;
    if (m_viewController)
        m_viewController->setRepresentedObject(QVariant());
    // Every subview goes, the last first. A controller's view goes back to its controller.
    const QObjectList children = this->children();
    // Walks a copy of the child list, because each setParent(nullptr) below changes the real one.
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto* child = qobject_cast<QWidget*>(*it);
        // Layouts and other non-widgets stay, as do child windows such as dialogs.
        if (!child || child->isWindow())
            continue;
        child->hide();
        if (layout())
            layout()->removeWidget(child);
        if (QBViewController::controllerOfView(child)) {
            child->setParent(nullptr);
        } else {
            // Nobody else holds a plain subview: it goes with its removal.
            child->setParent(nullptr);
            // Deferred, so a subview whose own event led to this change is not destroyed while its
            // handler is still running.
            child->deleteLater();
        }
    }
    m_viewController = controller;
    if (!controller)
        return;
    QWidget* shown = controller->view();
    // The layout is made once and then reused for later controllers; a layout installed beforehand
    // is kept.
    if (!layout()) {
        auto* fill = new QVBoxLayout(this);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->setSpacing(0);
    }
    shown->setParent(this);
    shown->setGeometry(rect());
    layout()->addWidget(shown);
    // Changing the parent hides a widget, and so did the loop above if this view was here before,
    // so it must be shown explicitly.
    shown->show();
}
