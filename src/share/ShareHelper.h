#pragma once

// The share helper's run: `vanteo-share [--note TEXT] [--post] ITEM…`. With --post it packs the
// items without a window (no widgets are made, so it runs without a display) and reports on
// standard error; otherwise the compose dialog asks for the note first. Exit status 0 once the
// package is handed over, 1 when the user cancels or the hand-over fails, 2 for a wrong call.

#include "share/ShareSend.h"

#include <QString>
#include <QStringList>

#include <functional>

class QDBusConnection;

struct ShareOptions {
    QStringList items;
    QString note;
    bool hasNote = false;
    bool post = false;
    bool help = false;
    // Why the arguments cannot be used.
    QString error;
};

class ShareHelper {
public:
    ShareHelper() = delete;

    static constexpr int exitOk = 0;
    static constexpr int exitFailed = 1;
    static constexpr int exitUsage = 2;

    static ShareOptions parse(const QStringList& arguments);
    static QString usage();

    // Logs into the program's log folder as "share.log" (appending), never into its current
    // log.
    static void installLog();
    // Loads the translation tables compiled into the helper.
    static void loadTranslations();

    // Hands the written package to the program over the connection (the session bus unless
    // given); on failure removes it. The exit status. `report` receives the text to show the
    // user when the hand-over failed. Blocks for up to two minutes while the program starts.
    static int handOver(const ShareOutcome& outcome, const std::function<void(const QString&)>& report);
    static int handOver(const ShareOutcome& outcome, const std::function<void(const QString&)>& report,
                        const QDBusConnection& connection);

    // The whole run without a window.
    static int post(const ShareOptions& options, const QString& workingDirectory);
};
