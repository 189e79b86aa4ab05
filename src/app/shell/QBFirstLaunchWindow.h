#pragma once

// The first-launch window: shown when no library can be opened. It lists the recent libraries
// (title and path; double-click or Return opens one) and offers to open a library folder, to
// create a new one, or to open the default library.

#include <QList>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

class QBFirstLaunchWindow : public QWidget {
    Q_OBJECT

public:
    explicit QBFirstLaunchWindow(QWidget* parent = nullptr);

    // The recentDocuments() dictionaries ("title", "path", "url").
    void setRecentDocuments(const QList<QVariantMap>& documents);
    QListWidget* recentList() const { return m_list; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* newButton() const { return m_new; }
    QPushButton* defaultButton() const { return m_default; }

Q_SIGNALS:
    void openRecentRequested(const QUrl& url);
    void openDocumentRequested();
    void createNewDocumentRequested();
    void openDefaultDocumentRequested();
    // The user closed the window (not hidden by the program).
    void closedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_empty;
    QListWidget* m_list;
    QPushButton* m_open;
    QPushButton* m_new;
    QPushButton* m_default;
};
