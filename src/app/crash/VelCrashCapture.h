#pragma once

// The crash capture every process of the program installs first thing: handlers for SIGSEGV,
// SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack, and a terminate handler for an
// exception nobody catches. Each process keeps "crash-<pid>.log" open in the log folder, locked
// for its life, and removes it at a clean exit. A fault writes into it, with async-signal-safe
// calls only: the signal's name, the fault address, the thread, the release, the executable's GNU
// build id (to symbolise with the matching build), the time and the stack; then the signal is
// raised again with the default action, so the exit status and the system's core dump stay as
// they would be without us.
//
// Engines installed later (the web engine, the script engine) put their own handlers in front
// and pass on the faults that are not theirs, which then end here.
//
// At the next start with a window, crash files of processes that are gone (their lock can be
// taken, so a reused pid cannot fool it) are read; once offered they are renamed
// "crashed-<time>-<pid>.log", stay among the logs, and the five newest are kept.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class VelCrashCapture {
public:
    VelCrashCapture() = delete;

    // Installs the handlers and opens this process's crash file in `folder`. Once per process;
    // false when the file cannot be made (the handlers then write nothing).
    static bool install(const QString& folder, const QString& releaseName);
    // This process's crash file (empty before install).
    static QString crashFilePath();
    // Closes and removes the crash file: the clean exit (also run by exit()).
    static void finish();
    // The executable's GNU build id in hexadecimal, empty when it has none.
    static QByteArray buildID();

    struct CrashFile {
        QString path;
        qint64 pid = 0;
        QByteArray text;
        QDateTime time;  // when the process crashed (the file's last change)
    };
    // Crash files of processes that are gone, oldest first; empty ones are removed. This
    // process's own file and the files of running processes are left alone.
    static QList<CrashFile> crashFilesOfEndedProcesses(const QString& folder);
    // Renames an offered crash file to "crashed-<time>-<pid>.log" and keeps the five newest of
    // those; answers the new path (empty when it could not be renamed).
    static QString setAside(const CrashFile& file);
    static constexpr int keptCrashedFiles = 5;
};
