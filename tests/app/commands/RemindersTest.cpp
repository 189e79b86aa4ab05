// The reminder dates, the timer units they become and the systemctl calls that start them.
#include "app/commands/QBReminders.h"
#include "app/shell/ShellFixture.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/QBUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

using shelltest::XdgFolders;

namespace {

// The zone is fixed so the expected wall clock times do not depend on the machine that runs the
// tests. It also has summer time, which a plain UTC offset would not exercise.
const QTimeZone berlin("Europe/Berlin");

// The default hour of 10:00 is also the hour every expected reminder carries, so callers name a
// time only when it matters whether "now" lies before or after it.
QDateTime at(int y, int m, int d, int h = 10, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), berlin);
}

// Converting to Berlin before formatting makes the comparison one of wall clock times: a reminder
// that slipped by an hour across a summer time change would show as 09:00 or 11:00.
QStringList texts(const QList<QDateTime>& dates)
{
    QStringList out;
    for (const QDateTime& date : dates)
        out.append(date.toTimeZone(berlin).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    return out;
}

// Each test gets its own XDG folders, so the defaults file and the unit files land in a temporary
// configuration folder instead of the one of the user who runs the tests. The zone, the standard
// defaults and PATH are process-wide, which is why they are set and put back around each test.
class RemindersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUserTimeZone(berlin);
        // No test switches reminders on: installing relies on the registered defaults, and only
        // the removal step overrides one of them.
        auto defaults = std::make_shared<QBUserDefaults>(xdg.configHome() + QStringLiteral("/vanteo/defaults.plist"));
        defaults->registerApplicationDefaults();
        QBUserDefaults::setStandard(defaults);
        // PATH is saved before a test can change it, both for TearDown and as the base that
        // fakeSystemctl() extends.
        m_path = qgetenv("PATH");
    }
    void TearDown() override
    {
        qputenv("PATH", m_path);
        QBUserDefaults::setStandard(nullptr);
        setUserTimeZone(QTimeZone());
    }
    // A systemctl on PATH that appends its arguments to a file and exits with `code`.
    QString fakeSystemctl(int code)
    {
        const QString bin = xdg.path(QStringLiteral("bin"));
        QDir().mkpath(bin);
        const QString log = xdg.path(QStringLiteral("systemctl.log"));
        QFile script(bin + QStringLiteral("/systemctl"));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // "$*" joins the arguments with spaces, so each call becomes one line, for instance
        // "--user daemon-reload". Appending keeps the calls in the order they were made, and the
        // single quotes protect a log path with spaces.
        script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexit %2\n").arg(log).arg(code).toUtf8());
        // Closing flushes the script, and Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The folder goes in front so this systemctl is found before an installed one. Building on
        // m_path, not on the current PATH, lets a test call this again with another exit code
        // without stacking entries.
        qputenv("PATH", bin.toUtf8() + ":" + m_path);
        return log;
    }
    // A missing file gives an empty list, just as an empty one does, so a test can check that
    // systemctl was not called without the log ever having been created. The line break that ends
    // each entry adds no empty last element.
    static QStringList lines(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    static QString readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    XdgFolders xdg;
    QByteArray m_path;
};

TEST_F(RemindersTest, TheDatesOfEachPeriodFollowTheWorkingDays)
{
    // A Wednesday afternoon: this week's Monday has passed but its Friday is ahead. That is why
    // the weekly cases begin on 21 December at the start of the period and on 18 December at the
    // end.
    const QDateTime wednesday = at(2026, 12, 16, 15, 30);
    // Working days here are Monday to Friday, without regard to holidays: 1 January and 25
    // December stay. A start on a weekend moves forward, so Saturday 1 May 2027 becomes Monday 3
    // May; an end moves back, so Sunday 31 January 2027 becomes Friday 29 January.
    const struct {
        const char* name;
        QDateTime now;
        // False asks for the first working day of each period, true for the last.
        bool endOf;
        // Zero and negative values mean weekly, 1 monthly, and 2 and 3 both quarterly.
        int period;
        // The whole list is compared, so the order and the number of dates count too: six as a
        // rule, five where a past date drops out.
        QStringList dates;
    } cases[] = {
        {"monthly at the start", wednesday, false, 1,
         {"2027-01-01 10:00", "2027-02-01 10:00", "2027-03-01 10:00", "2027-04-01 10:00", "2027-05-03 10:00", "2027-06-01 10:00"}},
        {"quarterly at the start", wednesday, false, 3,
         {"2027-01-01 10:00", "2027-04-01 10:00", "2027-07-01 10:00", "2027-10-01 10:00", "2028-01-03 10:00", "2028-04-03 10:00"}},
        {"two months count as three", wednesday, false, 2,
         {"2027-01-01 10:00", "2027-04-01 10:00", "2027-07-01 10:00", "2027-10-01 10:00", "2028-01-03 10:00", "2028-04-03 10:00"}},
        {"weekly at the start", wednesday, false, 0,
         {"2026-12-21 10:00", "2026-12-28 10:00", "2027-01-04 10:00", "2027-01-11 10:00", "2027-01-18 10:00", "2027-01-25 10:00"}},
        {"weekly at the end", wednesday, true, 0,
         {"2026-12-18 10:00", "2026-12-25 10:00", "2027-01-01 10:00", "2027-01-08 10:00", "2027-01-15 10:00", "2027-01-22 10:00"}},
        {"a negative period is weekly", wednesday, false, -4,
         {"2026-12-21 10:00", "2026-12-28 10:00", "2027-01-04 10:00", "2027-01-11 10:00", "2027-01-18 10:00", "2027-01-25 10:00"}},
        {"monthly at the end", wednesday, true, 1,
         {"2026-12-31 10:00", "2027-01-29 10:00", "2027-02-26 10:00", "2027-03-31 10:00", "2027-04-30 10:00", "2027-05-31 10:00"}},
        {"quarterly at the end", wednesday, true, 3,
         {"2026-12-31 10:00", "2027-03-31 10:00", "2027-06-30 10:00", "2027-09-30 10:00", "2027-12-31 10:00", "2028-03-31 10:00"}},
        // The last Saturday of January: tomorrow is still January, whose last working day (Friday)
        // is past. It is left out and nothing takes its place.
        {"a past end of period is skipped", at(2027, 1, 30, 9), true, 1,
         {"2027-02-26 10:00", "2027-03-31 10:00", "2027-04-30 10:00", "2027-05-31 10:00", "2027-06-30 10:00"}},
        // The same day's reminder is still ahead at 9:00 and kept.
        {"later today is kept", at(2027, 1, 28, 9), true, 1,
         {"2027-01-29 10:00", "2027-02-26 10:00", "2027-03-31 10:00", "2027-04-30 10:00", "2027-05-31 10:00", "2027-06-30 10:00"}},
    };
    for (const auto& c : cases) {
        // All cases share one expectation, so without the name a failure would not tell which of
        // them broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(QBReminders::reminderDates(c.now, c.endOf, c.period)), c.dates);
    }
}

TEST_F(RemindersTest, TheTimerCarriesEachDateWithItsZoneAndSystemdReadsIt)
{
    // Weekly at the start gives the Mondays from 21 December 2026 to 25 January 2027; the entry
    // checked below is the third of them.
    const QList<QDateTime> dates = QBReminders::reminderDates(at(2026, 12, 16, 15), false, 0);
    const QString timer = QBReminders::timerUnitText(dates, berlin);
    EXPECT_TRUE(timer.contains(QStringLiteral("OnCalendar=2027-01-04 10:00:00 Europe/Berlin\n"))) << timer.toStdString();
    EXPECT_TRUE(timer.contains(QStringLiteral("AccuracySec=1s\n")));
    EXPECT_TRUE(timer.contains(QStringLiteral("Persistent=true\n")));
    EXPECT_EQ(timer.count(QStringLiteral("OnCalendar=")), 6);
    // A date given in another zone is written in the user's.
    EXPECT_EQ(QBReminders::calendarText(QDateTime(QDate(2027, 7, 1), QTime(8, 0), QTimeZone::utc()), berlin),
              QStringLiteral("2027-07-01 10:00:00 Europe/Berlin"));

    // Skipping leaves the test here, after the text checks above have run. Only the comparison
    // with the real parser needs the tool.
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    for (const QDateTime& date : dates) {
        QProcess calendar;
        // The expression contains spaces but is passed as one list element, so it reaches the tool
        // as a single argument.
        calendar.start(QStringLiteral("systemd-analyze"), {QStringLiteral("calendar"), QBReminders::calendarText(date, berlin)});
        // Stops the test on a timeout, because the exit code of a process that is still running
        // says nothing.
        ASSERT_TRUE(calendar.waitForFinished(30000));
        EXPECT_EQ(calendar.exitCode(), 0) << calendar.readAllStandardError().toStdString();
        // systemd reads the same instant back.
        const QString out = QString::fromUtf8(calendar.readAllStandardOutput());
        // Either form in the output is accepted: the instant in UTC, where 10:00 in a Berlin
        // January is 09:00, or the zone's name.
        EXPECT_TRUE(out.contains(date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) ||
                    out.contains(QStringLiteral("Europe/Berlin"))) << out.toStdString();
    }
}

TEST_F(RemindersTest, InstallingWritesTheUnitsAndStartsTheTimerOffRemovesThem)
{
    const QString log = fakeSystemctl(0);
    // A program path with a space and a percent sign.
    const QString folder = xdg.path(QStringLiteral("my apps 100%"));
    QDir().mkpath(folder);
    const QString program = folder + QStringLiteral("/vanteo");
    const QString marker = xdg.path(QStringLiteral("ran"));
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(marker).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QBReminders reminders;
    reminders.setProgramPath(program);
    // A fixed clock keeps the dates written to the timer independent of the day the test runs.
    reminders.setClock([] { return at(2026, 12, 16, 15); });
    int closedShown = 0;
    reminders.setCloseShown([&] { ++closedShown; });
    // wait() succeeds only on a signal that arrives after it is called, so the result has to come
    // later from the event loop, not from within installReminders(). By then both systemctl calls
    // are in the log.
    QSignalSpy finished(&reminders, &QBReminders::systemctlFinished);
    reminders.installReminders();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(closedShown, 1);
    // The reload comes first so that the user manager knows the new unit files. A restart, unlike
    // a start, also makes a timer that is already running take up the new dates.
    EXPECT_EQ(lines(log), (QStringList{"--user daemon-reload", "--user restart vanteo-reminders.timer"}));
    EXPECT_TRUE(reminders.userManagerAnswered());
    // With the systemd timer in charge the program keeps no timers of its own; otherwise a
    // reminder could appear twice.
    EXPECT_EQ(reminders.localTimerCount(), 0);

    const QString units = QBReminders::unitFolder();
    EXPECT_EQ(units, xdg.configHome() + QStringLiteral("/systemd/user"));
    const QString timerFile = units + QStringLiteral("/vanteo-reminders.timer");
    const QString serviceFile = units + QStringLiteral("/vanteo-reminders.service");
    // This link is what enabling the timer would create: it makes the timer start with
    // timers.target at login. The log above shows no enable call, so the link is made directly.
    const QString link = units + QStringLiteral("/timers.target.wants/vanteo-reminders.timer");
    EXPECT_EQ(readAll(timerFile).count(QStringLiteral("OnCalendar=")), 6);
    const QString service = readAll(serviceFile);
    QString escaped = program;
    // A percent sign starts a specifier in unit files and has to be doubled: "my apps 100%" is
    // written as "my apps 100%%". The quotes in the expected line keep the space from splitting
    // the path.
    escaped.replace(QStringLiteral("%"), QStringLiteral("%%"));
    EXPECT_TRUE(service.contains(QStringLiteral("ExecStart=\"%1\" remind\n").arg(escaped))) << service.toStdString();
    EXPECT_TRUE(service.contains(QStringLiteral("Type=exec\n")));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).canonicalFilePath(), QFileInfo(timerFile).canonicalFilePath());

    if (!QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty()) {
        // systemd reads both units, and finds the program behind the quoted, escaped path.
        QProcess verify;
        verify.start(QStringLiteral("systemd-analyze"), {QStringLiteral("--user"), QStringLiteral("verify"), timerFile, serviceFile});
        ASSERT_TRUE(verify.waitForFinished(60000));
        const QString out = QString::fromUtf8(verify.readAllStandardError() + verify.readAllStandardOutput());
        // The tool may also report on other units of the machine, so only messages that name these
        // units count as a failure.
        EXPECT_FALSE(out.contains(QStringLiteral("vanteo-reminders"))) << out.toStdString();
    }
    // The command line that ExecStart= gives, unquoted and unescaped as systemd does, runs.
    {
        // Takes the rest of the ExecStart line. Splitting it at the quotes then gives the path as
        // section 1 and the argument as what follows section 1.
        QString exec = service.section(QStringLiteral("ExecStart="), 1).section(QLatin1Char('\n'), 0, 0);
        const QString path = exec.section(QLatin1Char('"'), 1, 1).replace(QStringLiteral("%%"), QStringLiteral("%"));
        EXPECT_EQ(exec.section(QLatin1Char('"'), 2).trimmed(), QStringLiteral("remind"));
        QProcess run;
        run.start(path, {QStringLiteral("remind")});
        ASSERT_TRUE(run.waitForFinished(30000));
        EXPECT_EQ(readAll(marker).trimmed(), QStringLiteral("remind"));
    }

    // The fake appends, so without this the calls of the first installation would still stand
    // before those checked next.
    QFile::remove(log);
    QBUserDefaults::standard()->setBool(false, QStringLiteral("ReminderActive"));
    reminders.installReminders();
    ASSERT_TRUE(finished.wait(60000));
    // The order is reversed for removal: the timer is stopped while the manager still knows it,
    // and the reload then makes it forget the units.
    EXPECT_EQ(lines(log), (QStringList{"--user stop vanteo-reminders.timer", "--user daemon-reload"}));
    EXPECT_FALSE(QFileInfo::exists(timerFile));
    EXPECT_FALSE(QFileInfo::exists(serviceFile));
    // exists() follows links and would also be false for a link left dangling after its target was
    // removed; isSymLink() looks at the link itself.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(reminders.scheduledDates().isEmpty());
    EXPECT_EQ(closedShown, 2);
}

TEST_F(RemindersTest, WithoutAUserManagerTheProgramKeepsItsOwnTimers)
{
    // Every systemctl call fails with exit code 1, which is how a session without a user manager
    // appears to the program.
    const QString log = fakeSystemctl(1);
    QBReminders reminders;
    reminders.setProgramPath(QStringLiteral("/usr/bin/vanteo"));
    // Weekly: the first reminders lie within the reach of a timer.
    QSignalSpy finished(&reminders, &QBReminders::systemctlFinished);
    reminders.installReminders();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_FALSE(reminders.userManagerAnswered());
    // The units are written all the same, so a later login starts them.
    EXPECT_TRUE(QFileInfo::exists(QBReminders::unitFolder() + QStringLiteral("/vanteo-reminders.timer")));
    // No clock is set here, so the number of dates near enough for a timer depends on the current
    // day. Hence a range, with the six dates of a schedule as its upper bound.
    EXPECT_GE(reminders.localTimerCount(), 1);
    EXPECT_LE(reminders.localTimerCount(), 6);

    // Once a user manager answers, the timer takes over again.
    fakeSystemctl(0);
    reminders.installReminders();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(reminders.userManagerAnswered());
    EXPECT_EQ(reminders.localTimerCount(), 0);
}

TEST_F(RemindersTest, ATestReminderWithinAMinuteComesFromTheProgramsOwnTimer)
{
    const QString log = fakeSystemctl(0);
    QBReminders reminders;
    int shown = 0;
    reminders.setShowReminder([&] { ++shown; });
    reminders.addReminderWithDate(QDateTime::currentDateTime().addMSecs(300));
    // The reminder comes from a timer in this process, which fires only while the event loop
    // turns.
    EXPECT_TRUE(testsupport::spinUntil([&] { return shown == 1; }, std::chrono::seconds(30)));
    // Even with a working systemctl at hand, such a near date must neither call it nor write a
    // unit file.
    EXPECT_TRUE(lines(log).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QBReminders::unitFolder() + QStringLiteral("/vanteo-reminders.timer")));
}

}  // namespace
