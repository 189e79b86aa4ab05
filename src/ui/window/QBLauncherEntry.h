#pragma once

// The program's count on the desktop's launcher (the number of active unconfirmed documents):
// the "Update" signal of com.canonical.Unity.LauncherEntry on the session bus, naming the
// program by its desktop-file id, which many docks and task managers show. Without a session bus
// it does nothing. Tests install a double that records the counts.

#include <QString>

#include <memory>

class QBLauncherEntry {
public:
    virtual ~QBLauncherEntry() = default;

    // 0 removes the count.
    virtual void setCount(qint64 count) = 0;

    static QBLauncherEntry& shared();
    // Replaces the shared entry (nullptr puts the session-bus one back).
    static void setShared(std::unique_ptr<QBLauncherEntry> entry);

    // The program's desktop-file id, "vanteo.desktop".
    static QString desktopFileId();
};

// The entry on the session bus.
class QBDBusLauncherEntry : public QBLauncherEntry {
public:
    void setCount(qint64 count) override;
};
