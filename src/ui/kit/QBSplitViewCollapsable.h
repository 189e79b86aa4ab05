#pragma once

#include "ui/kit/QBSplitView.h"

#include <QPointer>

class QAbstractButton;

// A split view whose second pane collapses and comes back by a toggle button, remembering where
// the divider was. A double click on the divider collapses it too.
class QBSplitViewCollapsable : public QBSplitView {
    Q_OBJECT

public:
    explicit QBSplitViewCollapsable(QWidget* parent = nullptr);
    explicit QBSplitViewCollapsable(Qt::Orientation orientation, QWidget* parent = nullptr);

    bool isCollapsed() const;
    double lastDividerPosition() const { return m_lastDividerPosition; }

    // The toggle button (checked while collapsed) and a group shown only while collapsed.
    void setToggleButton(QAbstractButton* button);
    QAbstractButton* toggleButton() const { return m_toggleButton; }
    void setToggleGroupView(QWidget* view);
    QWidget* toggleGroupView() const { return m_toggleGroupView; }

    void updateToggle();

public slots:
    // Collapses the second pane, or restores it where it was.
    void doToggleCollapse();

protected:
    void dividerDoubleClicked() override;
    void layoutPanes(int first, int second) override;

private:
    double m_lastDividerPosition = 0;
    QPointer<QAbstractButton> m_toggleButton;
    QPointer<QWidget> m_toggleGroupView;
};
