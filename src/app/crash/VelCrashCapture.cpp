/*
 * Records a fatal signal or an uncaught exception in a file of its own per process, and later
 * finds the files of processes that have ended. install() prepares what the handler will need: the
 * header text, the open and locked file, the alternate stack. onTerminate() writes its line and
 * aborts, which leads into onFault() through SIGABRT; onFault() writes the rest and raises the
 * signal again. The file-scope state is shared by these functions, with crashFd at -1 meaning that
 * nothing is written. finish() removes the file, so one left behind with content marks a crash.
 */
#include "app/crash/VelCrashCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int capturedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

int crashFd = -1;
char crashPath[4096];
// "Release: …\nBuild-ID: …\n", made at install so that the handler only writes it.
char header[1024];
size_t headerLength = 0;
char buildIdText[128];
// Set by the first fault; a second one, in another thread or inside the handler itself, skips the
// report and goes straight to the default action.
std::atomic<bool> writing{false};
std::terminate_handler previousTerminate = nullptr;
struct sigaction previousActions[NSIG];
bool installed = false;

// --- Async-signal-safe writing -----------------------------------------------------------------

void put(const char* text, size_t length)
{
    while (length > 0 && crashFd >= 0) {
        const ssize_t written = ::write(crashFd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= size_t(written);
    }
}

void put(const char* text)
{
    put(text, std::strlen(text));
}

// Digits come out lowest first and are turned round: 7 with two digits is collected as "7", "0"
// and written as "07". The 32 places are enough for 64 bits, which need at most 20 digits in base
// 10.
void putUnsigned(unsigned long long value, unsigned base = 10, int minDigits = 1)
{
    char digits[32];
    int count = 0;
    do {
        const unsigned digit = unsigned(value % base);
        digits[count++] = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value > 0 && count < 32);
    while (count < minDigits && count < 32)
        digits[count++] = '0';
    char out[32];
    for (int i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    put(out, size_t(count));
}

const char* signalName(int number)
{
    switch (number) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// The UTC time as "2026-12-27T08:31:23Z", from the days since 1970 (civil calendar arithmetic).
void putTime()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long seconds = now.tv_sec;
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds towards zero, so a clock before 1970 needs a correction: -1 second gives day
    // 0 and rest -1, which becomes day -1 and rest 86399.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The count now starts at 1 March of year 0, which puts the leap day at the end of a year.
    // 2000-02-29 is day 11016 since 1970 and becomes 730484.
    days += 719468;
    // Eras are 400 years of 146097 days; the example falls in era 4, on its last day, 146096.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    // The leap days passed so far are taken out before dividing by 365: (146096 - 100 + 4 - 1) /
    // 365 gives year 399, and below day 365 of that year.
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, where five months take 153 days: day 365 gives mp 11, day 29,
    // month 2, and as January and February belong to the next calendar year, 399 + 1600 + 1 =
    // 2000.
    const long long mp = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    putUnsigned((unsigned long long)year, 10, 4);
    put("-");
    putUnsigned((unsigned long long)month, 10, 2);
    put("-");
    putUnsigned((unsigned long long)day, 10, 2);
    put("T");
    putUnsigned((unsigned long long)(rest / 3600), 10, 2);
    put(":");
    putUnsigned((unsigned long long)(rest / 60 % 60), 10, 2);
    put(":");
    putUnsigned((unsigned long long)(rest % 60), 10, 2);
    put("Z\n");
}

void putStack()
{
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    put("Stack:\n");
    // This form writes straight to the descriptor; backtrace_symbols() would allocate, which a
    // handler must not do.
    if (crashFd >= 0)
        ::backtrace_symbols_fd(frames, count, crashFd);
}

void putThread()
{
    put("Thread: ");
    putUnsigned((unsigned long long)::syscall(SYS_gettid));
    char name[17] = {};
    if (::prctl(PR_GET_NAME, name, 0, 0, 0) == 0) {
        put(" ");
        put(name);
    }
    put("\n");
}

void onFault(int number, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    if (!writing.exchange(true)) {
        put("Signal: ");
        put(signalName(number));
        put(" (");
        putUnsigned((unsigned long long)number);
        put(")\nAddress: 0x");
        putUnsigned((unsigned long long)(uintptr_t)(info ? info->si_addr : nullptr), 16);
        put("\n");
        putThread();
        put(header, headerLength);
        put("Time: ");
        putTime();
        putStack();
        if (crashFd >= 0)
            ::fsync(crashFd);
    }
    // Again with the default action: the process ends by this signal, with a core dump where
    // the system makes one. The signal stays blocked until this handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(number, &fallback, nullptr);
    errno = savedErrno;
    ::raise(number);
}

QString demangledCurrentException()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return QString();
    int status = 0;
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && readable ? readable : type->name());
    std::free(readable);
    return name;
}

// Not a signal handler: it may allocate. It notes the exception and aborts, so that the abort's
// handler writes the signal and the stack of the throw.
[[noreturn]] void onTerminate()
{
    QByteArray text = "Terminate: ";
    const QString type = demangledCurrentException();
    if (type.isEmpty()) {
        text += "called without an exception";
    } else {
        text += "uncaught exception of type " + type.toUtf8();
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& exception) {
                text += ": " + QByteArray(exception.what());
            } catch (...) {
            }
        }
    }
    text += '\n';
    // Written before the abort, so this line stands ahead of the "Signal:" line in the file.
    put(text.constData(), size_t(text.size()));
    std::abort();
}

int noteCallback(struct dl_phdr_info* info, size_t, void* data)
{
    auto* out = static_cast<QByteArray*>(data);
    // The first object is the executable itself.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE)
            continue;
        const char* at = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
        const char* end = at + segment.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const char* name = at + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to four bytes, so a size of 18 takes up 20.
            const char* desc = name + ((note->n_namesz + 3) & ~3u);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
                desc + note->n_descsz <= end) {
                *out = QByteArray(desc, int(note->n_descsz)).toHex();
                return 1;
            }
            at = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    // Any value but 0 stops the iteration, so the libraries after the executable are not searched.
    return 1;
}

}  // namespace

QByteArray VelCrashCapture::buildID()
{
    QByteArray id;
    ::dl_iterate_phdr(noteCallback, &id);
    return id;
}

bool VelCrashCapture::install(const QString& folder, const QString& releaseName)
{
    if (installed)
        return crashFd >= 0;
    installed = true;
    // backtrace() loads its unwinder on first use, which must not happen inside a handler.
    void* warmUp[2];
    (void)::backtrace(warmUp, 2);

    const QByteArray id = buildID();
    std::snprintf(buildIdText, sizeof buildIdText, "%s", id.isEmpty() ? "none" : id.constData());
    char executable[1024] = {};
    // readlink() does not end the text with a null byte, so one byte is kept free for it.
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length > 0)
        executable[length] = 0;
    const int made = std::snprintf(header, sizeof header, "Release: %s\nBuild-ID: %s\nExecutable: %s\nPID: %lld\n",
                                   releaseName.toUtf8().constData(), buildIdText, executable,
                                   static_cast<long long>(::getpid()));
    // snprintf() answers the length it wanted: for 1100 characters only 1023 are in the buffer,
    // and the handler must not write more.
    headerLength = made > 0 ? std::min(size_t(made), sizeof header - 1) : 0;

    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        const QByteArray path = QFile::encodeName(
            QDir(folder).filePath(QStringLiteral("crash-%1.log").arg(static_cast<qint64>(::getpid()))));
        std::snprintf(crashPath, sizeof crashPath, "%s", path.constData());
        const int fd = ::open(crashPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The kernel drops the lock when the process ends, however it ends, which is how
        // crashFilesOfEndedProcesses() tells ended processes from running ones. O_CLOEXEC keeps
        // started programs from holding it on.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            crashFd = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }

    // The alternate stack lets a stack overflow on the main thread still be written down.
    static char alternateStack[256 * 1024];
    // An alternate stack belongs to the calling thread, so install() must run on the main thread.
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (const int number : capturedSignals)
        ::sigaction(number, &action, &previousActions[number]);
    previousTerminate = std::set_terminate(onTerminate);
    // Runs on exit() and on a return from main(), but not on abort(), so a crash keeps its file.
    std::atexit(finish);
    return crashFd >= 0;
}

QString VelCrashCapture::crashFilePath()
{
    return crashFd >= 0 ? QFile::decodeName(crashPath) : QString();
}

void VelCrashCapture::finish()
{
    // finish() may run twice, once by a direct call and again through atexit().
    if (crashFd < 0)
        return;
    ::unlink(crashPath);
    ::close(crashFd);
    crashFd = -1;
}

QList<VelCrashCapture::CrashFile> VelCrashCapture::crashFilesOfEndedProcesses(const QString& folder)
{
    QList<CrashFile> files;
    if (folder.isEmpty())
        return files;
    const QString own = QFileInfo(crashFilePath()).fileName();
    const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("crash-*.log")}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == own)
            continue;
        bool isNumber = false;
        // "crash-1234.log" has 14 characters: 6 before the number and 4 after it leave 14 - 10 =
        // 4.
        const qint64 pid = entry.fileName().mid(6, entry.fileName().size() - 10).toLongLong(&isNumber);
        if (!isNumber)
            continue;
        const QByteArray path = QFile::encodeName(entry.absoluteFilePath());
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A running process holds its file's lock.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            continue;
        }
        // An empty file means that its process ended without a fault report and without finish(),
        // for example when killed.
        if (info.st_size == 0) {
            ::unlink(path.constData());
            ::close(fd);
            continue;
        }
        CrashFile file;
        file.path = entry.absoluteFilePath();
        file.pid = pid;
        file.time = entry.lastModified();
        constexpr qint64 textCap = 1024 * 1024;
        QFile reader;
        // QFile must not close the descriptor: it holds the lock and is closed below.
        if (reader.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            file.text = reader.read(std::min<qint64>(info.st_size, textCap));
        ::close(fd);
        files.append(file);
    }
    return files;
}

QString VelCrashCapture::setAside(const CrashFile& file)
{
    const QFileInfo info(file.path);
    const QDir folder = info.dir();
    // The reporter's finished callback passes pid 0 and no time; both are then taken from the
    // file's name and its last change.
    qint64 pid = file.pid;
    if (pid <= 0 && info.fileName().startsWith(QStringLiteral("crash-")))
        pid = info.fileName().mid(6, info.fileName().size() - 10).toLongLong();
    const QDateTime when = file.time.isValid() ? file.time : info.lastModified();
    // UTC with fixed widths makes the order of names the order of times, on which the removal
    // below relies.
    const QString time = (when.isValid() ? when : QDateTime::currentDateTime()).toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString target = folder.filePath(QStringLiteral("crashed-%1-%2.log").arg(time).arg(pid));
    if (::rename(QFile::encodeName(file.path).constData(), QFile::encodeName(target).constData()) != 0)
        return QString();
    QStringList crashed = folder.entryList({QStringLiteral("crashed-*.log")}, QDir::Files, QDir::Name);
    // The names sort by time; the oldest go.
    while (crashed.size() > keptCrashedFiles)
        QFile::remove(folder.filePath(crashed.takeFirst()));
    return target;
}
