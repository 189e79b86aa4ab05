#include "platform/foundation/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

namespace {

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
    bool hasArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuotes) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                current.append(exec[++i]);
            } else if (c == QLatin1Char('"')) {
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

}  // namespace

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
    bool hidden = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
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
        else if (key == QLatin1String("Hidden"))
            hidden = value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    if (!sawGroup || hidden || exec.isEmpty() || (!type.isEmpty() && type != QLatin1String("Application")))
        return std::nullopt;
    if (!tryExec.isEmpty() && !programFound(tryExec))
        return std::nullopt;
    DesktopEntry entry;
    entry.id = id.isEmpty() ? QFileInfo(path).completeBaseName() : id;
    entry.path = path;
    entry.name = !localName.isEmpty() ? localName : !shortLocalName.isEmpty() ? shortLocalName : name;
    if (entry.name.isEmpty())
        entry.name = entry.id;
    entry.icon = icon;
    entry.exec = exec;
    return entry;
}

std::optional<DesktopEntry> DesktopEntries::find(const QString& id)
{
    // An id names one file: no folder parts, nothing that climbs out of the folder.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')))
        return std::nullopt;
    for (const QString& dir : applicationDirectories()) {
        const QString path = QDir(dir).filePath(id + QStringLiteral(".desktop"));
        if (QFileInfo::exists(path))
            return read(path, id);
    }
    return std::nullopt;
}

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

bool DesktopEntries::openUrl(const DesktopEntry& entry, const QString& url)
{
    QStringList arguments = execArguments(entry.exec, url);
    if (arguments.isEmpty())
        return false;
    const QString program = arguments.takeFirst();
    return QProcess::startDetached(program, arguments);
}
