#pragma once

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class QIODevice;

// Where a run of the command line reads and writes.
struct CommandLineIO {
    QIODevice& out;
    QIODevice& err;
    // The progress bar is drawn only on a terminal.
    bool errIsTerminal = false;
    // The standard input, for the items given as "-".
    std::function<QByteArray()> readStandardInput;
};

// The program's command line: `vanteo import …` and `vanteo export …` on a library folder
// (--library) or the default library (the one opened last), headless. A run opens the library
// through the shared library controller, starts what the window would, runs the command in the
// main event loop and closes the library again, which drains its imports and its sync writing.
//
// On a terminal a run prints only its own messages (progress, the summary, errors in the user's
// words); the log's lines go to the log file, and to the standard error with --verbose.
//
// Exit codes: 0 done; 1 the command failed or an item could not be imported; 2 the command line
// itself is wrong.
class VanteoCommandLine {
public:
    VanteoCommandLine() = delete;

    static constexpr int exitOk = 0;
    static constexpr int exitFailed = 1;
    static constexpr int exitUsage = 2;

    // The arguments include the program name first, as the application gives them. The log is
    // routed as routeLog() says, for the rest of the process.
    static int run(const QStringList& arguments, CommandLineIO& io);

    // From now on the shared log's lines (and Qt's own messages) go to the log file only, or with
    // `verbose` to the standard error as well. The program calls it before anything can log.
    static void routeLog(bool verbose);

    static QString helpText();
    static QString exportHelpText();
    static QString importHelpText();

    // The parsed command: its name, the library option, the command's arguments keyed as a script
    // gives them, and a usage error or a request for help.
    struct Parsed {
        QString command;
        QString library;
        Value::Dictionary arguments;
        bool help = false;
        bool version = false;
        // --verbose: the log's lines go to the standard error as well as to the log file.
        bool verbose = false;
        // The texts of --from and --to as given.
        QString fromText;
        QString toText;
        QString error;
    };
    static Parsed parse(const QStringList& arguments);

    // A day ("2025-03-31") or an ISO-8601 date and time; a day as the upper bound is its end.
    static std::optional<QDateTime> parseBound(const QString& text, bool upper);

    // The running program's side of a hand-over. While the running program has the library open,
    // `export` and `import` hand their work to it instead of refusing; the program installs this
    // (it speaks the session bus). Without it the lock's refusal stands.
    struct HandOver {
        // Whether the program that serves the scripting commands runs as process `pid`.
        std::function<bool(qint64 pid)> servedBy;
        // The export of the library with the arguments (the bus's keys), written through the
        // descriptor; the answer, or the error's text.
        std::function<Result<QString>(const QVariantMap& arguments, int descriptor)> exportTo;
        // The command's items (absolute paths, URLs, or the standard input's text) and type as one
        // import of the library; the answer, or the error's text.
        std::function<Result<QString>(const QString& library, const QStringList& items, const QString& type)> importItems;
    };
    static void setHandOver(HandOver handOver);

    // The process that holds the lock of the library folder's local storage on this machine, or
    // 0 while none holds it.
    static qint64 lockHolder(const QString& folder);

    // The export's arguments in the bus's keys, for the same export by the running program.
    static QVariantMap busArguments(const Parsed& parsed, const QString& library);
};
