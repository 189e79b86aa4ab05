/*
 * Turns a failed check into a warning entry of the shared logger and lets the caller go on.
 * velAssert() and velAssertMain() make the test; on failure report() builds the text, with
 * callStackSymbols() walking the stack and readableFrame() tidying its frames. The depth of these
 * calls matters, as that many frames are left out of the stack.
 */
#include "platform/foundation/VelAssert.h"

#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelQueue.h"

#include <QString>
#include <QStringList>

#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>

namespace {

// "binary(mangled+0x1a) [0x55...]" → "binary(readable+0x1a) [0x55...]", binary without folders.
QString readableFrame(const char* symbol)
{
    QString frame = QString::fromUtf8(symbol);
    // The search runs backwards from the bracket, so a slash behind it does not count; without a
    // bracket it covers the whole text.
    const qsizetype slash = frame.lastIndexOf(QLatin1Char('/'), frame.indexOf(QLatin1Char('(')));
    if (slash >= 0)
        frame.remove(0, slash + 1);
    const qsizetype open = frame.indexOf(QLatin1Char('('));
    const qsizetype plus = frame.indexOf(QLatin1Char('+'), open);
    // A frame without a symbol, such as "binary(+0x1a)", has the plus right behind the bracket and
    // stays as it is.
    if (open < 0 || plus <= open + 1)
        return frame;
    const QByteArray mangled = frame.mid(open + 1, plus - open - 1).toUtf8();
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
    // A plain C name does not demangle and keeps its raw form.
    if (status == 0 && readable)
        frame.replace(open + 1, plus - open - 1, QString::fromUtf8(readable));
    std::free(readable);
    return frame;
}

// The symbols of the current thread's call stack, starting at the caller of the reporting
// function, one frame per line.
[[gnu::noinline]] QString callStackSymbols()
{
    constexpr int maximumFrames = 64;
    // The number fits only while each of these stays a real call, hence gnu::noinline on them. A
    // new function in between must raise it.
    constexpr int ownFrames = 3;  // this function, report() and velAssert()/velAssertMain()
    void* addresses[maximumFrames];
    const int count = ::backtrace(addresses, maximumFrames);
    char** symbols = ::backtrace_symbols(addresses, count);
    if (!symbols)
        return QStringLiteral("(unavailable)");
    QStringList frames;
    for (int i = ownFrames; i < count; ++i)
        frames.append(QStringLiteral("%1  %2").arg(i - ownFrames).arg(readableFrame(symbols[i])));
    // backtrace_symbols() returns the array and its texts as one block, so this frees both.
    std::free(symbols);
    return QStringLiteral("(\n\t\t") + frames.join(QStringLiteral("\n\t\t")) + QStringLiteral("\n\t)");
}

QString lastPathComponent(const char* file)
{
    const QString path = QString::fromUtf8(file);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

[[gnu::noinline]] void report(const char* text, const char* expression, const std::source_location& location)
{
    try {
        const QString message = QString::fromUtf8(text) + QStringLiteral("\n\n\tExpr:  ")
                                + QString::fromUtf8(expression) + QStringLiteral("\n\tFile:  <")
                                + lastPathComponent(location.file_name()) + QLatin1Char(':')
                                + QString::number(location.line()) + QStringLiteral(">\n\tFunc:  ")
                                + QString::fromUtf8(location.function_name()) + QStringLiteral("\n\tStack: ")
                                + callStackSymbols();
        // The logger escapes the line breaks of the message, so the whole report is one line in
        // the log file.
        VelLog::sharedObject()->logLevel(VelLogLevel::Warning, location.file_name(), location.function_name(),
                                         location.line(), QString(), message);
    } catch (...) {
        // A report must never become a failure of its own.
    }
}

}  // namespace

[[gnu::noinline]] bool velAssert(bool condition, const char* expression, std::source_location location)
{
    if (!condition)
        report("An important assertion did fail. Please send this error.", expression, location);
    return condition;
}

[[gnu::noinline]] bool velAssertMain(std::source_location location)
{
    const bool onMain = VelQueue::isMain();
    if (!onMain)
        report("Code running outside of main thread.", "!!([VelQueue isMain])", location);
    return onMain;
}
