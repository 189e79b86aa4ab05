/*
 * Carries one share from the item list to a single exit status. Post starts a chain: a worker
 * copies the files, copied() reports failures, a second worker hands the package over, and
 * handedOver() shows an error or goes straight to finish(). The workers hold copies, a shared stop
 * flag and a guarded pointer to the dialog, and send results back as queued calls on the
 * application object, so widgets are touched on the interface thread alone. m_posting is set once
 * and not cleared, so after Post neither Cancel nor another Post has an effect.
 */
#include "share/ShareViewController.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/VelLogger.h"
#include "share/ShareHelper.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

ShareViewController::ShareViewController(QList<ShareAttachment> attachments, QWidget* parent)
    : QDialog(parent), m_attachments(std::move(attachments))
{
    setWindowTitle(lc(QStringLiteral("Billvane")));
    setObjectName(QStringLiteral("ShareViewController"));

    auto* layout = new QVBoxLayout(this);
    auto* listLabel = new QLabel(lc(QStringLiteral("Items to send:")), this);
    layout->addWidget(listLabel);
    m_list = new QListWidget(this);
    m_list->setAccessibleName(listLabel->text());
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    QFileIconProvider icons;
    for (const ShareAttachment& attachment : std::as_const(m_attachments)) {
        auto* row = new QListWidgetItem(m_list);
        // A link is shown in preference to a path; an item with neither shows the text the user
        // gave.
        if (attachment.link.isValid()) {
            row->setText(attachment.link.toDisplayString());
            row->setIcon(QIcon::fromTheme(QStringLiteral("text-html"), icons.icon(QFileIconProvider::Network)));
        } else if (!attachment.path.isEmpty()) {
            const QFileInfo info(attachment.path);
            row->setText(info.fileName());
            row->setToolTip(attachment.path);
            row->setIcon(icons.icon(info));
        } else {
            row->setText(attachment.input);
        }
        // An item without a type identifier stays in the list but greyed, and this tooltip
        // replaces the path set above.
        if (!attachment.isLoaded()) {
            row->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            row->setToolTip(lc(QStringLiteral("This item cannot be imported.")));
        }
    }
    // Room for one row more than there are items, six at most, each one and a half font heights:
    // with a height of 20, one item gives 2 * 20 * 3 / 2 = 60 and ten items give 180.
    m_list->setMinimumHeight(qMin(6, int(m_attachments.size()) + 1) * m_list->fontMetrics().height() * 3 / 2);
    layout->addWidget(m_list, 1);

    auto* noteLabel = new QLabel(lc(QStringLiteral("Note:")), this);
    layout->addWidget(noteLabel);
    m_note = new QPlainTextEdit(this);
    m_note->setAccessibleName(lc(QStringLiteral("Note")));
    m_note->setPlaceholderText(lc(QStringLiteral("A note for the imported documents")));
    m_note->setTabChangesFocus(true);
    m_note->setFixedHeight(m_note->fontMetrics().height() * 4);
    noteLabel->setBuddy(m_note);
    layout->addWidget(m_note);

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1000);
    m_progress->setVisible(false);
    layout->addWidget(m_progress);
    m_status = new QLabel(this);
    m_status->setVisible(false);
    layout->addWidget(m_status);

    auto* buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(lc(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    m_post = buttons->addButton(lc(QStringLiteral("Post")), QDialogButtonBox::AcceptRole);
    m_post->setDefault(true);
    connect(m_post, &QPushButton::clicked, this, &ShareViewController::didSelectPost);
    connect(m_cancel, &QPushButton::clicked, this, &ShareViewController::didSelectCancel);
    layout->addWidget(buttons);

    resize(440, sizeHint().height());
    m_note->setFocus();
}

ShareViewController::~ShareViewController()
{
    // A worker may still be copying. It shares ownership of the flag, so it can read the stop
    // request even after the dialog is gone.
    m_stop->store(true);
}

void ShareViewController::reject()
{
    // Escape and the window's close button arrive here too. The base class is not called, so while
    // a post is running the dialog stays open.
    didSelectCancel();
}

void ShareViewController::didSelectCancel()
{
    if (m_posting || m_finished)
        return;
    logInfo(QStringLiteral("Share cancelled"));
    finish(ShareHelper::exitFailed);
}

void ShareViewController::didSelectPost()
{
    if (m_posting || m_finished)
        return;
    m_posting = true;
    m_post->setEnabled(false);
    m_cancel->setEnabled(false);
    m_note->setReadOnly(true);
    // The note as typed: an empty field gives an empty note.
    const QString note = m_note->toPlainText();
    qint64 total = 0;
    for (const ShareAttachment& attachment : std::as_const(m_attachments))
        total += attachment.size;
    // Exactly 8 MiB still shows no bar; it takes at least one byte more.
    if (total > progressBytes) {
        m_progress->setVisible(true);
        m_status->setText(lc(QStringLiteral("Copying…")));
        m_status->setVisible(true);
    }

    // Becomes null when the dialog is destroyed. It is tested only inside the queued calls, on the
    // interface thread, so the dialog cannot vanish between the test and the use.
    QPointer<ShareViewController> self(this);
    const QList<ShareAttachment> attachments = m_attachments;
    // A second owner of the flag keeps the raw pointer given to the copy valid for as long as the
    // worker's function lives.
    const auto stop = m_stop;
    auto progress = [self, stop](qint64 done, qint64 all) {
        if (stop->load() || all <= 0)
            return;
        // Thousandths match the bar's range and fit its int, which a large byte count would not: 3
        // MiB of 12 MiB gives 250.
        const int permille = int(done * 1000 / all);
        QMetaObject::invokeMethod(
            qApp, [self, permille] {
                if (self)
                    self->m_progress->setValue(permille);
            },
            Qt::QueuedConnection);
    };
    // The copies run on one worker; the window stays responsive.
    QThread* worker = QThread::create([self, attachments, note, progress, stop] {
        const ShareOutcome outcome = ShareSend::sendToBillvane(attachments, note, progress, stop.get());
        QMetaObject::invokeMethod(
            qApp, [self, outcome] {
                if (self)
                    self->copied(outcome);
            },
            Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void ShareViewController::copied(const ShareOutcome& outcome)
{
    // Without a usable package the hand-over is skipped and the error goes straight to the closing
    // step.
    if (!outcome.ok()) {
        handedOver(ShareHelper::exitFailed, outcome.error);
        return;
    }
    if (outcome.failures.isEmpty()) {
        handOver(outcome);
        return;
    }
    // What could not be copied is told before the hand-over.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                lc(QStringLiteral("Some items could not be copied and are left out:")),
                                QMessageBox::Ok, this);
    box->setInformativeText(outcome.failures.join(QLatin1Char('\n')));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the box in any way continues with the hand-over. The outcome is captured by value
    // because the reference is no longer valid by then.
    connect(box, &QMessageBox::finished, this, [this, outcome] { handOver(outcome); });
    box->open();
}

void ShareViewController::handOver(const ShareOutcome& outcome)
{
    hide();
    // The call may wait while the program starts: off the interface's thread.
    QPointer<ShareViewController> self(this);
    const QDBusConnection connection = m_connection;
    QThread* worker = QThread::create([self, outcome, connection] {
        QString message;
        // The text is collected on the worker and travels with the status, since a message box may
        // be opened only on the interface thread.
        const int status =
            ShareHelper::handOver(outcome, [&message](const QString& text) { message = text; }, connection);
        QMetaObject::invokeMethod(
            qApp, [self, status, message] {
                if (self)
                    self->handedOver(status, message);
            },
            Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void ShareViewController::handedOver(int status, const QString& message)
{
    // No text means there is nothing to tell, whatever the status, so the run ends without a box.
    if (message.isEmpty()) {
        finish(status);
        return;
    }
    // The dialog may already be hidden by handOver(), so the box has no parent. The run ends only
    // when the user closes it.
    auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), message, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ShareViewController> self(this);
    connect(box, &QMessageBox::finished, this, [self, status] {
        if (self)
            self->finish(status);
    });
    box->open();
}

void ShareViewController::finish(int status)
{
    if (m_finished)
        return;
    m_finished = true;
    // Stored before the signal, so a slot that asks exitStatus() gets the final value.
    m_exitStatus = status;
    hide();
    Q_EMIT runFinished(status);
}
