/*
 * Turns bundled templates into desktop integration files that run the helper by its real path. The
 * write step goes through the target table, reads each template, puts the helper's path into its
 * command lines, stores the result below the data folder and then sets the file mode. The path is
 * escaped differently for each kind of line, because desktop entries and shell scripts have
 * different quoting rules. One failed target does not stop the others; it only turns the overall
 * result to false.
 */
#include "share/ShareDesktopFiles.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/VelLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

struct Target {
    const char* resource;
    const char* relative;
    bool executable;
};

constexpr Target targets[] = {
    {"de.tavrolin.Vanteo.Share.desktop", "applications/de.tavrolin.Vanteo.Share.desktop", false},
    {"share/dolphin-servicemenu.desktop", "kio/servicemenus/de.tavrolin.Vanteo.Share.desktop", true},
    {"share/nautilus-script.sh", "nautilus/scripts/Send to Vanteo", true},
    {"share/nemo.nemo_action", "nemo/actions/de.tavrolin.Vanteo.Share.nemo_action", false},
    {"share/thunar-sendto.desktop", "Thunar/sendto/de.tavrolin.Vanteo.Share.desktop", false},
};

// Gives an empty array when the resource cannot be opened, which write() counts as a failed
// target.
QByteArray resource(const char* name)
{
    QFile file(QStringLiteral(":/share-desktop/") + QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

QStringList ShareDesktopFiles::relativePaths()
{
    QStringList paths;
    for (const Target& target : targets)
        paths.append(QString::fromLatin1(target.relative));
    return paths;
}

QString ShareDesktopFiles::desktopExecWord(const QString& program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`%");
    bool needsQuotes = false;
    for (const QChar c : program)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString word = program;
    // A percent sign starts a field code in an Exec line, so a literal one is doubled: /a%b
    // becomes "/a%%b", quoted because the percent sign is in the reserved set too.
    word.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!needsQuotes)
        return word;
    // Two layers of escaping, in this order: first the quoting rule puts a backslash before four
    // characters, then the doubling covers those new backslashes as well. So /opt/$x ends as
    // "/opt/\\$x", and one backslash in the path ends as four.
    QString quoted;
    for (const QChar c : std::as_const(word)) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // The string value's own escaping doubles every backslash.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString ShareDesktopFiles::shellWord(const QString& program)
{
    QString quoted = program;
    // Nothing can be escaped inside single quotes, so each quote closes the word, adds an escaped
    // quote and opens the word again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool ShareDesktopFiles::write(const QString& helper, const QString& dataHome)
{
    bool all = true;
    const QDir home(dataHome);
    for (const Target& target : targets) {
        QString text = QString::fromUtf8(resource(target.resource));
        if (text.isEmpty()) {
            all = false;
            continue;
        }
        QStringList lines = text.split(QLatin1Char('\n'));
        for (QString& line : lines) {
            // The space in the prefix keeps longer command names from matching. The cut leaves it
            // out, so the rest of the line keeps its space and arguments.
            if (line.startsWith(QStringLiteral("Exec=vanteo-share ")))
                line = QStringLiteral("Exec=") + desktopExecWord(helper) + line.mid(int(qstrlen("Exec=vanteo-share")));
            else if (line.startsWith(QStringLiteral("TryExec=")))
                line = QStringLiteral("TryExec=") + QString(helper).replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
            else if (line.startsWith(QStringLiteral("exec vanteo-share ")))
                line = QStringLiteral("exec ") + shellWord(helper) + line.mid(int(qstrlen("exec vanteo-share")));
        }
        const QString path = home.filePath(QString::fromLatin1(target.relative));
        const bool written = !qbMakeDirs(QFileInfo(path).absolutePath()).isEmpty() &&
                             writeFileAtomically(path, lines.join(QLatin1Char('\n')).toUtf8()).ok();
        if (written) {
            // The base mode is 0644, and an executable target gets 0755.
            QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
            if (target.executable)
                mode |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
            QFile::setPermissions(path, mode);
        } else {
            logWarn(QStringLiteral("Registration: %1 could not be written"), path);
            all = false;
        }
    }
    return all;
}
