#pragma once

// The compose dialog of the share helper: titled with the program's name, it lists the items
// to send, takes a note and offers Post and Cancel. Post is always enabled and the note has no
// length limit. Posting copies the items on one worker (a progress bar shows large copies),
// reports items that could not be copied, then hands the package over; the dialog ends with
// the exit status of the run. Cancel writes and opens nothing and ends with status 1.

#include "share/ShareSend.h"

#include <QDBusConnection>
#include <QDialog>
#include <QList>

#include <atomic>
#include <memory>

class QDialogButtonBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class ShareViewController : public QDialog {
    Q_OBJECT

public:
    explicit ShareViewController(QList<ShareAttachment> attachments, QWidget* parent = nullptr);
    ~ShareViewController() override;

    // The exit status of the run: 0 after a hand-over, 1 after Cancel or a failure.
    int exitStatus() const { return m_exitStatus; }
    // Always true: any note, also an empty one, may be posted.
    bool isContentValid() const { return true; }

    QPlainTextEdit* noteField() const { return m_note; }
    QPushButton* postButton() const { return m_post; }
    QPushButton* cancelButton() const { return m_cancel; }

    // The bus the package is handed over on (the session bus unless set).
    void setConnection(const QDBusConnection& connection) { m_connection = connection; }

    // Copies larger than this together show the progress bar.
    static constexpr qint64 progressBytes = qint64(8) * 1024 * 1024;

Q_SIGNALS:
    // The run is over (posted and handed over, failed or cancelled).
    void runFinished(int exitStatus);

public Q_SLOTS:
    void didSelectPost();
    void didSelectCancel();

protected:
    void reject() override;

private:
    void copied(const ShareOutcome& outcome);
    void handOver(const ShareOutcome& outcome);
    void handedOver(int status, const QString& message);
    void finish(int status);

    QList<ShareAttachment> m_attachments;
    QListWidget* m_list = nullptr;
    QPlainTextEdit* m_note = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_post = nullptr;
    QPushButton* m_cancel = nullptr;
    QDBusConnection m_connection = QDBusConnection::sessionBus();
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    bool m_posting = false;
    bool m_finished = false;
    int m_exitStatus = 1;
};
