/*
 * Writes each entry that passes the level filter as one escaped line to current.log, echoes the
 * severe ones to standard error and then calls the handlers. logLevel() is the common path:
 * logFatal() and the Qt message handler end there too. The mutex in Members guards the descriptors
 * and the handler list, while the levels and the echo switch are atomics read without it.
 * becomeOwner() swaps the log file under that mutex, so an entry lands in the old file or the new
 * one, never on a closed descriptor. The shared logger has a separate mutex.
 */
#include "platform/foundation/VelLog.h"

#include "platform/foundation/Files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cxxabi.h>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace {

const char* levelName(VelLogLevel level)
{
    switch (level) {
    case VelLogLevel::Error:
        return "ERROR";
    case VelLogLevel::Warning:
        return "WARNING";
    case VelLogLevel::Info:
        return "INFO";
    case VelLogLevel::Debug:
        return "DEBUG";
    case VelLogLevel::Verbose:
        return "VERBOSE";
    }
    // Reached for a number outside the enumeration, which a cast can produce.
    return "LEVEL";
}

// Keeps an entry on one line: control characters and the line separators become escapes.
QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        // The backslash is doubled so that a typed "\n" in a message (written "\\n") can be told
        // from a real line break (written "\n").
        case u'\\':
            out += QLatin1String("\\\\");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += c;
            continue;
        case u'\u2028':
        case u'\u2029':
        case u'\u0085':
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
            continue;
        }
        if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString lastPathComponent(const char* file)
{
    // Qt messages may come without a file, so null counts as an empty name.
    const QString path = QString::fromUtf8(file ? file : "");
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The local offset from UTC in seconds, looked up at most once a minute: asking the time zone for
// every line costs more than the rest of the line.
int currentUtcOffset()
{
    static std::atomic<std::int64_t> minute{-1};
    static std::atomic<int> offset{0};
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch() / 60000;
    // The offset is stored before the minute, with release and acquire on the minute: a thread
    // that sees the new minute also sees its offset. Two threads may both look it up, which costs
    // time but gives the same result. A clock change shows from the next minute on.
    if (minute.load(std::memory_order_acquire) != now) {
        offset.store(QDateTime::currentDateTime().offsetFromUtc(), std::memory_order_relaxed);
        minute.store(now, std::memory_order_release);
    }
    return offset.load(std::memory_order_relaxed);
}

// The line's time in ISO 8601 with milliseconds and the local offset. The text of a second is
// made once on each thread and its milliseconds written in, as making it costs more than the
// rest of the line.
QString timestampText(std::int64_t msecs)
{
    struct Second {
        std::int64_t second = std::numeric_limits<std::int64_t>::min();
        int offset = 0;
        QString text;
        qsizetype millisAt = -1;
    };
    thread_local Second kept;
    // Rounds down for times before 1970 as well: -1 ms gives second -1, and the milliseconds below
    // become -1 + 1000 = 999.
    const std::int64_t second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    const int offset = currentUtcOffset();
    if (kept.second != second || kept.offset != offset) {
        kept.text = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::OffsetFromUTC, offset).toString(Qt::ISODateWithMs);
        kept.second = second;
        kept.offset = offset;
        const qsizetype point = kept.text.indexOf(QLatin1Char('.'), kept.text.indexOf(QLatin1Char('T')));
        // For "2025-06-01T12:00:00.000+02:00" the point is at 19 and the digits start at 20.
        // Without three digits behind a point, -1 sends each line of this second through the full
        // formatting below.
        kept.millisAt = point >= 0 && point + 3 < kept.text.size() ? point + 1 : -1;
    }
    QString text = kept.text;
    if (kept.millisAt >= 0) {
        const int millis = static_cast<int>(msecs - second * 1000);
        // Writing to the copy detaches it, so the kept text is unchanged. 123 ms gives the digits
        // 1, 2 and 3.
        text[kept.millisAt] = QLatin1Char(char('0' + millis / 100));
        text[kept.millisAt + 1] = QLatin1Char(char('0' + millis / 10 % 10));
        text[kept.millisAt + 2] = QLatin1Char(char('0' + millis % 10));
    } else {
        text = QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offset).toString(Qt::ISODateWithMs);
    }
    return text;
}

QString formatLine(VelLogLevel level, const char* file, const char* function, unsigned line,
                   const QString& context, const QString& message)
{
    // The time is taken before logLevel() locks the file, so lines of two threads can stand
    // slightly out of time order.
    QString text = timestampText(QDateTime::currentMSecsSinceEpoch());
    text += QLatin1Char(' ') + QLatin1String(levelName(level)) + QLatin1Char(' ') + lastPathComponent(file)
            + QLatin1Char(':') + QString::number(line) + QLatin1Char(' ')
            + QString::fromUtf8(function ? function : "") + QLatin1String(" | ");
    // Tests for null, not for empty: an empty context is printed as "[] ".
    if (!context.isNull())
        text += QLatin1Char('[') + escaped(context) + QLatin1String("] ");
    text += escaped(message);
    return text;
}


QString demangled(const char* name)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString result = QString::fromUtf8(status == 0 && readable ? readable : name);
    std::free(readable);
    return result;
}

// Set while this thread runs the handlers, so that what they log does not come back to them.
thread_local bool insideHandlers = false;

struct SharedLog {
    std::mutex mutex;
    std::shared_ptr<VelLog> log;
};

// The static is made on first use, so code that logs during static initialisation finds it ready.
SharedLog& sharedLog()
{
    static SharedLog shared;
    return shared;
}

}  // namespace

struct VelLog::Members {
    QString folder;
    QString currentPath;
    QString previousPath;
    // -1 means no open file; entries then still go to standard error and the handlers.
    int fd = -1;
    // Holding this descriptor is what ownership means: isOwner() tests nothing else.
    int lockFd = -1;
    std::atomic<int> minimumLevel{static_cast<int>(VelLog::defaultMinimumLevel())};
    std::atomic<bool> echo{true};
    std::atomic<int> echoLevel{static_cast<int>(VelLogLevel::Warning)};
    mutable std::mutex mutex;  // the file descriptor's writes and the handler list
    std::vector<std::shared_ptr<VelLogHandler>> handlers;
};

VelLog::VelLog(const QString& folder) : m(std::make_unique<Members>())
{
    if (folder.isEmpty())
        return;
    m->folder = QDir::cleanPath(QDir(folder).absolutePath());
    m->currentPath = m->folder + QStringLiteral("/current.log");
    m->previousPath = m->folder + QStringLiteral("/previous.log");
    if (!QFileInfo(m->folder).isDir()) {
        // Only a folder made here gets the private mode; an existing one keeps its permissions.
        if (!QDir().mkpath(m->folder))
            return;
        ::chmod(QFile::encodeName(m->folder).constData(), 0700);  // logs are private
    }
    // O_APPEND puts each write at the end of the file as it is then, so several processes can
    // share it without overwriting one another.
    m->fd = ::open(QFile::encodeName(m->currentPath).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

VelLog::~VelLog()
{
    if (m->fd >= 0)
        ::close(m->fd);
    // Closing the descriptor releases the lock; the lock file itself stays in the folder.
    if (m->lockFd >= 0)
        ::close(m->lockFd);
}

bool VelLog::becomeOwner()
{
    std::lock_guard lock(m->mutex);
    // A second call must not rotate again, or this run's own log would become the previous one.
    if (m->lockFd >= 0)
        return true;
    if (m->folder.isEmpty())
        return false;
    const QByteArray lockPath = QFile::encodeName(m->folder + QStringLiteral("/current.lock"));
    // Close-on-exec matters here: a flock belongs to the open file, so a started program that
    // inherited it would keep the lock after this logger is gone.
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m->lockFd = fd;
    // The last run's file becomes the previous one, replacing the one before it.
    const QByteArray current = QFile::encodeName(m->currentPath);
    struct stat info {};
    // An empty file is not rotated, as it would replace a useful previous.log with nothing. The
    // constructor has already created current.log, so an empty one is normal on a first run.
    if (::stat(current.constData(), &info) == 0 && info.st_size > 0) {
        ::rename(current.constData(), QFile::encodeName(m->previousPath).constData());
        // The old descriptor follows the renamed file, so without reopening, this run's lines
        // would go to previous.log.
        if (m->fd >= 0)
            ::close(m->fd);
        m->fd = ::open(current.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    return true;
}

bool VelLog::isOwner() const
{
    std::lock_guard lock(m->mutex);
    return m->lockFd >= 0;
}

std::shared_ptr<VelLog> VelLog::sharedObject()
{
    SharedLog& shared = sharedLog();
    // The lock is held while the default logger is made, so that two threads cannot make two. It
    // is not recursive: nothing called in that step may log through sharedObject().
    std::lock_guard lock(shared.mutex);
    if (!shared.log)
        shared.log = std::make_shared<VelLog>(qbPrivateLogFolder());
    return shared.log;
}

void VelLog::setSharedObject(std::shared_ptr<VelLog> log)
{
    SharedLog& shared = sharedLog();
    std::lock_guard lock(shared.mutex);
    shared.log = std::move(log);
}

VelLogLevel VelLog::defaultMinimumLevel()
{
#ifdef NDEBUG
    return VelLogLevel::Info;
#else
    return VelLogLevel::Verbose;
#endif
}

void VelLog::logLevel(VelLogLevel level, const char* file, const char* function, unsigned line,
                      const QString& context, const QString& message, const QString& format) noexcept
{
    bool runningHandlers = false;
    try {
        // The filter comes first, so a dropped entry costs no formatting.
        if (!isLogging(level))
            return;
        const QByteArray entry = formatLine(level, file, function, line, context, message).toUtf8() + '\n';
        std::vector<std::shared_ptr<VelLogHandler>> handlers;
        {
            std::lock_guard lock(m->mutex);
            if (m->fd >= 0)
                (void)writeAllToDescriptor(m->fd, entry.constData(), entry.size());
            // The handlers are copied under the lock and called after it, so a handler may itself
            // log or change the list. The copy also keeps a handler alive that another thread
            // removes meanwhile; it may still get this entry. In a nested call the copy stays
            // empty.
            if (!insideHandlers)
                handlers = m->handlers;
        }
        // With the echo level at Warning (2), Error (1) and Warning pass and Info (4) does not.
        if (m->echo.load() && static_cast<int>(level) <= m->echoLevel.load())
            (void)writeAllToDescriptor(STDERR_FILENO, entry.constData(), entry.size());
        if (handlers.empty())
            return;
        insideHandlers = runningHandlers = true;
        for (const auto& handler : handlers) {
            try {
                handler->logLevel(level, file, function, line, context, message, format);
            } catch (...) {
                // A failing handler must not keep the entry from the others or reach the caller.
            }
        }
        insideHandlers = false;
    } catch (...) {
        // Only the call that set the flag clears it. A nested call that fails must leave it set
        // for the outer one.
        if (runningHandlers)
            insideHandlers = false;
    }
}

void VelLog::logFatal(const std::exception& exception, const char* file, const char* function, unsigned line,
                      const QString& context) noexcept
{
    try {
        // typeid on the reference gives the thrown type, so a std::runtime_error is named as such
        // and not as std::exception. Building the text can throw, hence the try block in a
        // noexcept function.
        const QString what = QStringLiteral("%1: %2").arg(demangled(typeid(exception).name()),
                                                          QString::fromUtf8(exception.what()));
        logFatal(what, file, function, line, context);
    } catch (...) {
    }
}

void VelLog::logFatal(const QString& what, const char* file, const char* function, unsigned line,
                      const QString& context) noexcept
{
    try {
        logLevel(VelLogLevel::Error, file, function, line, context, QStringLiteral("Caught exception %1").arg(what));
    } catch (...) {
    }
}

VelLogLevel VelLog::minimumLevel() const
{
    return static_cast<VelLogLevel>(m->minimumLevel.load());
}

void VelLog::setMinimumLevel(VelLogLevel level)
{
    m->minimumLevel.store(static_cast<int>(level));
}

bool VelLog::isLogging(VelLogLevel level) const
{
    // Lower numbers are more severe: with the minimum at Info (4), levels 1, 2 and 4 pass, while
    // 16 and 32 are dropped.
    return static_cast<int>(level) <= m->minimumLevel.load();
}

bool VelLog::echoesToStandardError() const
{
    return m->echo.load();
}

void VelLog::setEchoToStandardError(bool echo)
{
    m->echo.store(echo);
}

VelLogLevel VelLog::echoLevel() const
{
    return static_cast<VelLogLevel>(m->echoLevel.load());
}

void VelLog::setEchoLevel(VelLogLevel level)
{
    m->echoLevel.store(static_cast<int>(level));
}

namespace {

QtMessageHandler previousQtHandler = nullptr;

void qtMessageToLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        // Qt stops the program after a fatal message: its own handler shows it as Qt would.
        VelLog::sharedObject()->logLevel(VelLogLevel::Error, context.file, context.function,
                                         static_cast<unsigned>(std::max(context.line, 0)), QStringLiteral("Qt"), message);
        if (previousQtHandler)
            previousQtHandler(type, context, message);
        return;
    }
    const QLatin1String category(context.category ? context.category : "");
    VelLogLevel level = VelLogLevel::Debug;
    switch (type) {
    case QtDebugMsg:
        level = VelLogLevel::Debug;
        break;
    case QtInfoMsg:
        level = VelLogLevel::Info;
        break;
    case QtWarningMsg:
        level = VelLogLevel::Warning;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        level = VelLogLevel::Error;
        break;
    }
    // Comes after the switch to override it, so even a critical message of a page's console is a
    // debug entry.
    if (category == QLatin1String("js"))
        level = VelLogLevel::Debug;
    const QString where = category.isEmpty() || category == QLatin1String("default")
        ? QStringLiteral("Qt")
        : QStringLiteral("Qt ") + category;
    VelLog::sharedObject()->logLevel(level, context.file, context.function,
                                     static_cast<unsigned>(std::max(context.line, 0)), where, message);
}

}  // namespace

void VelLog::routeQtMessages()
{
    static std::once_flag once;
    // A second installation would return qtMessageToLog as the previous handler, and a fatal
    // message would then call itself without end.
    std::call_once(once, [] { previousQtHandler = qInstallMessageHandler(qtMessageToLog); });
}

void VelLog::addLogHandler(std::shared_ptr<VelLogHandler> handler)
{
    // logLevel() calls its handlers without a null check, so null is kept out here.
    if (!handler)
        return;
    std::lock_guard lock(m->mutex);
    m->handlers.push_back(std::move(handler));
}

void VelLog::removeLogHandler(const std::shared_ptr<VelLogHandler>& handler)
{
    std::lock_guard lock(m->mutex);
    // Compares pointers and removes each occurrence, so a handler added twice is gone after one
    // call; an unknown one changes nothing.
    std::erase(m->handlers, handler);
}

std::vector<std::shared_ptr<VelLogHandler>> VelLog::logHandlers() const
{
    std::lock_guard lock(m->mutex);
    return m->handlers;
}

QString VelLog::getLogFolder() const
{
    // The folder and paths are set in the constructor and not changed later, so they are read
    // without the lock.
    return m->folder;
}

QString VelLog::pathOfCurrentLogFile() const
{
    return m->currentPath;
}

QString VelLog::pathOfPreviousLogFile() const
{
    return m->previousPath;
}
