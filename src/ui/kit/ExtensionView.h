#pragma once

// A container that shows one embedded view, filling itself with it, and resizes its window so
// that the window's content takes the embedded view's size while the window's top edge (its y on
// screen, which grows downwards) stays where it is. Meant for a window whose content is exactly
// this view: a panel that switches between differently sized contents.

#include <QPointer>
#include <QWidget>

class QBViewController;

class ExtensionView : public QWidget {
    Q_OBJECT

public:
    explicit ExtensionView(QWidget* parent = nullptr);

    // The view to embed; the last one set is shown. Setting nothing only forgets the view: the
    // one shown stays.
    QWidget* containerView() const { return m_containerView; }
    void setContainerView(QWidget* view);
    QBViewController* containerViewController() const { return m_containerViewController; }
    void setContainerViewController(QBViewController* controller);

protected:
    void resizeEvent(QResizeEvent* event) override;

    // Embeds `view`: sizes the window by the view's current size, removes every other child view,
    // fills this view with it and translates its texts.
    void embed(QWidget* view);

private:
    QPointer<QWidget> m_containerView;
    QPointer<QBViewController> m_containerViewController;
};
