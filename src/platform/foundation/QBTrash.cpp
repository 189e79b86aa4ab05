/*
 * Moves files into a Trash by renaming them, so the Trash has to lie on the same file system as
 * the file. moveToTrash() picks the home Trash or one at the top of the file's own file system,
 * and moveInto() reserves a name through the info file before it renames. trashImportedFile()
 * falls back to a plain folder beside the file.
 */
#include "platform/foundation/QBTrash.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/VelLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const VelLogger& logger()
{
    static const VelLogger instance(QStringLiteral("Import"));
    return instance;
}

// The ".trashinfo" text: the original path percent-encoded as a URL path, and the local time of
// the deletion without zone.
QByteArray trashInfo(const QString& originalPath)
{
    QByteArray text("[Trash Info]\nPath=");
    // Slashes stay as they are and blanks are encoded: "/home/a b.pdf" is written as
    // "/home/a%20b.pdf".
    text += QUrl::toPercentEncoding(originalPath, "/");
    text += "\nDeletionDate=";
    text += QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8();
    text += "\n";
    return text;
}

// An existing folder keeps its mode. For a new one the mode is set after mkpath(), and only on the
// last folder of the path.
bool ensureFolder(const QString& path, mode_t mode)
{
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkpath(path))
        return false;
    ::chmod(QFile::encodeName(path).constData(), mode);
    return true;
}

// The folder at the top of the file system that holds `path`.
QString mountTop(const QString& path)
{
    // lstat() looks at a symbolic link itself, not at its target, since the link is what gets
    // moved.
    struct stat item {};
    if (::lstat(QFile::encodeName(path).constData(), &item) != 0)
        return QString();
    QString current = QFileInfo(path).absolutePath();
    // Climbs until the parent is on another device. For "/mnt/usb/a/b.pdf" with a file system
    // mounted at "/mnt/usb", it starts at "/mnt/usb/a", goes up to "/mnt/usb" and stops, because
    // "/mnt" has another st_dev.
    for (;;) {
        const QString parent = QFileInfo(current).absolutePath();
        struct stat parentStat {};
        if (parent == current || ::stat(QFile::encodeName(parent).constData(), &parentStat) != 0
            || parentStat.st_dev != item.st_dev)
            return current;
        current = parent;
    }
}

// Moves into the Trash at `trash`; errno-style failure text in `error`.
Result<QString> moveInto(const QString& trash, const QString& path)
{
    const QString files = QDir(trash).filePath(QStringLiteral("files"));
    const QString info = QDir(trash).filePath(QStringLiteral("info"));
    if (!ensureFolder(trash, 0700) || !ensureFolder(files, 0700) || !ensureFolder(info, 0700))
        return Error::withMessage(QStringLiteral("The Trash folder %1 cannot be made").arg(trash));

    const QFileInfo source(path);
    const QString base = source.completeBaseName();
    const QString suffix = source.suffix();
    const QByteArray infoText = trashInfo(source.absoluteFilePath());
    // Names tried for "scan.pdf" are "scan.pdf", "scan 2.pdf", "scan 3.pdf"; without a suffix or a
    // base the number goes last, as in ".profile 2".
    for (int number = 1; number < 10000; ++number) {
        QString name = source.fileName();
        if (number > 1)
            name = suffix.isEmpty() || base.isEmpty() ? QStringLiteral("%1 %2").arg(source.fileName()).arg(number)
                                                     : QStringLiteral("%1 %2.%3").arg(base).arg(number).arg(suffix);
        const QString infoPath = QDir(info).filePath(name + QStringLiteral(".trashinfo"));
        const QByteArray infoName = QFile::encodeName(infoPath);
        // O_EXCL makes the creation fail when the name is taken, so a success reserves it for this
        // move.
        const int fd = ::open(infoName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return Error::withMessage(QString::fromLocal8Bit(std::strerror(errno)));
        }
        const bool written = writeAllToDescriptor(fd, infoText.constData(), infoText.size());
        ::close(fd);
        // rename() would replace an existing file, so a target that is there without an info file
        // has to be ruled out first.
        const QString target = QDir(files).filePath(name);
        if (written && !QFileInfo::exists(target)
            && ::rename(QFile::encodeName(source.absoluteFilePath()).constData(), QFile::encodeName(target).constData()) == 0)
            return target;
        // Saved before unlink(), which can overwrite errno.
        const int failure = errno;
        ::unlink(infoName.constData());
        if (written && QFileInfo::exists(target))
            continue;
        return Error::withMessage(QString::fromLocal8Bit(std::strerror(written ? failure : EIO)));
    }
    return Error::withMessage(QStringLiteral("No free name in the Trash"));
}

// False as well when either path cannot be examined.
bool sameDevice(const QString& a, const QString& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 && ::stat(QFile::encodeName(b).constData(), &second) == 0
        && first.st_dev == second.st_dev;
}

}  // namespace

QString QBTrash::homeTrashFolder()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::home().filePath(QStringLiteral(".local/share"));
    return QDir(dataHome).filePath(QStringLiteral("Trash"));
}

Result<QString> QBTrash::moveToTrash(const QString& path)
{
    const QFileInfo source(path);
    // exists() follows links, so a link whose target is gone needs the second test to be accepted.
    if (!source.exists() && !source.isSymLink())
        return Error::withMessage(QStringLiteral("No file at %1").arg(path));

    const QString home = homeTrashFolder();
    // Made before the comparison, as stat() fails on a missing folder and the home Trash would
    // then be passed over.
    ensureFolder(home, 0700);
    if (sameDevice(home, source.absolutePath()))
        return moveInto(home, path);

    // Another file system: its own Trash at the top.
    const QString top = mountTop(source.absoluteFilePath());
    if (top.isEmpty())
        return Error::withMessage(QStringLiteral("No Trash for %1").arg(path));
    const QString trash = QDir(top).filePath(QStringLiteral(".Trash-%1").arg(::getuid()));
    return moveInto(trash, path);
}

bool QBTrash::trashImportedFile(const QString& path)
{
    const Result<QString> trashed = moveToTrash(path);
    if (trashed)
        return true;
    logger().warn(QStringLiteral("Item at URL %1 has not been moved to trash, due to error: %2"), QUrl::fromLocalFile(path).toString(), trashed.error().message);
    // The second attempt is for files; for anything else the answer is just whether something
    // still exists at the path.
    if (!qbIsFile(path))
        return !QFileInfo::exists(path);
    logger().info(QStringLiteral("Trying to move to trash folder"));
    const QString folder = QDir(QFileInfo(path).absolutePath()).filePath(QStringLiteral(".BillvaneTrash"));
    if (qbMakeDirs(folder).isEmpty()) {
        logger().warn(QStringLiteral("Was not able to create folder %1"), folder);
        return false;
    }
    logger().info(QStringLiteral("Moving to %1"), folder);
    const QString target = qbUnusedFileName(QDir(folder).filePath(QFileInfo(path).fileName()));
    if (!qbMove(path, target)) {
        logger().warn(QStringLiteral("Not able to trash file at URL: %1"), QUrl::fromLocalFile(path).toString());
        return false;
    }
    return true;
}
