#pragma once

// The watched folders of the open library: the tab shows a tracked-folders pane of its own,
// made through the registry for that library, or a hint while no library is open.

#include "app/settings/BaseTab.h"

#include <QPointer>

#include "ui/kit/QBView.h"
#include <QLabel>

class ObserveTab : public BaseTab {
    Q_OBJECT
public:
    // The pane shown now, or nullptr.
    QBViewController* foldersPane() const { return m_pane; }
    QLabel* hint() const { return m_hint; }

    // Makes the pane when a library is open and none is shown.
    void refreshPane();
    // Drops the pane; the hint shows.
    void libraryWillClose();

protected:
    void setupInterface(QWidget* view) override;
    void viewWillAppear() override;

private:
    QPointer<QBView> m_container;
    QPointer<QLabel> m_hint;
    QPointer<QBViewController> m_pane;
};
