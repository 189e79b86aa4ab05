/*
 * Builds the support dialog and keeps one VelSupportRequest in step with it: edits and setters
 * write into m_request at once, so a send needs no reading of widgets. Attachment changes end in
 * refreshAttachments(), which redraws the list and total and asks blockReason() whether Send may
 * be enabled. send() posts a copy of the request and holds m_sending until the completion arrives;
 * meanwhile a second send and removeAttachment() are refused. Success clears the message and hides
 * the window, while failure keeps the content for another try.
 */
#include "app/crash/VelSupportForm.h"

#include "platform/foundation/Localization.h"
#include "ui/kit/QBLocalize.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Negative sizes count as 0. The traditional format divides by 1024 but writes kB and MB, so 1536
// bytes read "1.5 kB" in an English locale.
QString sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(std::max<qint64>(bytes, 0), 1, QLocale::DataSizeTraditionalFormat);
}

}  // namespace

VelSupportForm::VelSupportForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("VelSupportForm"));
    setWindowTitle(lc(QStringLiteral("Contact Support")));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_subject = new QComboBox(this);
    m_subject->setObjectName(QStringLiteral("subjectType"));
    m_reply = new QLineEdit(this);
    m_reply->setObjectName(QStringLiteral("replyAddress"));
    m_reply->setPlaceholderText(lc(QStringLiteral("name@example.org")));
    m_body = new QPlainTextEdit(this);
    m_body->setObjectName(QStringLiteral("message"));
    m_body->setMinimumHeight(140);
    auto* subjectLabel = new QLabel(lc(QStringLiteral("Subject:")), this);
    subjectLabel->setBuddy(m_subject);
    auto* replyLabel = new QLabel(lc(QStringLiteral("Your e-mail address:")), this);
    replyLabel->setBuddy(m_reply);
    auto* bodyLabel = new QLabel(lc(QStringLiteral("Message:")), this);
    bodyLabel->setBuddy(m_body);
    form->addRow(subjectLabel, m_subject);
    form->addRow(replyLabel, m_reply);
    form->addRow(bodyLabel, m_body);
    layout->addLayout(form);

    auto* attachmentsLabel = new QLabel(lc(QStringLiteral("Attachments:")), this);
    layout->addWidget(attachmentsLabel);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("attachments"));
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({lc(QStringLiteral("Name")), lc(QStringLiteral("Size"))});
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_list->setMinimumHeight(110);
    attachmentsLabel->setBuddy(m_list);
    layout->addWidget(m_list);

    auto* row = new QHBoxLayout;
    m_attach = new QToolButton(this);
    m_attach->setObjectName(QStringLiteral("attachButton"));
    m_attach->setText(lc(QStringLiteral("Attach")));
    m_attach->setPopupMode(QToolButton::InstantPopup);
    // Stays off until setAttachmentMenu() supplies a menu, as the button has no action of its own.
    m_attach->setEnabled(false);
    m_remove = new QPushButton(lc(QStringLiteral("Remove")), this);
    m_remove->setObjectName(QStringLiteral("removeAttachment"));
    m_total = new QLabel(this);
    m_total->setObjectName(QStringLiteral("total"));
    row->addWidget(m_attach);
    row->addWidget(m_remove);
    row->addStretch(1);
    row->addWidget(m_total);
    layout->addLayout(row);
    m_warning = new QLabel(this);
    m_warning->setObjectName(QStringLiteral("sizeWarning"));
    m_warning->setWordWrap(true);
    m_warning->hide();
    layout->addWidget(m_warning);

    m_detailsButton = new QPushButton(lc(QStringLiteral("Show Details")), this);
    m_detailsButton->setObjectName(QStringLiteral("detailsButton"));
    m_detailsButton->setCheckable(true);
    m_details = new QPlainTextEdit(this);
    m_details->setObjectName(QStringLiteral("details"));
    m_details->setReadOnly(true);
    m_details->setAccessibleName(lc(QStringLiteral("Details")));
    m_details->hide();
    auto* detailsRow = new QHBoxLayout;
    detailsRow->addWidget(m_detailsButton);
    detailsRow->addStretch(1);
    layout->addLayout(detailsRow);
    layout->addWidget(m_details);
    connect(m_detailsButton, &QPushButton::toggled, this, [this](bool shown) {
        m_details->setVisible(shown);
        m_detailsButton->setText(lc(shown ? QStringLiteral("Hide Details") : QStringLiteral("Show Details")));
    });

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    layout->addWidget(m_status);
    auto* buttons = new QDialogButtonBox(this);
    // The box's accepted() signal is left unconnected, so pressing Send keeps the window open
    // until the completion hides it.
    m_send = buttons->addButton(lc(QStringLiteral("Send")), QDialogButtonBox::AcceptRole);
    m_send->setObjectName(QStringLiteral("sendButton"));
    QPushButton* cancel = buttons->addButton(lc(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    layout->addWidget(buttons);
    connect(m_send, &QPushButton::clicked, this, &VelSupportForm::send);
    // Cancel just hides the window; a send already running goes on and still reports through its
    // completion.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_remove, &QPushButton::clicked, this, [this] {
        const QModelIndex current = m_list->currentIndex();
        if (current.isValid())
            removeAttachment(current.row());
    });
    // The current row can change while a message is being sent, so m_sending is tested here too,
    // or picking a row would enable Remove again.
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this] { m_remove->setEnabled(m_list->currentItem() && !m_sending); });
    // These handlers also run when code changes the widgets, which is how clearing the editors
    // after a successful send empties the request's fields.
    connect(m_body, &QPlainTextEdit::textChanged, this, [this] { m_request.body = m_body->toPlainText(); });
    connect(m_reply, &QLineEdit::textChanged, this, [this](const QString& text) { m_request.replyAddress = text; });
    connect(m_subject, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_request.subject = m_subjectTypes.value(index);
        refreshDetails();
    });
    // Has to follow the creation of the widgets and the connections: this call fills m_subject and
    // m_details, and refreshAttachments() below touches the list, labels and buttons.
    setSubjectTypes({defaultSubjectType()});
    resize(560, 620);
    refreshAttachments();
}

VelSupportForm::~VelSupportForm() = default;

QString VelSupportForm::afterCrashBody()
{
    return lc(QStringLiteral("I did the following before the error occurred:\n\n"));
}

VelSupportForm& VelSupportForm::sharedForm()
{
    // The QPointer turns null if the form is destroyed, so the next call makes a fresh one instead
    // of returning a dangling reference.
    static QPointer<VelSupportForm> form;
    if (!form)
        form = new VelSupportForm;
    return *form;
}

void VelSupportForm::setSubjectTypes(const QStringList& types)
{
    // An empty list falls back to the default type, so there is a subject to choose and to send.
    m_subjectTypes = types.isEmpty() ? QStringList{defaultSubjectType()} : types;
    // clear() moves the index to -1 and the first addItem() moves it to 0. Unblocked, the handler
    // would store an empty subject in between; with the signals blocked, the subject and details
    // are set by hand below.
    const QSignalBlocker blocker(m_subject);
    m_subject->clear();
    // The box shows the translated name while the request carries the untranslated type, matched
    // by index. Both lists must therefore keep the same order.
    for (const QString& type : m_subjectTypes)
        m_subject->addItem(localize(type));
    m_subject->setCurrentIndex(0);
    m_request.subject = m_subjectTypes.value(0);
    refreshDetails();
}

void VelSupportForm::setBody(const QString& body)
{
    // setPlainText() already stores the editor's text through the textChanged handler; the
    // assignment after it puts the given string itself into the request.
    m_body->setPlainText(body);
    m_request.body = body;
}

void VelSupportForm::setMetadata(const QVariantMap& metadata)
{
    m_request.metadata = metadata;
    refreshDetails();
}

void VelSupportForm::setAttachmentMenu(QMenu* menu)
{
    // Held through a QPointer because the menu belongs to someone else; once it is destroyed,
    // attachmentMenu() returns null.
    m_menu = menu;
    m_attach->setMenu(menu);
    m_attach->setEnabled(menu != nullptr);
}

QMenu* VelSupportForm::attachmentMenu() const
{
    return m_menu.data();
}

void VelSupportForm::addAttachment(const VelSupportAttachment& attachment)
{
    // The same file or name once.
    for (const VelSupportAttachment& present : m_request.attachments) {
        // Files compare by the exact path text, data by name. A file and a data item of the same
        // name can thus both be listed, while a second data item of that name is dropped and the
        // first one stays.
        if ((!attachment.path.isEmpty() && present.path == attachment.path) ||
            (attachment.path.isEmpty() && present.path.isEmpty() && present.name == attachment.name))
            return;
    }
    m_request.attachments.append(attachment);
    refreshAttachments();
}

void VelSupportForm::removeAttachment(int index)
{
    // The index is a row of the list, which refreshAttachments() fills in the order of the
    // request's attachments. Sorting the view would break that match.
    if (index < 0 || index >= m_request.attachments.size() || m_sending)
        return;
    m_request.attachments.removeAt(index);
    refreshAttachments();
}

void VelSupportForm::clearAttachments()
{
    m_request.attachments.clear();
    refreshAttachments();
}

void VelSupportForm::present()
{
    m_status->clear();
    // show() does nothing for a window that is already visible, so raise() and activateWindow()
    // are needed to bring it forward.
    show();
    raise();
    activateWindow();
}

VelSupportRequest VelSupportForm::request() const
{
    return m_request;
}

bool VelSupportForm::canSend() const
{
    return !m_sending && blockReason().isEmpty();
}

QString VelSupportForm::blockReason() const
{
    // The limit applies to what is sent: a 40 MiB log counts as 10 MiB, and exactly 25 MiB still
    // passes. Missing files add 0 here and are caught by the loop below.
    if (m_request.attachmentBytes() > VelSupportRequest::maxAttachmentBytes)
        return lc(QStringLiteral("The attachments are larger than 25 MB. Remove some to send the message."));
    for (const VelSupportAttachment& attachment : m_request.attachments) {
        if (attachment.fileSize() < 0)
            return lc(QStringLiteral("%1 is gone. Remove it to send the message.")).arg(attachment.name);
    }
    return QString();
}

void VelSupportForm::refreshAttachments()
{
    // Clearing the list also drops its current row, so Remove goes off below until a row becomes
    // current again.
    m_list->clear();
    for (const VelSupportAttachment& attachment : m_request.attachments) {
        QString size = attachment.fileSize() < 0 ? lc(QStringLiteral("missing")) : sizeText(attachment.sentSize());
        // A 12 MiB log reads "last 10.0 MB of 12.0 MB" in English. A missing file is never cut, so
        // its "missing" text stays.
        if (attachment.isCut())
            size = lc(QStringLiteral("last %1 of %2")).arg(sizeText(attachment.sentSize()), sizeText(attachment.fileSize()));
        auto* item = new QTreeWidgetItem(m_list, {attachment.name, size});
        item->setToolTip(0, attachment.path.isEmpty() ? attachment.name : attachment.path);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    m_total->setText(lc(QStringLiteral("Total: %1 of at most %2"))
                         .arg(sizeText(m_request.attachmentBytes()), sizeText(VelSupportRequest::maxAttachmentBytes)));
    const QString reason = blockReason();
    m_warning->setText(reason);
    m_warning->setVisible(!reason.isEmpty());
    // canSend() includes m_sending, so a refresh during a send cannot turn the button back on.
    m_send->setEnabled(canSend());
    m_remove->setEnabled(m_list->currentItem() && !m_sending);
}

void VelSupportForm::refreshDetails()
{
    // writeBody() converts the metadata the same way but writes it compactly, so the user sees the
    // content that goes out.
    QJsonObject shown = QJsonObject::fromVariantMap(m_request.metadata);
    m_details->setPlainText(QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Indented)));
}

void VelSupportForm::send()
{
    // Asked again because files may have grown or vanished since the button was last enabled.
    if (!canSend())
        return;
    // willSend changes this copy, not the form's own request. didSend later receives the same
    // copy, with those changes in it.
    VelSupportRequest request = m_request;
    if (willSend)
        willSend(request);
    // Must be set before request.send(), which calls the completion at once when the host is
    // unusable; set afterwards, the flag would stay on and block later sends.
    m_sending = true;
    m_send->setEnabled(false);
    m_status->setText(lc(QStringLiteral("Sending…")));
    // The form can be destroyed while the upload runs, and the completion then returns without
    // touching it.
    QPointer<VelSupportForm> self(this);
    request.send(m_host, [self, request](bool sent, const QString& failure) {
        if (!self)
            return;
        // Reset before either branch, because both end in refreshAttachments(), which enables Send
        // only when the flag is off.
        self->m_sending = false;
        if (sent) {
            self->m_status->clear();
            self->m_reply->clear();
            self->m_body->clear();
            // The next message then starts outside this thread, unless setThreadId() is called
            // again.
            self->m_request.threadId.clear();
            self->clearAttachments();
            self->hide();
            if (self->didSend)
                self->didSend(request);
        } else {
            self->m_status->setText(lc(QStringLiteral("The message could not be sent: %1")).arg(failure));
            self->refreshAttachments();
        }
        Q_EMIT self->finishedSending(sent, failure);
    });
}
