#pragma once

// Watches folder trees and reports each path inside them that changes: a file or folder that
// appears, is written, is removed, is renamed or has its attributes changed.
//
// On Linux's inotify, one watch per folder: every folder below a root is watched, folders made
// or moved in later are watched as they arrive (and what they already hold is reported, since it
// may have been written before the watch was in place), folders removed or moved out are
// dropped. Symbolic links are reported but never followed.
//
// Make, use and destroy the observer on the main thread: events are read from the inotify
// descriptor by the main event loop and the callback runs there, one call per changed path, in
// the order the kernel reported them (repeats of a path within one read are reported once).
//
// Running out of watches (the per-user limit of fs.inotify.max_user_watches) is logged once as
// a warning; the folders that could be watched go on being reported. When the kernel's event
// queue overflowed, every root is reported, since any of them may have changed.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DirectoryObserver {
public:
    using Callback = std::function<void(const QString& path)>;

    explicit DirectoryObserver(Callback callback);
    ~DirectoryObserver();
    DirectoryObserver(const DirectoryObserver&) = delete;
    DirectoryObserver& operator=(const DirectoryObserver&) = delete;

    // Watches the folder and everything below it. False (logged) when the folder cannot be
    // watched at all: it does not exist, is no folder, or inotify is unavailable.
    bool addRoot(const QString& folder);
    // Stops watching the tree, except folders that belong to another root as well.
    void removeRoot(const QString& folder);
    void removeAllRoots();

    // The roots, as absolute clean paths.
    QStringList roots() const;
    // Whether the folder (absolute clean path) is being watched.
    bool isWatching(const QString& folder) const;
    qsizetype watchCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
