/*
 * Works out the next reminder dates and has them fire, through systemd or through timers in this
 * process. installReminders() fills m_dates from the defaults, writes the unit files from them and
 * queues systemctl calls, which run one by one on the event loop. If one of those calls fails,
 * armLocalTimers() takes over with the same m_dates. m_process is the call now running, and
 * m_generation tells a current chain of calls from a superseded one.
 */
#include "app/commands/QBReminders.h"

#include "platform/foundation/Dates.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

const VelLogger reminderLog(QStringLiteral("Reminders"));

constexpr int reminderHour = 10;
constexpr int reminderCount = 6;

// Midnight of the first in the user's zone; the conversion comes first because the same instant
// can fall in another month elsewhere.
QDateTime firstOfMonth(const QDateTime& date)
{
    const QDate day = date.toTimeZone(userTimeZone()).date();
    return QDateTime(QDate(day.year(), day.month(), 1), QTime(0, 0), userTimeZone());
}

// QSaveFile replaces the target only in commit(), so a reader finds the old text or the whole new
// one. A failed write also makes commit() return false.
bool writeText(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

// Quotes one ExecStart= argument. Quotes and backslashes get a backslash; "%" and "$" are doubled
// because systemd expands both. /opt/50%/a"b becomes "/opt/50%%/a\"b".
QString quotedExecArgument(const QString& text)
{
    QString quoted;
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
        if (c == QLatin1Char('%') || c == QLatin1Char('$'))
            quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

QList<QDateTime> QBReminders::reminderDates(const QDateTime& now, bool endOf, int period)
{
    const int months = period == 2 ? 3 : period;
    const bool weekly = months < 1;
    // 6 is Friday, for the end of the week, and 2 is Monday, for its start.
    const int weekday = endOf ? 6 : 2;
    // Counting starts tomorrow. With monthly end reminders on 31 March the cursor is 1 April, so
    // the first date considered is April's.
    QDateTime cursor = dateByAddingDays(now, 1, 0, 0);
    // Reminders at a period's start begin with the next period. On 20 May 2026 with 3 months the
    // cursor goes from 21 May to 1 May and on to 1 August, which lies in the quarter starting 1
    // July.
    if (!weekly && !endOf)
        cursor = dateByAddingDays(firstOfMonth(cursor), 0, months, 0);
    QList<QDateTime> dates;
    for (int i = 0; i < reminderCount; ++i) {
        QDateTime reminder;
        if (weekly) {
            reminder = nextWeekDay(cursor, weekday, reminderHour);
            // The day after the one found, so that the next search moves on to the following week.
            cursor = dateByAddingDays(reminder, 1, 0, 0);
        } else {
            const QDate day = cursor.toTimeZone(userTimeZone()).date();
            // Integer division rounds down to the period's first month, counted from January: for
            // August and 3 months, 1 + (7 / 3) * 3 = 7.
            const int startMonth = 1 + ((day.month() - 1) / months) * months;
            const QDateTime periodStart(QDate(day.year(), startMonth, 1), QTime(0, 0), userTimeZone());
            const QDateTime next = dateByAddingDays(periodStart, 0, months, 0);
            // The day before the next period is this period's last day, from which the last
            // working day is sought.
            reminder = endOf ? lastWorkingDayInMonthWithHourOfDay(dateByAddingDays(next, -1, 0, 0), reminderHour)
                             : firstWorkingDayInMonthWithHourOfDay(periodStart, reminderHour);
            cursor = next;
        }
        // Can drop the first date: on Saturday 30 May 2026 the monthly end reminder was due on
        // Friday the 29th, so five dates remain.
        if (reminder.isValid() && reminder >= now)
            dates.append(reminder);
    }
    return dates;
}

// Wall-clock time with the zone's name instead of an offset, so 10:00 stays 10:00 across daylight
// saving changes.
QString QBReminders::calendarText(const QDateTime& date, const QTimeZone& zone)
{
    return date.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') +
           QString::fromUtf8(zone.id());
}

QString QBReminders::timerUnitText(const QList<QDateTime>& dates, const QTimeZone& zone)
{
    QString text = QStringLiteral("[Unit]\nDescription=Vanteo filing reminders\n\n[Timer]\n");
    for (const QDateTime& date : dates)
        text += QStringLiteral("OnCalendar=%1\n").arg(calendarText(date, zone));
    text += QStringLiteral("AccuracySec=1s\nPersistent=true\nUnit=%1\n\n[Install]\nWantedBy=timers.target\n").arg(serviceName);
    return text;
}

QString QBReminders::serviceUnitText(const QString& programPath)
{
    return QStringLiteral("[Unit]\nDescription=Vanteo filing reminder\n\n[Service]\nType=exec\nExecStart=%1 remind\n")
        .arg(quotedExecArgument(programPath));
}

QString QBReminders::unitFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base-directory rules have a relative path ignored, so it is treated like an unset one.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user");
}

QBReminders::QBReminders(QObject* parent) : QObject(parent) {}

QBReminders::~QBReminders()
{
    clearLocalTimers();
    if (m_process) {
        // Disconnected before the kill, so that the process's end cannot call back into an object
        // being destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

QDateTime QBReminders::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void QBReminders::installReminders()
{
    if (m_closeShown)
        m_closeShown();
    clearLocalTimers();
    auto defaults = QBUserDefaults::standard();
    if (!defaults->boolForKey(QStringLiteral("ReminderActive"))) {
        m_dates.clear();
        // The order matters: the timer is stopped while its unit still exists, the empty call then
        // removes the files, and the reload makes the manager forget them.
        runSystemctl({{QStringLiteral("stop"), timerName}, {}, {QStringLiteral("daemon-reload")}});
        return;
    }
    m_dates = reminderDates(now(), defaults->integerForKey(QStringLiteral("ReminderEndOf")) != 0,
                            int(defaults->integerForKey(QStringLiteral("ReminderPeriod"))));
    writeUnits();
    // The reload comes first, because a restart alone would run the timer with the dates the
    // manager had read before.
    runSystemctl({{QStringLiteral("daemon-reload")}, {QStringLiteral("restart"), timerName}});
}

void QBReminders::addReminderWithDate(const QDateTime& date)
{
    // A date already past waits 0 ms and shows at once. Dates handled here are not added to
    // m_dates and so never reach the unit file.
    if (date <= now().addSecs(60)) {
        startLocalTimer(int(std::max<qint64>(0, now().msecsTo(date))));
        return;
    }
    m_dates.append(date);
    std::sort(m_dates.begin(), m_dates.end());
    writeUnits();
    runSystemctl({{QStringLiteral("daemon-reload")}, {QStringLiteral("restart"), timerName}});
}

void QBReminders::writeUnits()
{
    const QString folder = unitFolder();
    QDir().mkpath(folder + QStringLiteral("/timers.target.wants"));
    const QString program = m_programPath.isEmpty() ? QCoreApplication::applicationFilePath() : m_programPath;
    if (!writeText(folder + QLatin1Char('/') + serviceName, serviceUnitText(program)) ||
        !writeText(folder + QLatin1Char('/') + timerName, timerUnitText(m_dates, userTimeZone()))) {
        reminderLog.warn(QStringLiteral("Could not write the reminder units in %1"), folder);
        return;
    }
    // The link that `systemctl enable` would make, which starts the timer with the user's session
    // manager. Its relative target leads back to the unit folder. An existing link is kept;
    // anything else at that path is replaced.
    const QString link = folder + QStringLiteral("/timers.target.wants/") + timerName;
    if (!QFileInfo(link).isSymLink()) {
        QFile::remove(link);
        if (!QFile::link(QStringLiteral("../") + timerName, link))
            reminderLog.warn(QStringLiteral("Could not link %1"), link);
    }
    reminderLog.info(QStringLiteral("Reminder timer written with %1 dates"), m_dates.size());
}

void QBReminders::removeUnits()
{
    const QString folder = unitFolder();
    QFile::remove(folder + QStringLiteral("/timers.target.wants/") + timerName);
    QFile::remove(folder + QLatin1Char('/') + timerName);
    QFile::remove(folder + QLatin1Char('/') + serviceName);
}

// Runs the calls one after the other; an empty call removes the units at that point. A later
// installation supersedes the calls still waiting.
void QBReminders::runSystemctl(QList<QStringList> calls)
{
    // A step of an earlier chain still waiting in the event loop sees that its number is out of
    // date and stops.
    const int generation = ++m_generation;
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->deleteLater();
        m_process = nullptr;
    }
    // The step holds a pointer to itself, which keeps it alive between asynchronous calls until it
    // is set to nullptr.
    auto step = std::make_shared<std::function<void()>>();
    auto answered = std::make_shared<bool>(true);
    auto pending = std::make_shared<QList<QStringList>>(std::move(calls));
    *step = [this, pending, generation, step, answered] {
        if (generation != m_generation) {
            QTimer::singleShot(0, this, [step] { *step = nullptr; });
            return;
        }
        QList<QStringList>& calls = *pending;
        // Removal happens in its turn: for stop, empty, reload, the files go after `stop` has
        // ended and before the reload starts.
        while (!calls.isEmpty() && calls.first().isEmpty()) {
            calls.removeFirst();
            removeUnits();
        }
        if (calls.isEmpty()) {
            // One failed call in the chain is enough to count as no answer.
            m_managerAnswered = *answered;
            if (!m_managerAnswered)
                armLocalTimers();
            // Breaks the step's hold on itself once this call has returned.
            QTimer::singleShot(0, this, [step] { *step = nullptr; });
            // Emitted last, when userManagerAnswered() and localTimerCount() already give the new
            // state.
            Q_EMIT systemctlFinished();
            return;
        }
        const QStringList arguments = QStringList{QStringLiteral("--user")} + calls.takeFirst();
        auto* process = new QProcess(this);
        m_process = process;
        auto* timeout = new QTimer(process);
        timeout->setSingleShot(true);
        // Only kills: the finished signal that follows reports an abnormal exit, and the chain
        // goes on from there as after a failure.
        connect(timeout, &QTimer::timeout, process, [process, arguments] {
            reminderLog.warn(QStringLiteral("systemctl %1 timed out"), arguments.join(QLatin1Char(' ')));
            process->kill();
        });
        auto done = [this, process, arguments, step, answered](bool ok, const QString& result) {
            // Lets only the current process report, and only once, since m_process is cleared
            // next.
            if (m_process != process)
                return;
            m_process = nullptr;
            process->deleteLater();
            if (!ok)
                *answered = false;
            reminderLog.info(QStringLiteral("systemctl %1: %2"), arguments.join(QLatin1Char(' ')), result);
            // Run from the event loop, so that the process's signal handler has returned before
            // the next call starts.
            QTimer::singleShot(0, this, [step] {
                if (*step)
                    (*step)();
            });
        };
        connect(process, &QProcess::finished, this, [process, done](int code, QProcess::ExitStatus status) {
            const QString err = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
            done(status == QProcess::NormalExit && code == 0,
                 status == QProcess::NormalExit ? QStringLiteral("exit %1 %2").arg(code).arg(err) : QStringLiteral("ended"));
        });
        // A process that never started emits no finished signal. Other errors are left to that
        // signal, or a crash would be handled twice.
        connect(process, &QProcess::errorOccurred, this, [process, done](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                done(false, QStringLiteral("not started: ") + process->errorString());
        });
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(QStringLiteral("systemctl"), arguments);
        timeout->start(systemctlTimeoutMs);
    };
    (*step)();
}

void QBReminders::armLocalTimers()
{
    clearLocalTimers();
    const QDateTime current = now();
    for (const QDateTime& date : std::as_const(m_dates)) {
        // A timer's int milliseconds reach 2147483647, about 24.8 days; a date 30 days ahead
        // (2592000000 ms) is passed over.
        const qint64 wait = current.msecsTo(date);
        // Dates further out than a timer can wait come with the next installation.
        if (wait < 0 || wait > std::numeric_limits<int>::max())
            continue;
        startLocalTimer(int(wait));
    }
    reminderLog.info(QStringLiteral("No user manager answered: %1 reminders kept by the program"), m_localTimers.size());
}

void QBReminders::startLocalTimer(int milliseconds)
{
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(milliseconds);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // Taken off the list before its deletion, or clearLocalTimers() would delete it a second
        // time.
        m_localTimers.removeAll(timer);
        timer->deleteLater();
        if (m_show)
            m_show();
    });
    m_localTimers.append(timer);
    timer->start();
}

void QBReminders::clearLocalTimers()
{
    qDeleteAll(m_localTimers);
    m_localTimers.clear();
}
