#pragma once

// A private session bus for one test, with private XDG folders, a stand-in for the program that
// owns its bus name and writes down every Open call, and a runner for the helper.

#include "shell/ShellFixture.h"
#include "pdf/PdfFixtures.h"

#include <QDBusConnection>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

namespace sharetest {

constexpr auto patience = std::chrono::seconds(60);

class RecordingApplication : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    struct Call {
        QStringList uris;
        QVariantMap platformData;
    };
    QList<Call> calls;
    int activations = 0;

public Q_SLOTS:
    void Activate(const QVariantMap& platform_data);
    void Open(const QStringList& uris, const QVariantMap& platform_data);
    void ActivateAction(const QString& action_name, const QVariantList& parameter, const QVariantMap& platform_data);
};

struct ShareRun {
    int exitCode = -1;
    QByteArray standardError;
};

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the bus daemon (its service files come from the private data folder).
    bool start();
    // The stand-in takes the program's name.
    bool ownProgramName();

    // Runs the helper to its end, answering bus calls meanwhile.
    ShareRun runHelper(const QStringList& arguments, const QString& workingDirectory,
                       const QString& program = QString(), bool withoutBus = false);
    QProcessEnvironment environment(bool withoutBus = false) const;

    QString runtimeShareFolder() const { return xdg.path(QStringLiteral("xdg_runtime_dir/vanteo/share")); }

    shelltest::XdgFolders xdg;
    RecordingApplication service;
    QString address;
    std::unique_ptr<QDBusConnection> connection;

private:
    QProcess m_daemon;
};

// Every entry below the folder as a relative path, sorted, hidden ones too; a symbolic link is
// listed as "LINK <path>".
QStringList entriesBelow(const QString& folder);
// The permission bits of the item at the path (links not followed); -1 when there is none.
int modeOf(const QString& path);
// The property list as Python's plistlib reads it, as JSON.
QJsonObject plistAsJson(const QString& path);

}  // namespace sharetest
