#pragma once

// Filing reminders. The next six dates come from the reminder defaults ("ReminderActive",
// "ReminderPeriod", "ReminderEndOf"); Linux has no scheduled notifications, so they become a
// systemd user timer "vanteo-reminders.timer" (one OnCalendar= per date, each with the user's zone
// name, persistent) whose service runs `vanteo remind`. The units and their timers.target.wants
// link are always written; `systemctl --user daemon-reload` and a restart of the timer follow, as
// asynchronous processes with a time-out whose results are logged. While no user manager answers,
// the running program keeps timers of its own. A date already past is left out: a persistent
// timer would show it at once on every start of that day.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <memory>

class QProcess;
class QTimer;

class QBReminders : public QObject {
    Q_OBJECT

public:
    static inline const QString timerName = QStringLiteral("vanteo-reminders.timer");
    static inline const QString serviceName = QStringLiteral("vanteo-reminders.service");

    // The dates of the next six reminders counted from `now`, in the user's time zone (Dates.h);
    // a date before `now` is skipped and nothing takes its place. `period` below 1 is weekly,
    // 2 counts as 3 months; `endOf` reminds at the end of a period (Friday for weekly ones).
    static QList<QDateTime> reminderDates(const QDateTime& now, bool endOf, int period);
    // "2027-01-04 10:00:00 Europe/Berlin": a date as OnCalendar= reads it, in `zone`.
    static QString calendarText(const QDateTime& date, const QTimeZone& zone);
    // The units' texts. The program path is quoted, with "%" written "%%".
    static QString timerUnitText(const QList<QDateTime>& dates, const QTimeZone& zone);
    static QString serviceUnitText(const QString& programPath);
    // "$XDG_CONFIG_HOME/systemd/user" (~/.config when unset).
    static QString unitFolder();

    explicit QBReminders(QObject* parent = nullptr);
    ~QBReminders() override;

    // The program the service runs (the running executable unless set).
    void setProgramPath(const QString& path) { m_programPath = path; }
    // Injected now (tests); the clock when empty.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // What the running program shows when one of its own timers fires.
    void setShowReminder(std::function<void()> show) { m_show = std::move(show); }
    // Closes the reminders this process has shown.
    void setCloseShown(std::function<void()> close) { m_closeShown = std::move(close); }

    // Closes the reminders this process showed, then writes (reminders on) or stops and removes
    // (off) the timer.
    void installReminders();
    // One reminder at `date`: a date within the next minute (the settings' test reminder) comes
    // from this program's own timer; a later one is added to the timer's dates.
    void addReminderWithDate(const QDateTime& date);

    // The dates the timer (or the program's own timers) currently hold.
    QList<QDateTime> scheduledDates() const { return m_dates; }
    // Whether the last systemctl call reached a user manager.
    bool userManagerAnswered() const { return m_managerAnswered; }
    int localTimerCount() const { return int(m_localTimers.size()); }

    // Time-out of one systemctl call.
    static constexpr int systemctlTimeoutMs = 20000;

Q_SIGNALS:
    // The systemctl calls of the last installation have all finished.
    void systemctlFinished();

private:
    // A reminder the program shows itself after `milliseconds`.
    void startLocalTimer(int milliseconds);
    QDateTime now() const;
    void writeUnits();
    void removeUnits();
    void runSystemctl(QList<QStringList> calls);
    void armLocalTimers();
    void clearLocalTimers();

    QString m_programPath;
    std::function<QDateTime()> m_clock;
    std::function<void()> m_show;
    std::function<void()> m_closeShown;
    QList<QDateTime> m_dates;
    QList<QTimer*> m_localTimers;
    QProcess* m_process = nullptr;
    bool m_managerAnswered = false;
    int m_generation = 0;
};
