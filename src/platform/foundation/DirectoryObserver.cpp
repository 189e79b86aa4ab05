/*
 * Keeps inotify watches in step with the folder trees under the roots and turns kernel events into
 * changed paths. addRoot() walks a tree through watchTree(), which records the folders in two
 * hashes, watch number to path and path to watch number. When the descriptor becomes readable,
 * readEvents() drains it and handle() resolves events to paths, adding or dropping watches as
 * folders come and go; the callbacks run after that. The two hashes must change together, or
 * events would be resolved to stale paths.
 */
#include "platform/foundation/DirectoryObserver.h"

#include "platform/foundation/VelLogger.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

QString cleanPath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The slash is part of the comparison so that "/a/bc" does not count as inside "/a/b"; the folder
// "/" ends with one already and gets no second.
bool isInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

struct DirectoryObserver::Private {
    Callback callback;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QStringList roots;
    QHash<int, QString> pathOfWatch;
    QHash<QString, int> watchOfPath;
    bool limitReported = false;

    // Watches the folder and the folders below it; the paths found inside go to `found` when given.
    bool watchTree(const QString& folder, QStringList* found)
    {
        // Watch first, list second: an entry made between the two shows up in the listing or as an
        // event, perhaps as both. In the opposite order it could fall into the gap and be missed.
        if (!watchFolder(folder))
            return false;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::NoIteratorFlags);
        QStringList subfolders;
        while (it.hasNext()) {
            const QString path = it.next();
            if (found)
                found->append(path);
            const QFileInfo info = it.fileInfo();
            if (info.isDir() && !info.isSymLink())
                subfolders.append(path);
        }
        // A subfolder that cannot be watched does not fail the tree: the result speaks for
        // `folder` alone, so one lost branch leaves the others observed.
        for (const QString& subfolder : subfolders)
            watchTree(subfolder, found);
        return true;
    }

    bool watchFolder(const QString& folder)
    {
        if (fd < 0)
            return false;
        const int wd = inotify_add_watch(fd, QFile::encodeName(folder).constData(), watchMask);
        if (wd < 0) {
            const int error = errno;
            if (error == ENOSPC || error == ENOMEM) {
                if (!limitReported) {
                    VelLogger::shared().warn(QStringLiteral("Folder watch limit reached, some folders are not observed: ")
                                             + errnoText(error));
                    limitReported = true;
                }
            } else if (error != ENOENT && error != ENOTDIR) {
                VelLogger::shared().warn(QStringLiteral("Cannot observe folder ") + folder + QStringLiteral(": ")
                                         + errnoText(error));
            }
            return false;
        }
        // The same folder reached under another path (a moved folder) keeps its watch number.
        const auto old = pathOfWatch.constFind(wd);
        // If watch 7 stood for /r/a and is now reached as /r/b, the key /r/a goes, so that 7 is
        // not left under two paths.
        if (old != pathOfWatch.constEnd() && *old != folder)
            watchOfPath.remove(*old);
        pathOfWatch.insert(wd, folder);
        watchOfPath.insert(folder, wd);
        return true;
    }

    // Forgets the watches of the folder and everything below it; with `remove` they are ended too
    // (they are gone already when the kernel reported the folder removed). With `keepOtherRoots`
    // folders that lie in one of the remaining roots stay watched.
    void unwatchTree(const QString& folder, bool remove, bool keepOtherRoots = false)
    {
        QList<QString> paths;
        for (auto it = watchOfPath.constBegin(); it != watchOfPath.constEnd(); ++it)
            if (isInside(it.key(), folder))
                paths.append(it.key());
        for (const QString& path : paths) {
            if (keepOtherRoots && belongsToRoot(path))
                continue;
            const int wd = watchOfPath.take(path);
            pathOfWatch.remove(wd);
            // Ending a watch makes the kernel queue an IN_IGNORED for it; handle() no longer finds
            // the number and skips that event.
            if (remove && fd >= 0)
                inotify_rm_watch(fd, wd);
        }
    }

    bool belongsToRoot(const QString& path) const
    {
        for (const QString& root : roots)
            if (isInside(path, root))
                return true;
        return false;
    }

    void readEvents()
    {
        QStringList changed;
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            // The descriptor is non-blocking, so an empty queue ends the loop with EAGAIN instead
            // of holding up the main thread.
            const ssize_t length = ::read(fd, buffer, sizeof buffer);
            if (length < 0) {
                if (errno == EINTR)
                    continue;
                break;  // EAGAIN: all read
            }
            if (length == 0)
                break;
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // `len` counts the name with its padding: a header of 16 bytes and a `len` of 16
                // put the next event 32 bytes further on.
                offset += ssize_t(sizeof(inotify_event)) + event->len;
                handle(*event, changed);
            }
        }
        // One write can bring both IN_MODIFY and IN_CLOSE_WRITE, and an attribute change of a
        // subfolder arrives from its own watch and from its parent's; the set reduces them to one
        // call, at the first occurrence.
        QSet<QString> seen;
        for (const QString& path : std::as_const(changed)) {
            if (seen.contains(path))
                continue;
            seen.insert(path);
            if (callback)
                callback(path);
        }
    }

    void handle(const inotify_event& event, QStringList& changed)
    {
        // Tested before the lookup, since an overflow event carries the watch number -1 and
        // belongs to no folder.
        if (event.mask & IN_Q_OVERFLOW) {
            VelLogger::shared().warn(QStringLiteral("Folder events were lost, reporting every observed folder"));
            changed.append(roots);
            return;
        }
        const auto folderIt = pathOfWatch.constFind(event.wd);
        if (folderIt == pathOfWatch.constEnd())
            return;
        const QString folder = *folderIt;
        if (event.mask & IN_IGNORED) {
            // The kernel ended the watch: the folder was removed or its file system went away.
            watchOfPath.remove(folder);
            pathOfWatch.remove(event.wd);
            return;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // A folder below a root is handled through its parent's events (a folder moved within
            // the tree already has its watch under the new path here). A root that moves away is
            // no longer observed at its path.
            if (!roots.contains(folder))
                return;
            changed.append(folder);
            // A deleted root is cleared by the IN_IGNORED that follows. A moved one keeps its
            // kernel watches, which must be ended here, or its changes would be reported under the
            // old path.
            if (event.mask & IN_MOVE_SELF)
                unwatchTree(folder, true);
            return;
        }
        const QString name = event.len > 0 ? QFile::decodeName(event.name) : QString();
        const QString path = name.isEmpty() ? folder : folder + QLatin1Char('/') + name;
        changed.append(path);
        if (!(event.mask & IN_ISDIR) || name.isEmpty())
            return;
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            // What a new folder holds may have been written before its watch was in place.
            watchTree(path, &changed);
        } else if (event.mask & IN_MOVED_FROM) {
            // The folder still exists elsewhere, so its kernel watches have to be ended; if it
            // moved within the tree, its IN_MOVED_TO sets new ones under the new path.
            unwatchTree(path, true);
        } else if (event.mask & IN_DELETE) {
            unwatchTree(path, false);
        }
    }
};

DirectoryObserver::DirectoryObserver(Callback callback) : d(std::make_unique<Private>())
{
    d->callback = std::move(callback);
    d->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d->fd < 0) {
        VelLogger::shared().warn(QStringLiteral("Folder observation is unavailable: ") + errnoText(errno));
        return;
    }
    d->notifier = std::make_unique<QSocketNotifier>(d->fd, QSocketNotifier::Read);
    QObject::connect(d->notifier.get(), &QSocketNotifier::activated, d->notifier.get(), [p = d.get()] { p->readEvents(); });
}

DirectoryObserver::~DirectoryObserver()
{
    // The notifier goes first, so that it does not watch a descriptor that is already closed.
    d->notifier.reset();
    if (d->fd >= 0)
        ::close(d->fd);
}

bool DirectoryObserver::addRoot(const QString& folder)
{
    const QString root = cleanPath(folder);
    if (d->roots.contains(root))
        return true;
    const QFileInfo info(root);
    if (!info.isDir()) {
        VelLogger::shared().warn(QStringLiteral("Cannot observe ") + root + QStringLiteral(": no folder"));
        return false;
    }
    if (!d->watchTree(root, nullptr)) {
        VelLogger::shared().warn(QStringLiteral("Cannot observe ") + root);
        return false;
    }
    d->roots.append(root);
    return true;
}

void DirectoryObserver::removeRoot(const QString& folder)
{
    const QString root = cleanPath(folder);
    if (!d->roots.removeOne(root))
        return;
    // The root has left the list by now, so belongsToRoot() sees the remaining ones: with roots /a
    // and /a/b, removing /a leaves /a/b and its subfolders watched.
    d->unwatchTree(root, true, true);
}

void DirectoryObserver::removeAllRoots()
{
    // roots() returns a copy, so removeRoot() can shorten the list during the loop.
    for (const QString& root : roots())
        removeRoot(root);
}

QStringList DirectoryObserver::roots() const
{
    return d->roots;
}

bool DirectoryObserver::isWatching(const QString& folder) const
{
    return d->watchOfPath.contains(cleanPath(folder));
}

qsizetype DirectoryObserver::watchCount() const
{
    return d->watchOfPath.size();
}
