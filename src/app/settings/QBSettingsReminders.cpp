/*
 * Edits the reminder defaults and lists the dates that result from them. The check box and both
 * pop-ups are bound to shared user defaults, and a user's change to one of them also starts
 * doReinstallReminders, which installs the reminders after a short delay and then refills the
 * list. All scheduling goes through the function members of the shared QBReminderScheduler, each
 * of which is tested before it is called because it may be unset.
 */
#include "app/settings/QBSettingsReminders.h"

#include "app/settings/QBReminderScheduler.h"
#include "app/settings/QBValuePopUp.h"
#include "app/shell/AppSharedUserDefaultsController.h"
#include "platform/foundation/Dates.h"
#include "ui/kit/QBLocalize.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

void QBSettingsReminders::setupInterface(QWidget* view)
{
    view->resize(480, 400);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    AppSharedUserDefaultsController* defaults = AppSharedUserDefaultsController::shared();

    auto* active = new QCheckBox(QB_LOCALIZABLE("Remind me to file my receipts"), view);
    active->setObjectName(QStringLiteral("ReminderActive"));
    defaults->bind(active, QStringLiteral("value"), QStringLiteral("ReminderActive"));
    connect(active, &QCheckBox::clicked, this, [this] { doReinstallReminders(); });
    column->addWidget(active);

    auto* form = new QFormLayout;
    auto* period = new QBValuePopUp(view);
    period->setObjectName(QStringLiteral("ReminderPeriod"));
    // The stored number is the length of the period in months, such as 3 for a quarter, with 0
    // standing for a week. These numbers are what the user default holds, so changing one would
    // change the meaning of settings already stored.
    period->addValue(QB_LOCALIZABLE("Every week"), 0);
    period->addValue(QB_LOCALIZABLE("Every month"), 1);
    period->addValue(QB_LOCALIZABLE("Every quarter"), 3);
    period->addValue(QB_LOCALIZABLE("Every half year"), 6);
    defaults->observe(QStringLiteral("ReminderPeriod"));
    period->bindSelection(defaults, QStringLiteral("values.ReminderPeriod"));
    connect(period, &QComboBox::activated, this, [this] { doReinstallReminders(); });
    auto* periodLabel = new QLabel(QB_LOCALIZABLE("Period:"), view);
    periodLabel->setBuddy(period);
    form->addRow(periodLabel, period);

    auto* endOf = new QBValuePopUp(view);
    endOf->setObjectName(QStringLiteral("ReminderEndOf"));
    endOf->addValue(QB_LOCALIZABLE("At the start of a period"), 0);
    endOf->addValue(QB_LOCALIZABLE("At the end of a period"), 1);
    defaults->observe(QStringLiteral("ReminderEndOf"));
    endOf->bindSelection(defaults, QStringLiteral("values.ReminderEndOf"));
    connect(endOf, &QComboBox::activated, this, [this] { doReinstallReminders(); });
    auto* endOfLabel = new QLabel(QB_LOCALIZABLE("When:"), view);
    endOfLabel->setBuddy(endOf);
    form->addRow(endOfLabel, endOf);
    column->addLayout(form);

    auto* datesLabel = new QLabel(QB_LOCALIZABLE("The next reminders:"), view);
    column->addWidget(datesLabel);
    m_datesView = new QListWidget(view);
    m_datesView->setObjectName(QStringLiteral("scheduledDates"));
    m_datesView->setSelectionMode(QAbstractItemView::NoSelection);
    datesLabel->setBuddy(m_datesView);
    column->addWidget(m_datesView, 1);

    auto* test = new QPushButton(QB_LOCALIZABLE("Test Reminder"), view);
    test->setObjectName(QStringLiteral("testReminder"));
    test->setToolTip(QB_LOCALIZABLE("Shows a reminder in a few seconds"));
    connect(test, &QPushButton::clicked, this, [this] { doTest(); });
    column->addWidget(test, 0, Qt::AlignLeft);
}

void QBSettingsReminders::viewDidLoad()
{
    updateArrayController();
}

void QBSettingsReminders::viewWillAppear()
{
    // Repeated for each showing, since the reminders may have been set anew while the pane was
    // hidden.
    updateArrayController();
}

void QBSettingsReminders::updateArrayController()
{
    const QBReminderScheduler& scheduler = QBReminderScheduler::shared();
    // With no function set the list is simply empty. The dates are kept even when there is no list
    // widget, so scheduledDates() still answers.
    m_scheduledDates = scheduler.scheduledDates ? scheduler.scheduledDates() : QList<QDateTime>();
    if (!m_datesView)
        return;
    m_datesView->clear();
    const QLocale locale;
    for (const QDateTime& date : std::as_const(m_scheduledDates)) {
        // Converted once, so that day and time come from the same zone. For a user two hours ahead
        // of UTC, 23:30 UTC on 31 March is listed as 1 April, 01:30.
        const QDateTime local = date.toTimeZone(userTimeZone());
        m_datesView->addItem(locale.toString(local.date(), QLocale::LongFormat) + QStringLiteral(", ") +
                             locale.toString(local.time(), QLocale::ShortFormat));
    }
}

void QBSettingsReminders::doReinstallReminders(QObject* sender)
{
    Q_UNUSED(sender);
    QPointer<QBSettingsReminders> self(this);
    // The pane is the timer's context, so the call is dropped if the pane is destroyed within the
    // delay. Each change starts its own timer: two quick changes install the reminders twice.
    QTimer::singleShot(reinstallDelayMs, this, [self] {
        if (!self)
            return;
        const QBReminderScheduler& scheduler = QBReminderScheduler::shared();
        if (scheduler.installReminders)
            scheduler.installReminders();
        // Has to follow the installation, otherwise the list would show the dates from before the
        // change.
        self->updateArrayController();
    });
}

void QBSettingsReminders::doTest(QObject* sender)
{
    Q_UNUSED(sender);
    const QBReminderScheduler& scheduler = QBReminderScheduler::shared();
    // With testReminderSeconds at 3, a click at 10:00:00 asks for a reminder at 10:00:03. The list
    // of dates is not refilled here.
    if (scheduler.addReminderWithDate)
        scheduler.addReminderWithDate(QDateTime::currentDateTime().addSecs(testReminderSeconds));
}
