/*
 * Points HOME, the XDG folders and TMPDIR at fresh folders under one temporary root while an
 * object lives, then puts the old environment back. The environment is shared by the whole
 * process, so the object must exist before code under test asks for a path, and two must not
 * overlap unless they end in reverse order.
 */
#pragma once

// Private XDG folders and HOME for one test (never the developer's), set in this process's
// environment and ready for a child's.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace shelltest {

class XdgFolders {
public:
    static constexpr const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                            "TMPDIR"};

    XdgFolders()
    {
        for (const char* name : names) {
            // The lower-cased variable name is the folder name, so XDG_DATA_HOME becomes
            // root/xdg_data_home; dataHome() and its neighbours spell out the same names.
            const QString folder = root.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            // Saved before qputenv overwrites it. qgetenv gives an empty array for unset and empty
            // alike, so the flag decides between restoring and unsetting.
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qputenv(name, folder.toUtf8());
        }
        // Only our own data folder: no system entries answer for us.
        m_saved.append({"XDG_DATA_DIRS", qgetenv("XDG_DATA_DIRS"), qEnvironmentVariableIsSet("XDG_DATA_DIRS")});
        qputenv("XDG_DATA_DIRS", root.filePath(QStringLiteral("system-data")).toUtf8());
        QStandardPaths::setTestModeEnabled(false);
    }
    ~XdgFolders()
    {
        for (const Saved& saved : m_saved) {
            if (saved.set)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }
    XdgFolders(const XdgFolders&) = delete;
    XdgFolders& operator=(const XdgFolders&) = delete;

    QString path(const QString& relative) const { return root.filePath(relative); }
    QString dataHome() const { return path(QStringLiteral("xdg_data_home")); }
    QString configHome() const { return path(QStringLiteral("xdg_config_home")); }
    QString cacheHome() const { return path(QStringLiteral("xdg_cache_home")); }
    QString home() const { return path(QStringLiteral("home")); }

    // Deleted after the destructor body has run, so no variable still names a folder that is gone.
    QTemporaryDir root;

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> m_saved;
};

}  // namespace shelltest
