/*
 * Runs the helper from its command line to its exit status, without a window. Arguments are parsed
 * into options, the items become attachments, ShareSend packs them into a folder, and the
 * hand-over passes that folder to the program. Errors go to standard error as translated text,
 * while the course of the run goes to a log file. The log and the translations are process-wide,
 * so they should be set up before the steps that use them. Once packed, the package belongs to the
 * program if the hand-over works and is deleted here if it fails.
 */
#include "share/ShareHelper.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogger.h"
#include "share/ShareHandOver.h"

#include "VanteoResources.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Appends every entry to one file, opening it for each entry so that nothing is held open.
class AppendingLog : public VelLogHandler {
public:
    // Just keeps the path; the file is made by the first entry.
    explicit AppendingLog(QString path) : m_path(std::move(path)) {}

    void logLevel(VelLogLevel level, const char* file, const char* function, unsigned line, const QString& context,
                  const QString& message) override
    {
        Q_UNUSED(function);
        const char* name = level == VelLogLevel::Error     ? "ERROR"
                           : level == VelLogLevel::Warning ? "WARNING"
                           : level == VelLogLevel::Info    ? "INFO"
                           : level == VelLogLevel::Debug   ? "DEBUG"
                                                           : "VERBOSE";
        QString text = message;
        // Keeps each entry on one line. Backslashes are doubled first, so a real line break (\n)
        // can be told from a backslash and an n in the message (\\n).
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        // The context and the message go in together in the last call, so a marker such as %1
        // inside either of them stays as it is. The process id tells apart helpers that run at the
        // same time.
        const QString entry = QStringLiteral("%1 %2 %3:%4 share[%5] | %6%7\n")
                                  .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), QLatin1String(name),
                                       QFileInfo(QString::fromUtf8(file)).fileName())
                                  .arg(line)
                                  .arg(::getpid())
                                  .arg(context.isEmpty() ? QString() : QLatin1Char('[') + context + QStringLiteral("] "),
                                       text);
        const QByteArray bytes = entry.toUtf8();
        // The lock orders the threads of this process, and O_APPEND puts the writes of other
        // processes at the end of the file instead of over earlier entries. The mode 0600 counts
        // only when the file is created.
        QMutexLocker lock(&m_mutex);
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        writeAllToDescriptor(fd, bytes.constData(), bytes.size());
        ::close(fd);
    }

private:
    QString m_path;
    QMutex m_mutex;
};

}  // namespace

ShareOptions ShareHelper::parse(const QStringList& arguments)
{
    ShareOptions options;
    bool onlyItems = false;
    // Starts at 1 because the first argument is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (onlyItems) {
            options.items.append(argument);
        } else if (argument == QStringLiteral("--")) {
            // From here on everything is an item, so a file named "--post" can be sent as "--
            // --post".
            onlyItems = true;
        } else if (argument == QStringLiteral("--post")) {
            options.post = true;
        } else if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
            options.help = true;
        } else if (argument == QStringLiteral("--note")) {
            if (i + 1 >= arguments.size()) {
                options.error = lc(QStringLiteral("--note needs a text."));
                return options;
            }
            // Takes the next argument whatever it looks like and skips it in the loop: in "--note
            // --post a.txt" the note is "--post".
            options.note = arguments.at(++i);
            options.hasNote = true;
        } else if (argument.startsWith(QStringLiteral("--note="))) {
            // The prefix has 7 characters. "--note=" gives an empty note with hasNote set, which
            // post() keeps instead of using the default note.
            options.note = argument.mid(7);
            // A lone "-" is not an option because of the size test below; it ends up as an item.
            options.hasNote = true;
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            options.error = lc(QStringLiteral("Unknown option %1.")).arg(argument);
            return options;
        } else {
            options.items.append(argument);
        }
    }
    // Asking for help needs no items.
    if (!options.help && options.items.isEmpty())
        options.error = lc(QStringLiteral("Nothing to send: name the files or links."));
    return options;
}

QString ShareHelper::usage()
{
    return lc(QStringLiteral("Usage: vanteo-share [--note TEXT] [--post] ITEM…\n"
                             "Sends files and links to Vanteo with a note. --post sends them without the dialog."));
}

void ShareHelper::installLog()
{
    auto log = std::make_shared<VelLog>(QString());
    log->setEchoToStandardError(false);
    const QString folder = qbPrivateLogFolder();
    // Without a log folder the log is still installed, just without this handler.
    if (!folder.isEmpty())
        log->addLogHandler(std::make_shared<AppendingLog>(folder + QStringLiteral("/share.log")));
    VelLog::setSharedObject(log);
}

void ShareHelper::loadTranslations()
{
    // Comes first, since the tables are read from a resource path.
    vanteoInitResources();
    const Result<void> loaded = Localization::shared()->loadTables(QStringLiteral(":/translations"));
    // Not fatal: the run goes on after the warning.
    if (!loaded)
        logWarn(QStringLiteral("The translation tables could not be read: %1"), loaded.error().message);
}

int ShareHelper::handOver(const ShareOutcome& outcome, const std::function<void(const QString&)>& report)
{
    return handOver(outcome, report, QDBusConnection::sessionBus());
}

int ShareHelper::handOver(const ShareOutcome& outcome, const std::function<void(const QString&)>& report,
                          const QDBusConnection& connection)
{
    QString detail;
    const ShareHandOver::Result result = ShareHandOver::open(outcome.packagePath, connection, &detail);
    logInfo(QStringLiteral("Hand-over: %1"), detail);
    // On the other results the package must stay, even after a timeout, because the program may
    // not have read it yet.
    if (result == ShareHandOver::Result::failed) {
        qbRemoveFolder(outcome.packagePath);
        if (report)
            report(lc(QStringLiteral("Vanteo could not be started")));
        return exitFailed;
    }
    logInfo(QStringLiteral("SHARED Complete. Expired = NO"));
    return exitOk;
}

int ShareHelper::post(const ShareOptions& options, const QString& workingDirectory)
{
    const auto toStandardError = [](const QString& text) {
        std::fprintf(stderr, "vanteo-share: %s\n", text.toLocal8Bit().constData());
    };
    const QList<ShareAttachment> attachments = ShareSend::attachmentsFor(options.items, workingDirectory);
    const ShareOutcome outcome =
        ShareSend::sendToBillvane(attachments, options.hasNote ? options.note : ShareSend::defaultNote);
    if (!outcome.ok()) {
        toStandardError(outcome.error);
        return exitFailed;
    }
    // Items that could not be copied are reported but do not stop the hand-over, and the exit
    // status then comes from the hand-over alone.
    for (const QString& failure : outcome.failures)
        toStandardError(lc(QStringLiteral("Not copied: %1")).arg(failure));
    return handOver(outcome, toStandardError);
}
