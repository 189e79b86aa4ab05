/*
 * Finds installed applications through their .desktop files, works out which of them handle a MIME
 * type, and turns their Exec lines into argument lists that start them. The folder order from
 * applicationDirectories() drives the lookups: the first folder holding an id decides it, and
 * read() then turns that file into an entry or rejects it. For a MIME type, the mimeapps.list
 * files are walked in order of precedence and their associations come before the types the entries
 * declare themselves. Launching splits the Exec line first and fills in field codes afterwards,
 * for a single URL or for a list of files. Nothing is cached between calls, so each call reads the
 * environment and the files again.
 */
#include "platform/foundation/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

namespace {

// A variable that is set but empty counts as unset, so the fallback applies in both cases.
QString environmentPath(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// The value of an entry: the escapes \s, \n, \t, \r and \\ resolved.
QString unescapeValue(const QString& raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        // A backslash that ends the text has nothing to escape and is kept as it is; this check
        // also keeps the read of the next character within bounds.
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            out.append(c);
            continue;
        }
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case 's': out.append(QLatin1Char(' ')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        default: out.append(QLatin1Char('\\')).append(next); break;
        }
    }
    return out;
}

// An absolute path must itself be an executable file, while anything else is searched for in PATH.
// read() uses this to leave out entries whose TryExec program is not installed.
bool programFound(const QString& program)
{
    if (program.isEmpty())
        return false;
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Splits an Exec line into its arguments: blanks separate them, double quotes group them, and
// inside quotes a backslash escapes ", `, $ and \. Nothing when a quote is left open.
std::optional<QStringList> splitExec(const QString& exec)
{
    QStringList out;
    QString current;
    bool inQuotes = false;
    // Remembers that quotes were opened, so that an empty quoted argument survives: `viewer "" x`
    // gives three arguments, the second one empty. Without it the test for a non-empty text would
    // drop that argument, as it rightly does for runs of blanks.
    bool hasArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuotes) {
            // Inside quotes the backslash goes and the character after it is taken literally, so
            // an escaped quote does not close the group. Outside quotes a backslash is an ordinary
            // character.
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                current.append(exec[++i]);
            } else if (c == QLatin1Char('"')) {
                // Closing the quotes does not end the argument; only a blank or the end of the
                // line does. So `--title="My File"` stays one argument, --title=My File.
                inQuotes = false;
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            inQuotes = true;
            hasArgument = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (hasArgument || !current.isEmpty())
                out.append(current);
            current.clear();
            hasArgument = false;
        } else {
            current.append(c);
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (hasArgument || !current.isEmpty())
        out.append(current);
    return out;
}

// The entries of one application folder by id, sorted by id: a file in a subfolder has the
// folders joined with "-" in front of its name.
QList<std::pair<QString, QString>> entriesIn(const QString& folder)
{
    QList<std::pair<QString, QString>> out;
    const QDir root(folder);
    if (!root.exists())
        return out;
    // The walk goes into subfolders and follows symbolic links, so linked entries are found like
    // ordinary files.
    QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString path = it.next();
        QString relative = root.relativeFilePath(path);
        // sizeof counts the terminating null, hence the minus one: 8 characters are taken off,
        // which turns "office/pdf.desktop" into "office/pdf" and, after the replacement below,
        // into the id "office-pdf".
        relative.chop(int(sizeof(".desktop") - 1));
        if (relative.isEmpty() || relative.startsWith(QLatin1String("..")))
            continue;
        out.append({relative.replace(QLatin1Char('/'), QLatin1Char('-')), path});
    }
    // QDirIterator promises no order, so sorting makes the result repeatable. Two files can share
    // an id, as "a/b-c.desktop" and "a-b/c.desktop" both give "a-b-c"; the pairs then sort by
    // path, and callers that take the first match agree on the same file.
    std::sort(out.begin(), out.end());
    return out;
}

// Every id of the application folders with the file that decides it (the first folder's), in
// folder order and by id within a folder.
QList<std::pair<QString, QString>> allEntries()
{
    QList<std::pair<QString, QString>> out;
    QSet<QString> seen;
    for (const QString& dir : DesktopEntries::applicationDirectories()) {
        for (const auto& [id, path] : entriesIn(dir)) {
            // An id is claimed by the first folder that has it, before the file is read. An entry
            // in the user's folder with Hidden=true therefore masks the system's entry of the same
            // id instead of letting it show through.
            if (seen.contains(id))
                continue;
            seen.insert(id);
            out.append({id, path});
        }
    }
    return out;
}

// The names of the current desktop, lower case, for "<desktop>-mimeapps.list".
QStringList currentDesktops()
{
    QStringList out;
    // The order of the variable is kept, since mimeAppsFiles() turns it into precedence, and
    // repeated names are dropped. "One:Two:one" gives "one" and "two".
    for (const QString& name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString lower = name.trimmed().toLower();
        // A name becomes part of a file name: nothing that leaves the folder.
        if (!lower.isEmpty() && !lower.contains(QLatin1Char('/')) && !out.contains(lower))
            out.append(lower);
    }
    return out;
}

// The mimeapps.list files in the order of their precedence, the most important first.
QStringList mimeAppsFiles()
{
    QStringList folders;
    folders.append(environmentPath("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config")));
    const QString configDirs = environmentPath("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    folders.append(configDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    folders.append(DesktopEntries::applicationDirectories());
    const QStringList desktops = currentDesktops();
    QStringList out;
    // The folder outranks the desktop name: within one folder the desktop files come before the
    // plain one, but all files of a folder come before those of the next. With the desktops "one"
    // and "two" each folder adds one-mimeapps.list, two-mimeapps.list and mimeapps.list. The files
    // need not exist; readMimeApps() answers empty groups for a missing one.
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& desktop : desktops)
            out.append(dir.filePath(desktop + QStringLiteral("-mimeapps.list")));
        out.append(dir.filePath(QStringLiteral("mimeapps.list")));
    }
    return out;
}

// What one mimeapps.list says about one MIME type. Each list keeps the order of the file, which is
// the order of preference, and holds an id once.
struct MimeAppsGroups {
    QStringList defaults;
    QStringList added;
    QStringList removed;
};

// The ids one mimeapps.list file names for the type, ".desktop" taken off.
MimeAppsGroups readMimeApps(const QString& path, const QString& mimeType)
{
    MimeAppsGroups out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024)
        return out;
    // Points at the list of the group being read and is null before the first header and inside
    // unknown groups, whose lines are skipped. It points into the local result, so it must not
    // outlive this function.
    QStringList* group = nullptr;
    const QString text = QString::fromUtf8(file.readAll());
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (line == QLatin1String("[Default Applications]"))
                group = &out.defaults;
            else if (line == QLatin1String("[Added Associations]"))
                group = &out.added;
            else if (line == QLatin1String("[Removed Associations]"))
                group = &out.removed;
            else
                group = nullptr;
            continue;
        }
        if (!group)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The type must match the key exactly, including case. For "text/plain", the line
        // "text/plain=a.desktop;b.desktop;" gives the ids "a" and "b".
        if (equals <= 0 || line.left(equals).trimmed() != mimeType)
            continue;
        for (QString id : line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            id = id.trimmed();
            if (id.endsWith(QLatin1String(".desktop")))
                id.chop(int(sizeof(".desktop") - 1));
            if (!id.isEmpty() && !group->contains(id))
                group->append(id);
        }
    }
    return out;
}

// The lower case codes stand for one file per process and the upper case ones for the whole list;
// f and F give paths, u and U give URLs.
bool isFileCode(QChar code)
{
    return code == QLatin1Char('f') || code == QLatin1Char('F') || code == QLatin1Char('u') || code == QLatin1Char('U');
}

// The first file field code of the line, or a null character when it has none.
QChar fileCodeOf(const QStringList& parts)
{
    for (const QString& part : parts) {
        for (qsizetype i = 0; i + 1 < part.size(); ++i) {
            if (part[i] != QLatin1Char('%'))
                continue;
            // Stepping over the character after the percent sign consumes the pair, so "%%f" is
            // read as a literal percent sign and the letter f, not as a file code.
            const QChar code = part[++i];
            if (isFileCode(code))
                return code;
        }
    }
    return QChar();
}

// One process's arguments: the field codes of the parts replaced by the files of that process.
QStringList expandExec(const QStringList& parts, const DesktopEntry& entry, const QStringList& paths,
                       const QStringList& urls)
{
    QStringList out;
    // Codes are filled in after the line was split, and the inserted text is not scanned again. A
    // file name with blanks, quotes or percent signs thus stays one unchanged argument.
    for (const QString& part : parts) {
        if (part.size() == 2 && part[0] == QLatin1Char('%')) {
            switch (part[1].unicode()) {
            // A code standing alone may change the number of arguments: three files give three
            // arguments, and an empty list gives none. Inside a longer argument, below, it can
            // only contribute text to that one argument.
            case 'f': case 'F': out.append(paths); break;
            case 'u': case 'U': out.append(urls); break;
            case 'i':
                if (!entry.icon.isEmpty())
                    out.append({QStringLiteral("--icon"), entry.icon});
                break;
            case 'c': out.append(entry.name); break;
            case 'k': out.append(entry.path); break;
            case '%': out.append(QStringLiteral("%")); break;
            default: break;  // deprecated or unknown
            }
            continue;
        }
        QString argument;
        for (qsizetype i = 0; i < part.size(); ++i) {
            if (part[i] != QLatin1Char('%') || i + 1 == part.size()) {
                argument.append(part[i]);
                continue;
            }
            switch (part[++i].unicode()) {
            // value(0) answers an empty string for an empty list, so "--file=%f" without files
            // becomes "--file=" rather than an access out of bounds.
            case 'f': argument.append(paths.value(0)); break;
            case 'u': argument.append(urls.value(0)); break;
            case 'c': argument.append(entry.name); break;
            case 'k': argument.append(entry.path); break;
            case '%': argument.append(QLatin1Char('%')); break;
            default: break;
            }
        }
        out.append(argument);
    }
    return out;
}

}  // namespace

// The user's data folder comes first, then the system's in the order of their variable; find(),
// allEntries() and mimeAppsFiles() all rely on this order as precedence. With neither variable set
// the result is ~/.local/share/applications, /usr/local/share/applications and
// /usr/share/applications. Folders are not checked for existence here.
QStringList DesktopEntries::applicationDirectories()
{
    QStringList out;
    const QString home = environmentPath("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    out.append(QDir(home).filePath(QStringLiteral("applications")));
    const QString dirs = environmentPath("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        out.append(QDir(dir).filePath(QStringLiteral("applications")));
    return out;
}

// Parses one .desktop file and answers nothing when it cannot be opened, is too large, has no
// [Desktop Entry] group, is hidden, has no Exec line, is of another type than Application or names
// a TryExec program that is not found. When a key is repeated, the last value counts. An empty id
// is replaced by the file name without its last suffix.
std::optional<DesktopEntry> DesktopEntries::read(const QString& path, const QString& id)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Entries are small; a file far beyond that is not one.
    if (file.size() > 1024 * 1024)
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll());

    const QString language = QLocale().name();                   // "de_DE"
    const QString shortLanguage = language.section(QLatin1Char('_'), 0, 0);  // "de"
    bool inGroup = false;
    bool sawGroup = false;
    QString name, localName, shortLocalName, icon, exec, tryExec, type;
    QStringList mimeTypes;
    bool hidden = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as those for additional actions, have Name and Exec keys of their
            // own; leaving the main group here keeps them from overwriting the application's
            // values.
            inGroup = line == QLatin1String("[Desktop Entry]");
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = unescapeValue(line.mid(equals + 1).trimmed());
        if (key == QLatin1String("Name"))
            name = value;
        else if (key == QStringLiteral("Name[%1]").arg(language))
            localName = value;
        else if (key == QStringLiteral("Name[%1]").arg(shortLanguage))
            shortLocalName = value;
        else if (key == QLatin1String("Icon"))
            icon = value;
        else if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("TryExec"))
            tryExec = value;
        else if (key == QLatin1String("Type"))
            type = value;
        else if (key == QLatin1String("MimeType"))
            mimeTypes = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        else if (key == QLatin1String("Hidden"))
            hidden = value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    // A missing Type is let through as an application; only a different one rejects the entry.
    if (!sawGroup || hidden || exec.isEmpty() || (!type.isEmpty() && type != QLatin1String("Application")))
        return std::nullopt;
    if (!tryExec.isEmpty() && !programFound(tryExec))
        return std::nullopt;
    DesktopEntry entry;
    entry.id = id.isEmpty() ? QFileInfo(path).completeBaseName() : id;
    entry.path = path;
    // The name for the full locale wins over the one for the language alone, then comes the
    // unlocalised one: under de_DE that is Name[de_DE], Name[de], Name. The id stands in when all
    // are empty, so an entry always has something to show.
    entry.name = !localName.isEmpty() ? localName : !shortLocalName.isEmpty() ? shortLocalName : name;
    if (entry.name.isEmpty())
        entry.name = entry.id;
    entry.icon = icon;
    entry.exec = exec;
    for (QString& type : mimeTypes)
        type = type.trimmed();
    mimeTypes.removeAll(QString());
    entry.mimeTypes = mimeTypes;
    return entry;
}

// Looks the id up folder by folder, trying the direct file name before the costlier walk through
// subfolders. The first match ends the search even when read() rejects it, so a hidden entry in an
// earlier folder is not replaced by one from a later folder.
std::optional<DesktopEntry> DesktopEntries::find(const QString& id)
{
    // An id names one file: no folder parts, nothing that climbs out of the folder.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')))
        return std::nullopt;
    for (const QString& dir : applicationDirectories()) {
        const QString path = QDir(dir).filePath(id + QStringLiteral(".desktop"));
        if (QFileInfo::exists(path))
            return read(path, id);
        // "office-pdf" may be office/pdf.desktop.
        if (id.contains(QLatin1Char('-'))) {
            for (const auto& [entryId, entryPath] : entriesIn(dir)) {
                if (entryId == id)
                    return read(entryPath, id);
            }
        }
    }
    return std::nullopt;
}

// Builds the program and arguments for one URL, program first; an empty list means that nothing
// can be started. "viewer --open=%u" puts the URL into the second argument, while a plain "viewer"
// gets it appended at the end. The codes for icon, name and path are dropped here, as only the
// Exec line is known; expandExec() fills them in from the entry.
QStringList DesktopEntries::execArguments(const QString& exec, const QString& url)
{
    const std::optional<QStringList> parts = splitExec(exec);
    if (!parts || parts->isEmpty())
        return {};
    QStringList out;
    bool placed = false;
    for (const QString& part : *parts) {
        // A field code standing alone is replaced by its value or dropped.
        if (part.size() == 2 && part[0] == QLatin1Char('%')) {
            const QChar code = part[1];
            if (code == QLatin1Char('u') || code == QLatin1Char('U') || code == QLatin1Char('f') ||
                code == QLatin1Char('F')) {
                // Only the first place takes the URL when several file codes stand alone; later
                // ones vanish instead of passing it twice.
                if (!placed)
                    out.append(url);
                placed = true;
                continue;
            }
            if (code == QLatin1Char('%'))
                out.append(QStringLiteral("%"));
            continue;
        }
        QString argument;
        for (qsizetype i = 0; i < part.size(); ++i) {
            if (part[i] != QLatin1Char('%') || i + 1 == part.size()) {
                argument.append(part[i]);
                continue;
            }
            const QChar code = part[++i];
            if (code == QLatin1Char('%')) {
                argument.append(QLatin1Char('%'));
            } else if (code == QLatin1Char('u') || code == QLatin1Char('f')) {
                argument.append(url);
                placed = true;
            }
        }
        out.append(argument);
    }
    if (out.isEmpty() || out.first().isEmpty())
        return {};
    if (!placed)
        out.append(url);
    return out;
}

// The arguments go to the process as a list, without a shell in between. True means that the
// process was started, not that it opened the URL.
bool DesktopEntries::openUrl(const DesktopEntry& entry, const QString& url)
{
    QStringList arguments = execArguments(entry.exec, url);
    if (arguments.isEmpty())
        return false;
    const QString program = arguments.takeFirst();
    return QProcess::startDetached(program, arguments);
}

// Lists the applications for a type, the preferred first: defaults, then added associations, then
// entries that declare the type themselves. An application named by an association is offered even
// if its own MimeType key lacks the type. If the lists give b as default and a as added, and a, b
// and c declare the type, the result is b, a, c.
QList<DesktopEntry> DesktopEntries::applicationsForMimeType(const QString& mimeType)
{
    if (mimeType.isEmpty())
        return {};
    const QList<std::pair<QString, QString>> entries = allEntries();
    QHash<QString, QString> pathOf;
    for (const auto& [id, path] : entries)
        pathOf.insert(id, path);
    // Keeps each entry read during this call, failures included, so an id named in several lists
    // is parsed once.
    QHash<QString, std::optional<DesktopEntry>> readEntries;
    // The returned reference points into the hash and may become invalid with the next insertion,
    // so use it before asking for another id.
    const auto entryOf = [&](const QString& id) -> const std::optional<DesktopEntry>& {
        auto it = readEntries.find(id);
        if (it == readEntries.end()) {
            const QString path = pathOf.value(id);
            it = readEntries.insert(id, path.isEmpty() ? std::nullopt : read(path, id));
        }
        return *it;
    };

    // Removals of a file act on the files after it, so they are gathered as the files are walked.
    QSet<QString> removed;
    QStringList defaults;
    QStringList added;
    for (const QString& file : mimeAppsFiles()) {
        const MimeAppsGroups groups = readMimeApps(file, mimeType);
        for (const QString& id : groups.defaults) {
            if (!removed.contains(id))
                defaults.append(id);
        }
        for (const QString& id : groups.added) {
            if (!removed.contains(id))
                added.append(id);
        }
        // Added last on purpose: the removals of a file do not touch its own defaults and
        // additions, only those of less important files and, further down, the entries that merely
        // declare the type.
        for (const QString& id : groups.removed)
            removed.insert(id);
    }

    QList<DesktopEntry> out;
    QSet<QString> taken;
    const auto take = [&](const QString& id) {
        if (taken.contains(id))
            return;
        // An id that is not installed has no path and yields nothing, so stale associations in the
        // lists are passed over.
        const std::optional<DesktopEntry>& entry = entryOf(id);
        if (!entry)
            return;
        taken.insert(id);
        out.append(*entry);
    };
    for (const QString& id : defaults)
        take(id);
    for (const QString& id : added)
        take(id);
    for (const auto& [id, path] : entries) {
        if (removed.contains(id) || taken.contains(id))
            continue;
        const std::optional<DesktopEntry>& entry = entryOf(id);
        if (entry && entry->mimeTypes.contains(mimeType))
            take(id);
    }
    return out;
}

// Answers one argument list per process to start. For the files a and b, "viewer %f" gives two
// commands with one file each, "viewer %F" gives one command with both, and "viewer" without a
// code gets both appended. An empty result means that the Exec line cannot be used.
QList<QStringList> DesktopEntries::execCommands(const DesktopEntry& entry, const QStringList& files)
{
    const std::optional<QStringList> parts = splitExec(entry.exec);
    // The program comes first and is never a field code.
    if (!parts || parts->isEmpty() || parts->first().startsWith(QLatin1Char('%')))
        return {};
    QStringList urls;
    urls.reserve(files.size());
    for (const QString& file : files)
        urls.append(QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));

    QList<QStringList> out;
    const QChar code = fileCodeOf(*parts);
    if (code == QLatin1Char('f') || code == QLatin1Char('u')) {
        // Without files the loop below would give no command at all; this starts the application
        // once with nothing to open.
        if (files.isEmpty())
            out.append(expandExec(*parts, entry, {}, {}));
        for (qsizetype i = 0; i < files.size(); ++i)
            out.append(expandExec(*parts, entry, {files[i]}, {urls[i]}));
    } else if (code.isNull()) {
        QStringList arguments = expandExec(*parts, entry, {}, {});
        arguments.append(files);
        out.append(arguments);
    } else {
        out.append(expandExec(*parts, entry, files, urls));
    }
    // One command without a program name discards the whole result, so a caller never starts only
    // part of the files because of it.
    for (const QStringList& arguments : std::as_const(out)) {
        if (arguments.isEmpty() || arguments.first().isEmpty())
            return {};
    }
    return out;
}

// Starts the commands from execCommands(), through the given launcher if there is one and
// otherwise as detached processes. The result is true only when every command started.
bool DesktopEntries::openFiles(const DesktopEntry& entry, const QStringList& files, const Launcher& launch)
{
    const QList<QStringList> commands = execCommands(entry, files);
    if (commands.isEmpty())
        return false;
    bool started = true;
    for (QStringList arguments : commands) {
        const QString program = arguments.takeFirst();
        // The launch happens before its result is combined with the earlier ones; inside the &&
        // below it would be skipped after the first failure and the remaining files would not be
        // opened.
        const bool ok = launch ? launch(program, arguments) : QProcess::startDetached(program, arguments);
        started = started && ok;
    }
    return started;
}
