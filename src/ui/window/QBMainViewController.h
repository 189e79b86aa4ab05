#pragma once

// The source-list pane of the library window: the outline view with its tree controller, the
// import progress bar with its stop button, and the archive-visibility button. It rebuilds the
// tree off the main thread when the library announces changes, keeps node badges and the
// launcher's count current through a second background pass, runs a one-second timer that
// coalesces badge passes and asks the dashboard to update, shows and stops the import, builds
// the right-click menu of a node and answers the pane's actions. Main thread, except the two
// queues' operations.

#include "ui/kit/QBMenuDelegate.h"
#include "ui/kit/QBViewController.h"
#include "ui/window/QBOutlineView.h"
#include "ui/window/QBTreeController.h"
#include "ui/window/QBTreeObject.h"

#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <memory>

class OperationQueue;
class QAction;
class QBTreeFactory;
class QBView;

class QBMainViewController : public QBViewController, public QBMenuDelegate {
    Q_OBJECT
public:
    QBMainViewController();
    ~QBMainViewController() override;

    QBTreeController* treeController() const { return m_treeController; }
    QBOutlineView* outlineView() const { return m_outline; }
    QProgressBar* progressIndicator() const { return m_progress; }
    QPushButton* progressStop() const { return m_stop; }
    QPushButton* archivedButton() const { return m_archived; }
    QBTreeFactory* treeFactory() const { return m_factory.get(); }
    // The areas right of the source list (handed to the tree controller).
    void setDestinationViews(QBView* list, QBView* detail);

    const QList<QBTreeObjectPtr>& treeContent() const { return m_treeContent; }
    void setTreeContent(const QList<QBTreeObjectPtr>& content);
    // How many trees were applied since the pane appeared (tests).
    int appliedTrees() const { return m_appliedTrees; }
    int appliedBadgePasses() const { return m_appliedBadgePasses; }
    bool needsForce() const { return m_needsForce; }
    bool needsBadgeUpdate() const { return m_needsBadgeUpdate; }
    bool cancelled() const { return m_cancelled; }
    double progressOpacity() const { return m_progressOpacity; }
    // Whether the latest rebuild request has been answered (applied, or dropped as unchanged).
    bool rebuildAnswered() const { return m_answeredRequest == m_lastRequest; }

    void updateContentForce(bool force);
    void updateBadges();
    void refreshDocumentsForUID(const QString& uid = QString());
    void handleUITimer();
    void handleSelectTreeNodeWithUID(const QString& uid);
    void handleProgress(double max, double value);

    // Right-click menu of the node under the event (QBMenuDelegate).
    QMenu* menuForView(QWidget* view, QContextMenuEvent* event) override;
    // The same for a row (tests): the menu's items' actions, in order.
    QMenu* menuForRow(int row);
    QBTreeObjectPtr selectedNodeFromContextMenu() const { return m_contextNode.lock(); }

    Q_INVOKABLE void doAddSender(QObject* sender = nullptr);
    Q_INVOKABLE void doAddCategory(QObject* sender = nullptr);
    Q_INVOKABLE void doAddTag(QObject* sender = nullptr);
    Q_INVOKABLE void doRenameFromMenu(QObject* sender = nullptr);
    Q_INVOKABLE void doToggleArchive(QObject* sender = nullptr);
    Q_INVOKABLE void doToggleArchiveVisibility(QObject* sender = nullptr);
    Q_INVOKABLE void doJournalView(QObject* sender = nullptr);
    Q_INVOKABLE void doUpdateViewMode(QObject* sender = nullptr);
    Q_INVOKABLE void doEmptyTrash(QObject* sender = nullptr);
    Q_INVOKABLE void doResetRecentList(QObject* sender = nullptr);
    Q_INVOKABLE void doResetRecentList24h(QObject* sender = nullptr);
    Q_INVOKABLE void paste(QObject* sender = nullptr);
    Q_INVOKABLE void doStopImport(QObject* sender = nullptr);
    Q_INVOKABLE bool validateUserInterfaceItem(QAction* item);

    // The view form for `doUpdateViewMode` without a menu item (1 = table).
    void setViewMode(int mode);

protected:
    QWidget* makeView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;

private:
    void addObservers();
    void removeObservers();
    void startUITimer();
    void stopUITimer();
    void addEntity(const QString& entityName);
    void applyProgressState();
    void updateArchivedButton();
    void showSettingsPopover(const QModelIndex& index, const QRect& rect);
    int tagOf(QObject* sender) const;

    QPointer<QBOutlineView> m_outline;
    QPointer<QProgressBar> m_progress;
    QPointer<QPushButton> m_stop;
    QPointer<QPushButton> m_archived;
    QPointer<QBTreeController> m_treeController;
    std::unique_ptr<QBTreeFactory> m_factory;
    QList<QBTreeObjectPtr> m_treeContent;
    std::unique_ptr<OperationQueue> m_renderQueue;
    std::unique_ptr<OperationQueue> m_badgeQueue;
    // False once the pane stopped: late blocks of the queues find it and do nothing.
    std::shared_ptr<std::atomic<bool>> m_alive;
    QPointer<QTimer> m_timer;
    QPointer<QMenu> m_menu;
    std::weak_ptr<QBTreeObject> m_contextNode;
    int m_contextRow = -1;
    bool m_needsForce = false;
    bool m_needsBadgeUpdate = false;
    bool m_cancelled = false;
    bool m_observing = false;
    double m_progressMax = 0;
    double m_progressValue = 0;
    double m_progressOpacity = 1.0;
    int m_appliedTrees = 0;
    int m_lastRequest = 0;
    int m_answeredRequest = 0;
    int m_appliedBadgePasses = 0;
};
