/*
 * Asks the user where a migrated library should go and passes the answer on through completion
 * callbacks. The alert comes up as a sheet on the first-launch window; the save panel starts at
 * the first free numbered name and tests a chosen location with refusal() before handing it over.
 * An installed responder takes the panel's place but goes through the same test. A cancelled panel
 * is reported as no location.
 */
#include "app/shell/QBMigrationPanelPrompter.h"

#include "app/shell/CocoaAppDelegate.h"
#include "platform/foundation/Localization.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBLocalize.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

QBMigrationPanelPrompter::Responder& responder()
{
    static QBMigrationPanelPrompter::Responder installed;
    return installed;
}

// A save panel that keeps itself open while the chosen location is refused.
class MigrationSaveDialog : public QFileDialog {
public:
    MigrationSaveDialog(QWidget* parent, const QString& proposal) : QFileDialog(parent, lc(QStringLiteral("New Library")))
    {
        setOption(QFileDialog::DontUseNativeDialog, true);
        // Qt's overwrite question is off because refusal() decides on existing names.
        setOption(QFileDialog::DontConfirmOverwrite, true);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setDirectory(QFileInfo(proposal).absolutePath());
        selectFile(QFileInfo(proposal).fileName());
        setAttribute(Qt::WA_DeleteOnClose);
    }

    std::function<void(std::optional<QString>)> completion;

    // A refusal shows its reason and returns before the base class is reached, so the panel stays
    // open and the completion stays in place for the next try.
    void accept() override
    {
        const QStringList chosen = selectedFiles();
        const QString location = chosen.isEmpty() ? QString() : chosen.constFirst();
        const QString reason = QBMigrationPanelPrompter::refusal(location);
        if (!reason.isEmpty()) {
            QBAlert alert;
            alert.messageText = reason;
            alert.beginSheetModalForWindow(this, [](int) {});
            return;
        }
        // Emptying the member first means a second accept or reject finds nothing to call, so the
        // answer is given once at most.
        auto done = std::exchange(completion, {});
        QFileDialog::accept();
        if (done)
            done(location);
    }

    void reject() override
    {
        auto done = std::exchange(completion, {});
        QFileDialog::reject();
        if (done)
            done(std::nullopt);
    }
};

bool holdsOldStore(const QString& folder)
{
    return QFileInfo(QDir(folder).filePath(QStringLiteral("Database.sqlite"))).isFile();
}

}  // namespace

QBMigrationPanelPrompter::QBMigrationPanelPrompter(CocoaAppDelegate* delegate) : m_delegate(delegate) {}

void QBMigrationPanelPrompter::setResponder(Responder responder_)
{
    responder() = std::move(responder_);
}

// With "Books 2" taken, the answer for "Books" is "Books 3". exists() follows links and reports a
// dangling one as absent, so links are tested separately.
QString QBMigrationPanelPrompter::proposedLocation(const QString& directory, const QString& name)
{
    const QDir folder(directory);
    for (int number = 2;; ++number) {
        const QString candidate = folder.filePath(QStringLiteral("%1 %2").arg(name).arg(number));
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

QString QBMigrationPanelPrompter::refusal(const QString& location)
{
    if (location.isEmpty())
        return lc(QStringLiteral("Please choose a location for the new library."));
    const QFileInfo info(location);
    // The old library, or a folder inside it (an ancestor that holds the old store).
    QString folder = QDir::cleanPath(info.absoluteFilePath());
    // Climbs from the location to the root, testing each level for the old database. The climb
    // works on the path text, so the location need not exist yet; the root is its own parent,
    // which ends the loop.
    for (QString step = folder; !step.isEmpty();) {
        if (holdsOldStore(step))
            return lc(QStringLiteral("The new library cannot be inside the old one. Please choose another location."));
        const QString parent = QFileInfo(step).absolutePath();
        if (parent == step)
            break;
        step = parent;
    }
    // An existing folder passes only when empty, and hidden and system entries count as content.
    if (info.exists() &&
        (!info.isDir() || !QDir(location).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)))
        return lc(QStringLiteral("A file or folder of this name is already there. Please choose another name or location."));
    return QString();
}

void QBMigrationPanelPrompter::runAlert(const QString& message, const QString& informativeText, const QStringList& buttons,
                                        std::function<void(int answer)> completion)
{
    QWidget* parent = nullptr;
    if (m_delegate) {
        // The window is opened before it is asked for, so that the sheet can have a parent;
        // without a delegate the parent stays null.
        m_delegate->openFLEWindow();
        parent = m_delegate->fleWindow();
    }
    QBAlert alert;
    alert.messageText = message;
    alert.informativeText = informativeText;
    alert.buttons = buttons;
    // The code firstButtonReturn becomes 0 and the next one 1; a lower code becomes -1.
    alert.beginSheetModalForWindow(parent, [completion = std::move(completion)](int answer) {
        if (completion)
            completion(answer >= QBAlert::firstButtonReturn ? answer - QBAlert::firstButtonReturn : -1);
    });
}

void QBMigrationPanelPrompter::beginSavePanel(const QBMigrationSavePanel& panel,
                                              std::function<void(std::optional<QString> location)> completion)
{
    const QString proposal = proposedLocation(panel.directory, panel.proposedName);
    if (responder()) {
        QString reason;
        // The loop is bounded so that a responder repeating a refused location cannot hang: after
        // 100 refusals the panel counts as cancelled. On this path the completion runs before the
        // method returns.
        for (int round = 0; round < 100; ++round) {
            const std::optional<QString> chosen = responder()(proposal, reason);
            if (!chosen) {
                completion(std::nullopt);
                return;
            }
            reason = refusal(*chosen);
            if (reason.isEmpty()) {
                completion(*chosen);
                return;
            }
        }
        completion(std::nullopt);
        return;
    }
    QWidget* parent = nullptr;
    if (m_delegate) {
        m_delegate->openFLEWindow();
        parent = m_delegate->fleWindow();
    }
    auto* dialog = new MigrationSaveDialog(parent, proposal);
    if (parent)
        dialog->setWindowModality(Qt::WindowModal);
    dialog->completion = std::move(completion);
    dialog->open();
}
