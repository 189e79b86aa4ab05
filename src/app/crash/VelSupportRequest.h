#pragma once

// A support request and its upload: one multipart/form-data POST to the support service's API
// host (https; plain http only to a loopback host, for tests). Attachments are files, kept as
// paths and read only while the body is written, off the main thread; a log over 10 MiB goes as
// its last 10 MiB. The attachments together may hold 25 MiB at most.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QIODevice;

struct VelSupportAttachment {
    QString name;     // the name it is sent under
    QString path;     // a file, read when sending; empty for data
    QByteArray data;  // made in memory (the preferences)
    bool isLog = false;

    // The file's size now (the data's for data); -1 when the file is gone.
    qint64 fileSize() const;
    // What is sent: the size, or the last 10 MiB of a larger log.
    qint64 sentSize() const;
    bool isCut() const { return isLog && fileSize() > maxLogBytes; }

    static constexpr qint64 maxLogBytes = qint64(10) * 1024 * 1024;
    static VelSupportAttachment file(const QString& path, bool isLog = false);
    static VelSupportAttachment fromData(const QByteArray& data, const QString& name);
};

struct VelSupportRequest {
    QString product;
    QString formIdentifier;
    QStringList languages{QStringLiteral("en"), QStringLiteral("de")};
    QString threadId;
    QString subject;
    QString replyAddress;
    QString body;
    QVariantMap metadata;
    QList<VelSupportAttachment> attachments;

    static constexpr qint64 maxAttachmentBytes = qint64(25) * 1024 * 1024;
    qint64 attachmentBytes() const;

    // Writes the multipart body with this boundary; false with a reason when a file cannot be
    // read or the attachments grew over the cap meanwhile.
    bool writeBody(QIODevice& out, const QByteArray& boundary, QString& failure) const;
    // The address the form posts to on a host ("support.example" or "https://support.example");
    // empty when it is not https, or http on a host that is not a loopback one.
    static QUrl postAddress(const QString& host);

    // Posts the request (main thread); the completion gets whether it was taken and a reason.
    void send(const QString& host, std::function<void(bool sent, const QString& failure)> completion,
              int timeoutMilliseconds = 120000) const;
};
