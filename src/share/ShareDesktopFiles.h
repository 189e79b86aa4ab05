#pragma once

// The desktop's ways into the share helper, written by the program's registration beside its
// own entry: the "Send to Vanteo" entry (under "Open With", never a default), a Dolphin service
// menu (executable, as KDE asks), a Nautilus script, a Nemo action and an entry in Thunar's
// "sendto" folder. Each runs the helper by its absolute, quoted path with local files (%F).

#include <QString>
#include <QStringList>

class ShareDesktopFiles {
public:
    ShareDesktopFiles() = delete;

    static inline const QString desktopFileName = QStringLiteral("de.tavrolin.Vanteo.Share.desktop");

    // The files below the data folder, in the order written.
    static QStringList relativePaths();

    // Writes every file for the helper at `helper` below `dataHome`; false when one could not be
    // written (the others are still written).
    static bool write(const QString& helper, const QString& dataHome);

    // An Exec word for the desktop-entry rules (quoted when it must be, string escapes applied).
    static QString desktopExecWord(const QString& program);
    // A word for the shell, in single quotes.
    static QString shellWord(const QString& program);
};
