#pragma once

// The settings tab of the library's tracked folders: a table of its SourceEntity records, a
// button to add a folder (imported at once), one to remove the selected ones, and the help
// page. A double click opens the folder in the file manager. The tab holds the library's
// context only while it is visible.

#include "ui/kit/QBTableView.h"
#include "ui/kit/QBViewController.h"

#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class ObservableSortedList;
class QBTableView;
class QAbstractTableModel;
class SourceEntity;

class QBSettingsTrackedFolders : public QBViewController {
    Q_OBJECT
public:
    explicit QBSettingsTrackedFolders(QObject* parent = nullptr);
    ~QBSettingsTrackedFolders() override;

    QBTableView* tableView() const { return m_tableView; }
    // The records shown, in their order; empty while the tab is not visible.
    QList<SourceEntity*> records() const;

    Q_INVOKABLE void doAddSource(QObject* sender = nullptr);
    Q_INVOKABLE void doRemoveSource(QObject* sender = nullptr);
    Q_INVOKABLE void doDoubleClick(QObject* sender = nullptr);
    Q_INVOKABLE void doOpenHelp(QObject* sender = nullptr);
    void handleFolderUpdate();

    // How a folder is opened in the file manager (QDesktopServices by default); tests set a
    // double. Nothing puts the default back.
    using FolderOpener = std::function<void(const QUrl& folder)>;
    static void setFolderOpener(FolderOpener opener);

protected:
    QWidget* makeView() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;

private:
    void setContextVisible(bool visible);

    QPointer<QBTableView> m_tableView;
    std::unique_ptr<ObservableSortedList> m_list;
    QAbstractTableModel* m_model = nullptr;
};

// Registers the tab by its class name for the settings window.
void registerSettingsTrackedFolders();
