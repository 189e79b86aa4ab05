#pragma once

// What the reminders pane asks of the filing reminders: reinstall them from the reminder
// defaults, add one at a date, and tell the dates they are set for. The program hands in its
// reminders at start-up; tests hand in a double. Without one, nothing is scheduled.

#include <QDateTime>
#include <QList>

#include <functional>

struct QBReminderScheduler {
    std::function<void()> installReminders;
    std::function<void(const QDateTime& date)> addReminderWithDate;
    std::function<QList<QDateTime>()> scheduledDates;

    static const QBReminderScheduler& shared();
    static void setShared(QBReminderScheduler scheduler);
};
