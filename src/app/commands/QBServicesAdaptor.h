#pragma once

// "de.tavrolin.Vanteo.Services" beside the application interface at "/de/tavrolin/Vanteo":
// ImportContent(a{say}) takes MIME types and their bytes from another program of this user, as
// a pasteboard, and hands them to the import (20 MiB in all at most). A caller in another mount
// namespace (a Flatpak or Snap sandbox) has its "file:" URIs dropped: its paths are not ours.

#include <QByteArray>
#include <QDBusAbstractAdaptor>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

class QBApplicationBus;
class QBPasteboard;

class QBServicesAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "de.tavrolin.Vanteo.Services")

public:
    static constexpr qint64 maximumBytes = 20 * 1024 * 1024;

    using Importer = std::function<void(std::shared_ptr<QBPasteboard> pasteboard)>;
    // Attached to the program's bus object (before or after it is registered).
    QBServicesAdaptor(QBApplicationBus* busObject, Importer importer);

    // The content a caller hands over, with "file:" URIs dropped for a caller outside our mount
    // namespace.
    static std::shared_ptr<QBPasteboard> pasteboardFor(const QMap<QString, QByteArray>& content, bool sameMounts);
    // Whether the process shares this process's mount namespace.
    static bool sharesMountNamespace(uint pid);

public Q_SLOTS:
    void ImportContent(const QMap<QString, QByteArray>& content);

private:
    QBApplicationBus* m_bus;
    Importer m_importer;
};
