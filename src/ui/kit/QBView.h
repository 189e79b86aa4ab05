#pragma once

#include "ui/kit/QBInterfaceKeys.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

class QBMenuDelegate;
class QBViewController;

// The plain container view: a background colour with an optional rounded clip, settings taken
// from its interface file, and a content area that shows one view controller's view at a time.
//
// Settings from the interface file (dynamic properties, names compared without regard to case):
//   "localize" (bool), "localizeprefix"/"prefix" (text; turns "localize" on),
//   "color"/"bgcolor"/"background"/"bg"/"backgroundcolor" (a colour or a hex text such as "#abc"),
//   "opaque" (bool), "alpha" (0 to 1), "border" ("top, left, bottom, right", any of them),
//   "corner"/"cornerradius" (the radius of the rounded clip).
class QBView : public QWidget {
    Q_OBJECT
public:
    explicit QBView(QWidget* parent = nullptr);
    ~QBView() override;

    bool borderTop() const { return m_borderTop; }
    bool borderLeft() const { return m_borderLeft; }
    bool borderRight() const { return m_borderRight; }
    bool borderBottom() const { return m_borderBottom; }
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool opaque);
    // No colour (invalid) draws no background.
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    double alphaValue() const { return m_alpha; }
    void setAlphaValue(double alpha);
    bool localizeFlag() const { return m_localize; }
    const QString& localizationPrefix() const { return m_localizationPrefix; }
    void setLocalizationPrefix(const QString& prefix) { m_localizationPrefix = prefix; }

    // Qt's y axis grows downwards, so every view stacks its subviews from the top.
    virtual bool isFlipped() const { return false; }

    // The controller whose view fills this container. Switching: the same controller changes
    // nothing; otherwise the previous controller's represented object is cleared first, every
    // subview is removed (a controller's view is given back to its controller, hidden, never
    // deleted), and the new controller's view fills the container and resizes with it. The
    // container holds the controller weakly.
    QBViewController* viewController() const;
    void setViewController(QBViewController* controller);

    QBMenuDelegate* menuDelegate() const { return m_menuDelegate; }
    // Held weakly: the delegate must outlive the view or be unset before it goes.
    void setMenuDelegate(QBMenuDelegate* delegate) { m_menuDelegate = delegate; }

    // "#abc", " abc " and "aabbcc" all give "aabbcc"; a text that is not 3 or 6 characters long
    // (after one leading "#") gives nothing.
    static std::optional<QString> normalizeColorHexString(const QString& text);
    // The colour of a hex text with the alpha; black with the alpha for a text of the wrong
    // length; nothing (an invalid colour) for a non-hexadecimal character.
    static QColor colorFromHexString(const QString& text, double alpha);

signals:
    void opaqueChanged(bool opaque);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    // The settings a subclass adds to the view's own; the view's come after them.
    virtual QList<QBIBKey> interfaceKeys();

private:
    void applyAlpha();

    bool m_borderTop = false;
    bool m_borderLeft = false;
    bool m_borderRight = false;
    bool m_borderBottom = false;
    double m_cornerRadius = 0;
    bool m_opaque = false;
    QColor m_backgroundColor;
    bool m_localize = false;
    QString m_localizationPrefix;
    double m_alpha = 1.0;
    QPointer<QBViewController> m_viewController;
    QBMenuDelegate* m_menuDelegate = nullptr;
};

// The same view; kept for interface files that name it.
class QBViewFlipped : public QBView {
    Q_OBJECT
public:
    using QBView::QBView;
    bool isFlipped() const override { return true; }
};
