#pragma once

// Handing a package to the program: `org.freedesktop.Application.Open` on the session bus with
// the package's file URI and no activation token, so the program does not come to the front;
// the bus starts the program when it is not running. When there is no bus, or the name is
// neither owned nor activatable, the `vanteo` beside the helper is started with the package.

#include <QDBusConnection>
#include <QString>

class ShareHandOver {
public:
    ShareHandOver() = delete;

    // The helper's own id; the program's bus name is this without its last component.
    static inline const QString shareIdentifier = QStringLiteral("de.tavrolin.Vanteo.Share");

    enum class Result {
        // The program took the package, or the call timed out while it may still be starting.
        delivered,
        // The program beside the helper was started with the package.
        started,
        // Neither worked.
        failed,
    };

    // "a.b.c" → "a.b"; the text itself when it has no point.
    static QString applicationIdentifier(const QString& identifier);
    // "/a/b" for the bus name "a.b".
    static QString objectPathFor(const QString& busName);
    // The program beside this executable.
    static QString programBeside();

    // Whether an error of the Open call means that no one could answer, so that the program is
    // to be started by hand: a missing name or an activation failure.
    static bool needsFallbackStart(const QString& errorName);

    // Opens the package with the program; `detail` tells what happened, for the log.
    static Result open(const QString& packagePath, QDBusConnection connection, QString* detail = nullptr,
                       int timeoutMs = 120000);
    // Starts the program detached, with the package as its one argument, no shell.
    static bool startProgram(const QString& program, const QString& packagePath);
};
