/*
 * Puts the updater's questions, progress and results on screen and hands the answers back through
 * callbacks. The consent question and the plain results are alerts, while progress and a new
 * version get sheets that delete themselves on closing. Only the progress sheet is remembered, in
 * m_progress, so that hideProgress can close it. A page chosen on the new version sheet goes
 * through one opener shared by all instances.
 */
#include "app/updater/UpdaterWindows.h"

#include "platform/foundation/Localization.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBLabel.h"
#include "ui/kit/QBWindow.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The function-local static is built on first use, so no initialisation order matters. While it is
// empty, pages go to QDesktopServices.
UpdaterWindows::Opener& opener()
{
    static UpdaterWindows::Opener installed;
    return installed;
}

QBLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QBLabel(parent);
    // Keeps markup in an inserted version or date literal instead of letting the label detect and
    // render it.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

}  // namespace

UpdaterWindows::~UpdaterWindows()
{
    // A progress sheet still open would otherwise stay up with nothing left to close it.
    hideProgress();
}

void UpdaterWindows::setOpener(Opener opener_)
{
    opener() = std::move(opener_);
}

void UpdaterWindows::askConsent(QWidget* window, const QString& host, std::function<void(std::optional<bool>)> done)
{
    QBAlert alert;
    alert.messageText = QStringLiteral("Check for new versions automatically?");
    // One literal, so the translation check finds it.
    // clang-format off
    alert.informativeText = lc(QStringLiteral("Vanteo can ask %1 once a day whether a new version is available. It sends its version and an anonymous id, nothing else. Nothing is downloaded or installed. You can change this in the settings.")).arg(host);
    // clang-format on
    alert.buttons = {QStringLiteral("Check Automatically"), QStringLiteral("Don't Check")};
    alert.style = QBAlert::Style::Informational;
    // Closed without an answer (the program quit meanwhile), the question comes again next time.
    alert.answersDismissal = true;
    alert.beginSheetModalForWindow(window, [done = std::move(done)](int answer) {
        // The first button gives true, the second false, a dismissal no value. Without this test a
        // dismissal would be reported as a refusal. `done` is called unchecked, so it must hold a
        // function.
        if (answer == QBAlert::abortReturn)
            done(std::nullopt);
        else
            done(answer == QBAlert::firstButtonReturn);
    });
}

QDialog* UpdaterWindows::makeProgressSheet(QWidget* window)
{
    auto* sheet = new QBSheet(window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(lc(QStringLiteral("Software Update")));
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(plainLabel(lc(QStringLiteral("Checking for updates…")), sheet));
    auto* bar = new QProgressBar(sheet);
    // An empty range makes Qt show a busy indicator, since the check has no measurable progress.
    bar->setRange(0, 0);
    bar->setMinimumWidth(280);
    layout->addWidget(bar);
    return sheet;
}

void UpdaterWindows::showProgress(QWidget* window)
{
    // A second call while the sheet is up does nothing. If the user closed it, its deletion has
    // cleared the QPointer and a new one is made.
    if (m_progress)
        return;
    m_progress = makeProgressSheet(window);
    m_progress->open();
}

void UpdaterWindows::hideProgress()
{
    if (m_progress)
        m_progress->close();
    // The closed sheet is deleted later, from the event loop. Clearing the pointer now lets a
    // showProgress that follows at once build a new sheet.
    m_progress = nullptr;
}

QDialog* UpdaterWindows::makeNewVersionSheet(QWidget* window, const UpdateInfo& info, std::function<void()> done)
{
    auto* sheet = new QBSheet(window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setObjectName(QStringLiteral("UpdaterNewVersion"));
    sheet->setWindowTitle(lc(QStringLiteral("Software Update")));
    auto* layout = new QVBoxLayout(sheet);
    QBLabel* title = plainLabel(lc(QStringLiteral("Vanteo %1 is available")).arg(info.version), sheet);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    if (!info.date.isEmpty())
        layout->addWidget(plainLabel(lc(QStringLiteral("Released on %1")).arg(info.date), sheet));
    auto* notes = new QPlainTextEdit(sheet);
    notes->setObjectName(QStringLiteral("notes"));
    notes->setReadOnly(true);
    notes->setPlainText(info.notes);
    notes->setMinimumSize(420, 180);
    layout->addWidget(notes);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* later = new QPushButton(lc(QStringLiteral("Later")), sheet);
    later->setObjectName(QStringLiteral("later"));
    auto* open = new QPushButton(lc(QStringLiteral("Open Download Page")), sheet);
    open->setObjectName(QStringLiteral("openPage"));
    open->setDefault(true);
    buttons->addWidget(later);
    buttons->addWidget(open);
    layout->addLayout(buttons);
    // Copied because the click comes after this method has returned, when `info` may be gone.
    const QUrl page = info.page;
    QObject::connect(later, &QPushButton::clicked, sheet, &QDialog::reject);
    QObject::connect(open, &QPushButton::clicked, sheet, [sheet, page] {
        // A page with another scheme is not opened, but the sheet closes all the same.
        if (page.scheme() == QStringLiteral("https")) {
            if (opener())
                opener()(page);
            else
                QDesktopServices::openUrl(page);
        }
        sheet->accept();
    });
    // QDialog emits finished for either button and for closing the window, so `done` needs no call
    // in the button handlers.
    QObject::connect(sheet, &QDialog::finished, sheet, [done = std::move(done)](int) {
        if (done)
            done();
    });
    return sheet;
}

void UpdaterWindows::showResult(QWidget* window, UpdateOutcome outcome, const UpdateInfo& info, std::function<void()> done)
{
    if (outcome == UpdateOutcome::NewVersion) {
        makeNewVersionSheet(window, info, std::move(done))->open();
        return;
    }
    QBAlert alert;
    switch (outcome) {
    case UpdateOutcome::UpToDate:
        alert.messageText = QStringLiteral("You're up to date!");
        alert.informativeText = lc(QStringLiteral("Vanteo %1 is the newest version available.")).arg(info.version);
        alert.style = QBAlert::Style::Informational;
        break;
    case UpdateOutcome::NoConnection:
        alert.messageText = QStringLiteral("The update server could not be reached.");
        alert.informativeText = QStringLiteral("Please check your internet connection and try again later.");
        break;
    case UpdateOutcome::NotVerified:
    // NewVersion has already returned above with its own sheet and does not reach this case.
    case UpdateOutcome::NewVersion:
        alert.messageText = QStringLiteral("The update information could not be verified");
        alert.informativeText = QStringLiteral("It is not shown. Please try again later or visit the website.");
        alert.style = QBAlert::Style::Critical;
        break;
    }
    alert.beginSheetModalForWindow(window, [done = std::move(done)](int) {
        if (done)
            done();
    });
}
