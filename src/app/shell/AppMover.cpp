/*
 * Registers the running executable with the Linux desktop: menu entry, D-Bus service, MIME types
 * and icon. At start, moveIfNecessary compares the installed entry with the current program and,
 * if they differ, asks the user, through an alert or an installed responder. On consent
 * registerExecutable writes the files below the user's data folder and then runs the system's
 * database tools one after another in the background. desktopExec and serviceQuoted write the
 * program path in two different quoting styles, and isRegistered has to undo exactly these to
 * recognise its own files, so writer and reader must change together.
 */
#include "app/shell/AppMover.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/VelLogger.h"
#include "share/ShareDesktopFiles.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBLocalize.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include <memory>

namespace {

// An empty function means no responder is installed, and moveIfNecessary then shows the alert. The
// local static is built on first use, which avoids depending on the order of static
// initialisation.
AppMover::OfferResponder& responder()
{
    static AppMover::OfferResponder installed;
    return installed;
}

// Set when an offer is about to be made and not reset afterwards, so it holds for the whole
// process.
bool offered = false;

// A resource that cannot be opened gives empty bytes, the same as an empty one.
QByteArray resource(const QString& name)
{
    QFile file(QStringLiteral(":/desktop/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The values of one group of a desktop-entry style file.
QHash<QString, QString> readGroup(const QString& path, const QString& group)
{
    // Splits at the first equals sign, so a value may contain more of them, and a repeated key
    // keeps its last value. Escapes and quotes stay in the value for the caller to undo. An
    // unreadable file gives an empty table.
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    bool inGroup = false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
            continue;
        }
        if (!inGroup || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return values;
}

// Resolves a bare name through PATH and follows symbolic links, so different spellings of one
// program compare equal. A program that does not exist gives an empty text.
QString canonical(const QString& program)
{
    if (program.isEmpty())
        return {};
    QString path = program;
    if (!QDir::isAbsolutePath(path))
        path = QStandardPaths::findExecutable(path);
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

// Quoting for the bus's service files, which split Exec like a shell: single quotes.
QString serviceQuoted(const QString& word)
{
    // A quote inside the word closes the quoting, adds an escaped quote and opens it again:
    // /opt/it's becomes '/opt/it'\''s'.
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Creates missing folders first. QSaveFile writes to a temporary file and replaces the target only
// in commit, so a failed write leaves the old file whole; commit also reports an earlier write
// error.
bool writeFile(const QString& path, const QByteArray& content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

// Runs the programs one after the other (asynchronously), logging each result; a program that
// is not installed is skipped.
struct Step {
    QString program;
    QStringList arguments;
};

// Takes one step off the shared list, starts it and returns; the process's signal handlers call
// this function again for the rest. The list and the flag are shared pointers because they must
// outlive each call. The flag holds the result of the latest step, not of all of them: if the
// first fails and the last succeeds, finished receives true. When no program is left to run,
// finished is called directly, possibly before the caller has returned.
void runSteps(std::shared_ptr<QList<Step>> steps, std::shared_ptr<bool> lastOk, std::function<void(bool)> finished)
{
    while (!steps->isEmpty() && QStandardPaths::findExecutable(steps->constFirst().program).isEmpty()) {
        logInfo(QStringLiteral("Registration: %1 is not installed"), steps->constFirst().program);
        *lastOk = false;
        steps->removeFirst();
    }
    if (steps->isEmpty()) {
        if (finished)
            finished(*lastOk);
        return;
    }
    // Copied out of the list, because the handlers still need it after the list has moved on.
    const Step step = steps->takeFirst();
    auto* process = new QProcess;
    process->setProgram(QStandardPaths::findExecutable(step.program));
    process->setArguments(step.arguments);
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process, &QProcess::finished, process,
                     [process, step, steps, lastOk, finished](int code, QProcess::ExitStatus status) {
                         const QString output = QString::fromLocal8Bit(process->readAll()).trimmed();
                         const bool ok = status == QProcess::NormalExit && code == 0;
                         *lastOk = ok;
                         logInfo(QStringLiteral("Registration: %1 %2 → %3%4"), step.program, step.arguments.join(QLatin1Char(' ')), ok ? QStringLiteral("done") : QStringLiteral("failed (%1)").arg(code), output.isEmpty() ? QString() : QStringLiteral(": ") + output);
                         process->deleteLater();
                         runSteps(steps, lastOk, finished);
                     });
    // A process that fails to start emits no finished signal, so the chain has to continue from
    // here. Other errors, such as a crash, are followed by finished, and handling them here too
    // would run the next step twice.
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, step, steps, lastOk, finished](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         logWarn(QStringLiteral("Registration: %1 could not be started"), step.program);
                         *lastOk = false;
                         process->deleteLater();
                         runSteps(steps, lastOk, finished);
                     });
    process->start();
}

}  // namespace

QStringList AppMover::defaultHandlerTypes()
{
    return {QStringLiteral("application/x-billvane-import"), QStringLiteral("x-scheme-handler/billvane"),
            QStringLiteral("x-scheme-handler/vanteo"), QStringLiteral("x-scheme-handler/billvane2"),
            QStringLiteral("x-scheme-handler/billvane-sync")};
}

// Resolved through symbolic links, the form isRegistered compares against.
QString AppMover::executable()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

// Gives a value for an Exec line: /opt/My App/run with %U becomes "/opt/My App/run" %U, quotes
// included. The arguments are appended unquoted, so field codes in them keep their meaning.
QString AppMover::desktopExec(const QString& executable, const QString& arguments)
{
    // Reserved characters need the word in double quotes, with ", `, $ and \ escaped; the
    // string value's own escaping then doubles every backslash.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`%");
    bool needsQuotes = false;
    for (const QChar c : executable)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString word = executable;
    // A percent sign starts a field code in Exec, so a literal one is doubled.
    word.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (needsQuotes) {
        QString quoted;
        for (const QChar c : std::as_const(word)) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        word = QLatin1Char('"') + quoted + QLatin1Char('"');
        // For /opt/a$b the quoting gives "/opt/a\$b", and this second layer makes it "/opt/a\\$b".
        // It must follow the quoting, so that the backslashes added there are doubled too.
        word.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    }
    return arguments.isEmpty() ? word : word + QLatin1Char(' ') + arguments;
}

// The inverse of desktopExec for the program alone: it drops the arguments and undoes the layers
// in reverse order. The value "/opt/a\\$b" %U first becomes "/opt/a\$b" %U and then /opt/a$b.
QString AppMover::execProgram(const QString& exec)
{
    // The string value's escapes first, then the quoting of the first word.
    QString value;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec.at(i) == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar next = exec.at(++i);
            value += next == QLatin1Char('s') ? QChar(QLatin1Char(' ')) : next == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : next;
            continue;
        }
        value += exec.at(i);
    }
    QString word;
    qsizetype i = 0;
    while (i < value.size() && value.at(i).isSpace())
        ++i;
    if (i < value.size() && value.at(i) == QLatin1Char('"')) {
        for (++i; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                word += value.at(++i);
                continue;
            }
            if (c == QLatin1Char('"'))
                return word.replace(QStringLiteral("%%"), QStringLiteral("%"));
            word += c;
        }
        // A quote that is not closed names no program, and the caller's comparison then fails.
        return {};
    }
    for (; i < value.size() && !value.at(i).isSpace(); ++i)
        word += value.at(i);
    word.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return word;
}

// True when the entry, and the bus service where one is needed, both lead to this very file.
// locate returns the first match with the user's own folder searched first, so a user's entry
// hides a system-wide one. A program moved to another folder no longer matches and counts as
// unregistered.
bool AppMover::isRegistered(const QString& executable)
{
    const QString self = QFileInfo(executable).canonicalFilePath();
    if (self.isEmpty())
        return false;
    const QString entry =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("applications/") + desktopFileName);
    if (entry.isEmpty())
        return false;
    const QHash<QString, QString> values = readGroup(entry, QStringLiteral("Desktop Entry"));
    if (canonical(execProgram(values.value(QStringLiteral("Exec")))) != self)
        return false;
    // Without D-Bus activation the desktop starts the program from Exec, so the entry alone
    // decides. With it, the service file does the starting and has to match as well.
    if (values.value(QStringLiteral("DBusActivatable")).compare(QStringLiteral("true"), Qt::CaseInsensitive) != 0)
        return true;
    const QString service =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("dbus-1/services/") + serviceFileName);
    if (service.isEmpty())
        return false;
    const QHash<QString, QString> bus = readGroup(service, QStringLiteral("D-BUS Service"));
    QString exec = bus.value(QStringLiteral("Exec"));
    // Service files quote like a shell: single quotes around the program.
    QString program;
    if (exec.startsWith(QLatin1Char('\''))) {
        for (qsizetype i = 1; i < exec.size(); ++i) {
            if (exec.at(i) == QLatin1Char('\'')) {
                // These four characters stand for one quote inside the word, as serviceQuoted
                // writes it. Skipping three, plus the loop's own step, passes them all; any other
                // quote ends the program.
                if (exec.mid(i, 4) == QStringLiteral("'\\''")) {
                    program += QLatin1Char('\'');
                    i += 3;
                    continue;
                }
                break;
            }
            program += exec.at(i);
        }
    } else {
        program = exec.section(QLatin1Char(' '), 0, 0);
    }
    return canonical(program) == self;
}

// The return value says only whether the four main files were written; the tools' result comes
// later through finished. On false, finished is not called.
bool AppMover::registerExecutable(const QString& executable, const QString& dataHome, std::function<void(bool)> finished)
{
    QString entry = QString::fromUtf8(resource(desktopFileName));
    QStringList lines = entry.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // Rewrites every Exec line of the template, those of further groups included. TryExec
        // holds a plain path rather than a command line, so it gets the backslash doubling but no
        // quotes.
        if (line.startsWith(QStringLiteral("Exec=")))
            line = QStringLiteral("Exec=") + desktopExec(executable, QStringLiteral("%U"));
        else if (line.startsWith(QStringLiteral("TryExec=")))
            line = QStringLiteral("TryExec=") + QString(executable).replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    }
    const QString service = QStringLiteral("[D-BUS Service]\nName=de.tavrolin.Vanteo\nExec=%1 --dbus-service\n")
                                .arg(serviceQuoted(executable));
    const QDir home(dataHome);
    // The chain stops at the first failure, and files written before it stay in place.
    const bool written =
        writeFile(home.filePath(QStringLiteral("applications/") + desktopFileName), lines.join(QLatin1Char('\n')).toUtf8()) &&
        writeFile(home.filePath(QStringLiteral("dbus-1/services/") + serviceFileName), service.toUtf8()) &&
        writeFile(home.filePath(QStringLiteral("mime/packages/de.tavrolin.Vanteo.xml")),
                  resource(QStringLiteral("de.tavrolin.Vanteo.mime.xml"))) &&
        writeFile(home.filePath(QStringLiteral("icons/hicolor/scalable/apps/de.tavrolin.Vanteo.svg")),
                  resource(QStringLiteral("de.tavrolin.Vanteo.svg")));
    if (!written) {
        logWarn(QStringLiteral("Registration: the desktop files could not be written below %1"), dataHome);
        return false;
    }
    // The share helper's entry and file-manager actions, for the helper beside this executable.
    const QString helper = QFileInfo(executable).absolutePath() + QStringLiteral("/vanteo-share");
    // The helper is optional: a missing one is passed over, and a failed write is logged without
    // failing the registration.
    if (QFileInfo(helper).isExecutable() && !ShareDesktopFiles::write(helper, dataHome))
        logWarn(QStringLiteral("Registration: the share helper's files could not all be written"));
    logInfo(QStringLiteral("Registration: desktop files written below %1"), dataHome);
    // The tools read the files written above, so they run after them. xdg-mime comes last, which
    // makes its result the one finished receives.
    auto steps = std::make_shared<QList<Step>>(QList<Step>{
        {QStringLiteral("update-mime-database"), {home.filePath(QStringLiteral("mime"))}},
        {QStringLiteral("update-desktop-database"), {home.filePath(QStringLiteral("applications"))}},
        {QStringLiteral("xdg-mime"), QStringList{QStringLiteral("default"), desktopFileName} + defaultHandlerTypes()},
    });
    runSteps(steps, std::make_shared<bool>(true), std::move(finished));
    return true;
}

// Calls completion once on each path, so start-up can continue from there; it must not be empty.
// After consent it does not wait for the background tools.
void AppMover::moveIfNecessary(std::function<void()> completion)
{
    const QString self = executable();
    if (isRegistered(self)) {
        completion();
        return;
    }
    offered = true;
    // Captures by value, because the alert may answer after this function has returned.
    auto answered = [self, completion](bool consent) {
        if (consent) {
            const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
            registerExecutable(self, dataHome);
        }
        completion();
    };
    // A responder answers at once and replaces the alert entirely.
    if (responder()) {
        answered(responder()());
        return;
    }
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = lc(QStringLiteral("The App"));
    QBAlert alert;
    alert.messageText = QB_LOCALIZABLE("Add to Applications Menu");
    alert.informativeText = name + lc(QStringLiteral(" needs to be added to your applications menu in order to work properly."));
    alert.buttons = {QB_LOCALIZABLE("Add to Applications Menu"), QB_LOCALIZABLE("Do Not Add")};
    alert.style = QBAlert::Style::Informational;
    // Only the first button means consent; any other answer leaves the desktop files as they are.
    alert.beginSheetModalForWindow(nullptr, [answered](int answer) { answered(answer == QBAlert::firstButtonReturn); });
}

// Passing an empty function brings the alert back.
void AppMover::setOfferResponder(OfferResponder responder_)
{
    responder() = std::move(responder_);
}

// Stays false when the program was already registered, and is true whatever the user answered.
bool AppMover::offerWasMade()
{
    return offered;
}
