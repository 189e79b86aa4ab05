#pragma once

// The support form: a window of ours with the subject type, the reply address and the message,
// the attachments listed with their sizes (each can be removed), the attachment menu, and the
// metadata it will send, shown in its details. Nothing leaves before the user presses Send; Send
// is disabled while the attachments hold more than 25 MiB, and the form says why.

#include "app/crash/VelSupportRequest.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;

class VelSupportForm : public QDialog {
    Q_OBJECT

public:
    explicit VelSupportForm(QWidget* parent = nullptr);
    ~VelSupportForm() override;

    // The one form of the program (made on first use).
    static VelSupportForm& sharedForm();

    void setProductName(const QString& name) { m_request.product = name; }
    void setFormIdentifier(const QString& identifier) { m_request.formIdentifier = identifier; }
    void setSupportedLanguages(const QStringList& languages) { m_request.languages = languages; }
    void setSubjectTypes(const QStringList& types);
    void setThreadId(const QString& threadId) { m_request.threadId = threadId; }
    void setBody(const QString& body);
    void setMetadata(const QVariantMap& metadata);
    void setAPIHost(const QString& host) { m_host = host; }
    QString apiHost() const { return m_host; }
    // The menu of the attach button; the form does not own it.
    void setAttachmentMenu(QMenu* menu);
    QMenu* attachmentMenu() const;

    void addAttachment(const VelSupportAttachment& attachment);
    QList<VelSupportAttachment> attachments() const { return m_request.attachments; }
    void removeAttachment(int index);
    void clearAttachments();

    // Shows the window and brings it to the front.
    void present();

    // The request as Send would post it now.
    VelSupportRequest request() const;
    bool canSend() const;
    // Why Send is disabled (empty when it is not).
    QString blockReason() const;

    // Before sending: may change the subject. After sending: told with the request.
    std::function<void(VelSupportRequest& request)> willSend;
    std::function<void(const VelSupportRequest& request)> didSend;

    // The subject type the support service knows for problem reports.
    static QString problemReportSubjectType() { return QStringLiteral("Problem Report"); }
    static QString defaultSubjectType() { return QStringLiteral("Support Request"); }
    // The message the form starts with after a crash report, in the user's language.
    static QString afterCrashBody();

public Q_SLOTS:
    void send();

Q_SIGNALS:
    void finishedSending(bool sent, const QString& failure);

private:
    void refreshAttachments();
    void refreshDetails();

    VelSupportRequest m_request;
    QString m_host;
    QPointer<QMenu> m_menu;
    QStringList m_subjectTypes;
    bool m_sending = false;
    QComboBox* m_subject = nullptr;
    QLineEdit* m_reply = nullptr;
    QPlainTextEdit* m_body = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_remove = nullptr;
    QToolButton* m_attach = nullptr;
    QLabel* m_total = nullptr;
    QLabel* m_warning = nullptr;
    QPushButton* m_detailsButton = nullptr;
    QPlainTextEdit* m_details = nullptr;
    QPushButton* m_send = nullptr;
    QLabel* m_status = nullptr;
};
