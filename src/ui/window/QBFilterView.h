#pragma once

// The filter bar's row of pop-up buttons, drawn from the filter bar's logic: one button for each
// of its five choices, hidden as the logic hides them, each opening its menu of conditions under
// itself. The visible buttons are laid out in one row, 6 pixels apart.

#include <QList>
#include <QPointer>
#include <QWidget>

class QBFilterViewController;
class QMenu;
class QPushButton;

class QBFilterView : public QWidget {
    Q_OBJECT
public:
    explicit QBFilterView(QBFilterViewController& filters, QWidget* parent = nullptr);
    ~QBFilterView() override;

    // Brings titles, check states and visibility up to date with the logic.
    void updateLayout();
    QList<QPushButton*> buttons() const { return m_buttons; }
    // The menu of the button (built when it opens; tests open it themselves).
    QMenu* menuForButton(int index);

private:
    QBFilterViewController& m_filters;
    QList<QPushButton*> m_buttons;
    QPointer<QMenu> m_menu;
};
