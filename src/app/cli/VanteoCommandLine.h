#pragma once

#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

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
        QString error;
    };
    static Parsed parse(const QStringList& arguments);

    // A day ("2025-03-31") or an ISO-8601 date and time; a day as the upper bound is its end.
    static std::optional<QDateTime> parseBound(const QString& text, bool upper);
};
