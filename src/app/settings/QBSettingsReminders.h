#pragma once

// The filing reminders: whether they come, how often, at the start or the end of a period, the
// dates they are set for, and a test reminder a few seconds ahead.

#include "ui/kit/QBViewController.h"

#include <QDateTime>
#include <QList>
#include <QPointer>

#include <QListWidget>

class QBSettingsReminders : public QBViewController {
    Q_OBJECT
public:
    // How long after a change the reminders are installed again, and how far ahead the test one is.
    static constexpr int reinstallDelayMs = 250;
    static constexpr int testReminderSeconds = 3;

    // The dates the reminders are set for, as the list shows them.
    const QList<QDateTime>& scheduledDates() const { return m_scheduledDates; }
    QListWidget* datesView() const { return m_datesView; }

    // Fills scheduledDates from the reminders.
    void updateArrayController();

    Q_INVOKABLE void doReinstallReminders(QObject* sender = nullptr);
    Q_INVOKABLE void doTest(QObject* sender = nullptr);

protected:
    void setupInterface(QWidget* view) override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    QList<QDateTime> m_scheduledDates;
    QPointer<QListWidget> m_datesView;
};
