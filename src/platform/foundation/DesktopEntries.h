#pragma once

// Installed applications as the freedesktop desktop-entry rules describe them: an application of
// an id is the file "<id>.desktop" in the first folder of the application folders that holds one
// ($XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications). An entry marked Hidden,
// one whose TryExec program is not found, and one that is not of the type Application count as not
// installed.
//
// An id of an entry in a subfolder joins the folders with "-": applications/office/pdf.desktop
// is "office-pdf".
//
// Opening a URL or files with an entry runs its Exec line as a program with arguments, never
// through a shell, detached from this process.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct DesktopEntry {
    QString id;    // the file name without ".desktop"
    QString path;  // the file
    QString name;  // Name, in the user's language where the entry has one
    QString icon;  // Icon: a theme name or an absolute path; may be empty
    QString exec;  // Exec, unparsed
    QStringList mimeTypes;  // MimeType
};

class DesktopEntries {
public:
    DesktopEntries() = delete;

    // The application folders in the order they are searched; folders that do not exist count.
    static QStringList applicationDirectories();

    // Reads the [Desktop Entry] group of the file; nothing when it has no such group, no Exec, is
    // not of the type Application, is Hidden or its TryExec program is not found.
    static std::optional<DesktopEntry> read(const QString& path, const QString& id = QString());

    // The installed entry of that id; nothing when none is installed (the first file found decides,
    // so a Hidden entry in the user's folder hides one of the system).
    static std::optional<DesktopEntry> find(const QString& id);

    // The program and its arguments for opening `url`: the Exec line split by its quoting rules;
    // %u, %U, %f and %F give the URL as one argument, "%%" a percent sign, the other field codes
    // are dropped; a line without a URL field code gets the URL appended. Empty when the line
    // holds no program or its quoting is broken.
    static QStringList execArguments(const QString& exec, const QString& url);

    // Starts the entry's program for the URL, detached; false when it could not be started.
    static bool openUrl(const DesktopEntry& entry, const QString& url);

    // The installed applications for a MIME type, most preferred first: the defaults of the
    // mimeapps.list files, then their added associations, then the entries whose MimeType names
    // the type. The files are read in the order $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, then the
    // application folders, each as "<desktop>-mimeapps.list" for every name in
    // $XDG_CURRENT_DESKTOP and then "mimeapps.list"; an association removed in one file drops the
    // application from the associations of the files after it and from the entries' own list.
    static QList<DesktopEntry> applicationsForMimeType(const QString& mimeType);

    // The processes that open local files with the entry: %f and %u start one process per file
    // (with its path, or its file URL), %F and %U one for all; %i gives "--icon" and the icon, %c
    // the name, %k the entry's file, "%%" a percent sign, the deprecated codes are dropped. A line
    // without a file field code gets the files appended. Empty when the line holds no program or
    // its quoting is broken.
    static QList<QStringList> execCommands(const DesktopEntry& entry, const QStringList& files);

    // Starts a program with its arguments; true when it started.
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;

    // Opens the files with the entry: each process of execCommands, started detached (or by
    // `launch`); false when there was none or one could not be started.
    static bool openFiles(const DesktopEntry& entry, const QStringList& files, const Launcher& launch = {});
};
