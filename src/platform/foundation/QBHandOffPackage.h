#pragma once

// Hand-off packages: folders named "<anything>.billvane-package" that the share helper writes
// into its package folder and the program opens. A package holds "Info.plist" (a dictionary:
// `note`, a text, and `urls`, an array of texts) and a folder "Files" with the shared items.
//
// A package is outside data, so the reader trusts nothing in it: it takes packages only from the
// package folder (private to the user, mode 0700), refuses a package with a symbolic link
// anywhere in it (links are noticed while reading and never followed), keeps regular files and
// folders of "Files" (devices, FIFOs and sockets are skipped), keeps only http and https links
// that do not name this machine, and checks that every entry name stays inside its folder.

#include "platform/foundation/Result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

struct QBHandOffPackageContents {
    QString note;
    // Web pages to import, in their order.
    QList<QUrl> links;
    // The regular files of "Files", folders walked, in name order.
    QStringList files;
    // One line per entry that was left out, with the reason (for the log).
    QStringList skipped;
};

class QBHandOffPackage {
public:
    QBHandOffPackage() = delete;

    // The name ending of package folders.
    static inline const QString suffix = QStringLiteral(".billvane-package");
    // The Info.plist of a package is small; a larger one is refused.
    static constexpr qint64 maxInfoBytes = 1024 * 1024;

    // The package folder on disk: "$XDG_CACHE_HOME/vanteo/share", made with mode 0700 when
    // `create` is set. Nothing when it cannot be made. The share helper may also write into the
    // runtime folder (qbSharePackageFolders); the reader takes packages from either.
    static QString packageFolder(bool create = false);
    // A fresh package path inside the package folder (nothing created), for the writer.
    static QString newPackagePath();

    // Whether the path names a package folder by its name (no checks of its content).
    static bool hasPackageName(const QString& path);
    // Whether a name read from a package may be used as an entry name: not empty, not "." or
    // "..", no "/" and no NUL.
    static bool isSafeEntryName(const QString& name);

    // Reads the package at `path`, which must lie directly inside `folder` (one of the package
    // folders unless given). The error says why nothing of it may be imported.
    static Result<QBHandOffPackageContents> read(const QString& path, const QString& folder = QString());

    // Removes a package that read() accepted; refuses anything outside the package folder.
    static bool remove(const QString& path, const QString& folder = QString());
};
