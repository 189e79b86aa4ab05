#pragma once

// The application's logger: every log entry of the system ends here, as one line in the current
// log file and as one call to each registered VelLogHandler.
//
// RULE FOR CALLERS: entries at the levels Error, Warning and Info leave the machine as
// crash-reporter breadcrumbs and events. They must never carry document content (recognised
// text, file contents), IBANs or amounts. Such values may go to Debug or Verbose only.
//
// Log files: the folder holds "current.log" for the window program's run and "previous.log" for
// the run before. Only the logger that takes the folder's lock ("current.lock", becomeOwner())
// rotates: the last run's file becomes the previous one and any older one is gone; it holds the
// lock for its whole life. Every other logger (the command line, a second start that hands over,
// `vanteo remind`) appends to current.log and never renames, one write a line. One line per entry:
//   2025-06-01T12:00:00.123+02:00 WARNING Files.cpp:42 bool qbRemoveFolder(const QString&) | [context] message
// Line breaks, backslashes and other control characters of the context and message are escaped
// ("\n", "\\", "\r", "\x1b"), so a multi-line message stays one line. Entries of warning level
// and above (the echo level) are also printed to standard error unless that is turned off; the
// command line turns it off, so that a terminal shows only the commands' own messages.
//
// Logging never throws and never fails towards the caller; a log file that cannot be written
// is skipped. All members may be called from any thread.

#include "platform/foundation/VelLogHandler.h"

#include <QString>

#include <exception>
#include <memory>
#include <vector>

class VelLog {
public:
    // A logger writing into `folder` (created when missing); with an empty folder it writes no
    // file and only informs its handlers and standard error.
    explicit VelLog(const QString& folder);
    ~VelLog();
    VelLog(const VelLog&) = delete;
    VelLog& operator=(const VelLog&) = delete;

    // The logger the system uses. Unless one was set, a logger for the default log folder
    // (qbPrivateLogFolder) is made on first use.
    static std::shared_ptr<VelLog> sharedObject();
    // Replaces the shared logger (the application at start-up, tests); null makes the default
    // one again on next use.
    static void setSharedObject(std::shared_ptr<VelLog> log);

    // Info and above in release builds, everything in debug builds.
    static VelLogLevel defaultMinimumLevel();

    // Writes one entry when the level passes the filter. `format` is the text the message was
    // filled from, handed to the handlers beside it (null for a finished text).
    void logLevel(VelLogLevel level, const char* file, const char* function, unsigned line,
                  const QString& context, const QString& message, const QString& format = QString()) noexcept;
    // Logs a caught exception at the error level; the caller goes on.
    void logFatal(const std::exception& exception, const char* file, const char* function, unsigned line,
                  const QString& context) noexcept;
    void logFatal(const QString& what, const char* file, const char* function, unsigned line,
                  const QString& context) noexcept;

    // Entries of this level and the more severe ones are written; the others are dropped.
    VelLogLevel minimumLevel() const;
    void setMinimumLevel(VelLogLevel level);
    bool isLogging(VelLogLevel level) const;

    bool echoesToStandardError() const;
    void setEchoToStandardError(bool echo);
    // While echoing, entries of this level and the more severe ones go to standard error too
    // (Warning unless set); entries the level filter drops are never echoed.
    VelLogLevel echoLevel() const;
    void setEchoLevel(VelLogLevel level);

    // Qt's own messages (qWarning and the like, from Qt and its plug-ins) become entries of the
    // shared logger, context "Qt" and their category, instead of lines on standard error.
    // Messages of the "js" category (a rendered page's console) are debug entries, as they can
    // carry the page's text. Installing twice is harmless.
    static void routeQtMessages();

    void addLogHandler(std::shared_ptr<VelLogHandler> handler);
    void removeLogHandler(const std::shared_ptr<VelLogHandler>& handler);
    std::vector<std::shared_ptr<VelLogHandler>> logHandlers() const;

    // Takes the folder's lock without waiting and, when it is taken, makes the last run's
    // current.log the previous one and starts a new one; the lock is held until the logger goes.
    // False (and nothing renamed) while another process holds it, or for a logger without files.
    bool becomeOwner();
    bool isOwner() const;

    // The folder of the log files (empty for a logger without files).
    QString getLogFolder() const;
    // The file this run writes to; empty for a logger without files.
    QString pathOfCurrentLogFile() const;
    // The file of the previous run; it need not exist.
    QString pathOfPreviousLogFile() const;

private:
    struct Members;
    std::unique_ptr<Members> m;
};
