#pragma once

#include <QComboBox>

// A pop-up button whose items titled "---" are separators. Items are turned into separators as
// they are added and again before the list pops up; it always takes the keyboard focus.
class QBPopUpButton : public QComboBox {
    Q_OBJECT

public:
    explicit QBPopUpButton(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model);

    // Replaces every item titled "---" by a separator at the same index.
    void updateSeparators();
    bool isSeparator(int index) const;

    void showPopup() override;

private:
    void watchModel();
    bool m_updating = false;
};
