#pragma once

// Being found by the desktop. Linux finds programs by their desktop entry, not by their folder:
// links, opened files and the share helper work once an entry for this executable is registered.
// So when no "de.tavrolin.Vanteo.desktop" in the XDG data folders runs this executable, the
// program offers once per launch to add itself to the applications menu. On consent it writes
// the entry, the bus service file, the MIME type of its import files and its icon under
// $XDG_DATA_HOME, updates the desktop's caches and makes itself the default handler of its own
// import type and URL schemes (never of PDF files or images). No administrator rights, no
// relaunch: the program goes on. Declining is not remembered.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class AppMover {
public:
    AppMover() = delete;

    static inline const QString desktopFileName = QStringLiteral("de.tavrolin.Vanteo.desktop");
    static inline const QString serviceFileName = QStringLiteral("de.tavrolin.Vanteo.service");

    // The types the registration makes us the default for.
    static QStringList defaultHandlerTypes();

    // Whether the desktop's entry for us (the first one found in the XDG data folders) runs
    // `executable` (links resolved); with DBusActivatable=true the bus service file must run it
    // too.
    static bool isRegistered(const QString& executable);
    // The program's own executable.
    static QString executable();

    // Offers the registration when it is missing, then calls `completion` (at once when nothing
    // is to be done); never blocks. The dialog is a top-level window opened with open().
    static void moveIfNecessary(std::function<void()> completion);

    // Writes the entry, service file, MIME type and icon for `executable` below `dataHome`, then
    // starts the cache updates and the default-handler registration (asynchronous processes,
    // results logged; `finished` runs after the last one, with whether xdg-mime succeeded). False
    // when a file could not be written.
    static bool registerExecutable(const QString& executable, const QString& dataHome,
                                   std::function<void(bool)> finished = {});

    // The Exec value that runs the program with the arguments, quoted by the desktop-entry rules.
    static QString desktopExec(const QString& executable, const QString& arguments);
    // The first word of an Exec value, unquoted; empty when it cannot be read.
    static QString execProgram(const QString& exec);

    // Answers the offer instead of showing it (tests); an empty function shows it again.
    using OfferResponder = std::function<bool()>;
    static void setOfferResponder(OfferResponder responder);
    // Whether an offer was made during this process.
    static bool offerWasMade();
};
