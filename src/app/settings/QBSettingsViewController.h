#pragma once

// The library settings window's content: the list of panes on the left, the selected pane on the
// right. The panes are made once, by class name through the registry, in the order of names().
// The pane to show is the one the user default "LastSetting" names (the first when it names none
// listed), read each time the content is about to be shown; each selection stores the shown
// pane's class name there.

#include "ui/kit/QBViewController.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include "ui/kit/QBView.h"
#include <QListWidget>

class QBSettingsViewController : public QBViewController {
    Q_OBJECT
public:
    static inline const QString lastSettingKey = QStringLiteral("LastSetting");

    // The listed panes' class names, in order.
    static const QStringList& names();

    QListWidget* tableView() const { return m_tableView; }
    QBView* containerView() const { return m_containerView; }
    const QList<QBViewController*>& viewControllers() const { return m_viewControllers; }
    // The pane shown now, or nullptr.
    QBViewController* selectedPane() const;
    // The class name a pane was made under (the registry's name, which "LastSetting" holds);
    // empty for a controller that is no pane here.
    QString nameOfPane(const QBViewController* pane) const;

    int numberOfRowsInTableView() const { return int(m_viewControllers.size()); }
    // The row's title: the translation keyed by the pane's class name.
    QString objectValueForRow(int row) const;

    // Selects the pane "LastSetting" names (the first one when it names no listed pane).
    void selectLastSetting();

protected:
    void setupInterface(QWidget* view) override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void tableViewSelectionDidChange();
    // Stores the shown pane's class name under "LastSetting" (an empty text for none).
    void storeShownPane();

    QPointer<QListWidget> m_tableView;
    QPointer<QBView> m_containerView;
    QList<QBViewController*> m_viewControllers;
    QStringList m_paneNames;
};
