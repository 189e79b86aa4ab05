/*
 * Measures attachments, writes a support request as a multipart body and posts it. send() checks
 * the host, then a pool thread runs writeBody() into a temporary file, and the watcher's finished
 * signal brings that file back to the main thread for posting. The upload works on a copy of the
 * request, so later changes by the caller do not reach it. The completion hears of an unusable
 * host, a failed body or the finished reply.
 */
#include "app/crash/VelSupportRequest.h"

#include "app/crash/VelCrashReporter.h"
#include "platform/foundation/VelLogger.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTemporaryFile>
#include <QUuid>
#include <QtConcurrent>

#include <memory>

qint64 VelSupportAttachment::fileSize() const
{
    if (path.isEmpty())
        return data.size();
    const QFileInfo info(path);
    // A folder counts as gone too, because isFile() is false for it.
    return info.isFile() ? info.size() : -1;
}

qint64 VelSupportAttachment::sentSize() const
{
    const qint64 size = fileSize();
    // A missing file counts 0 rather than -1, which keeps it from lowering the total. A 12 MiB log
    // gives 10 MiB, any other 12 MiB file its full size.
    return size < 0 ? 0 : (isLog ? std::min(size, maxLogBytes) : size);
}

VelSupportAttachment VelSupportAttachment::file(const QString& path, bool isLog)
{
    VelSupportAttachment attachment;
    attachment.path = path;
    attachment.name = QFileInfo(path).fileName();
    attachment.isLog = isLog;
    return attachment;
}

VelSupportAttachment VelSupportAttachment::fromData(const QByteArray& data, const QString& name)
{
    VelSupportAttachment attachment;
    attachment.data = data;
    attachment.name = name;
    return attachment;
}

qint64 VelSupportRequest::attachmentBytes() const
{
    qint64 total = 0;
    for (const VelSupportAttachment& attachment : attachments)
        total += attachment.sentSize();
    return total;
}

namespace {

QByteArray quotedName(const QString& name)
{
    QByteArray text = name.toUtf8();
    // Backslashes are doubled first; done after the quotes, that step would double the ones just
    // added. Line breaks become spaces because they would end the header line.
    text.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', ' ').replace('\n', ' ');
    return '"' + text + '"';
}

void field(QIODevice& out, const QByteArray& boundary, const QByteArray& name, const QByteArray& value,
           const QByteArray& type = "text/plain; charset=utf-8")
{
    // The value ends in CRLF so that the next delimiter starts on a line of its own.
    out.write("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\nContent-Type: " + type +
              "\r\n\r\n" + value + "\r\n");
}

}  // namespace

// On false, out already holds part of the body and must be thrown away.
bool VelSupportRequest::writeBody(QIODevice& out, const QByteArray& boundary, QString& failure) const
{
    field(out, boundary, "product", product.toUtf8());
    field(out, boundary, "formId", formIdentifier.toUtf8());
    // Repeats the field once per language: "en" and "de" make two parts of the same name.
    for (const QString& language : languages)
        field(out, boundary, "languages", language.toUtf8());
    if (!threadId.isEmpty())
        field(out, boundary, "threadId", threadId.toUtf8());
    field(out, boundary, "subject", subject.toUtf8());
    field(out, boundary, "email", replyAddress.toUtf8());
    field(out, boundary, "body", body.toUtf8());
    field(out, boundary, "metadata", QJsonDocument(QJsonObject::fromVariantMap(metadata)).toJson(QJsonDocument::Compact),
          "application/json");
    // Counts the bytes really read, since a file may have grown after the form checked its size.
    qint64 total = 0;
    for (const VelSupportAttachment& attachment : attachments) {
        out.write("--" + boundary + "\r\nContent-Disposition: form-data; name=\"attachment\"; filename=" +
                  quotedName(attachment.name) + "\r\nContent-Type: application/octet-stream\r\n\r\n");
        if (attachment.path.isEmpty()) {
            out.write(attachment.data);
            total += attachment.data.size();
        } else {
            QFile file(attachment.path);
            if (!file.open(QIODevice::ReadOnly)) {
                failure = QStringLiteral("%1 cannot be read").arg(attachment.name);
                return false;
            }
            qint64 left = file.size();
            if (attachment.isLog && left > VelSupportAttachment::maxLogBytes) {
                // For a 12 MiB log this skips the first 2 MiB and sends the rest, so the text may
                // begin in the middle of a line.
                file.seek(left - VelSupportAttachment::maxLogBytes);
                left = VelSupportAttachment::maxLogBytes;
            }
            // Reads in pieces of 256 KiB to keep memory use low. Since left was fixed beforehand,
            // lines appended to a log meanwhile are not sent; an empty read ends the loop if the
            // file has shrunk.
            while (left > 0) {
                const QByteArray chunk = file.read(std::min<qint64>(left, 256 * 1024));
                if (chunk.isEmpty())
                    break;
                total += chunk.size();
                if (total > maxAttachmentBytes) {
                    failure = QStringLiteral("the attachments are larger than 25 MiB");
                    return false;
                }
                out.write(chunk);
                left -= chunk.size();
            }
        }
        // Data held in memory bypasses the check in the loop and is tested here.
        if (total > maxAttachmentBytes) {
            failure = QStringLiteral("the attachments are larger than 25 MiB");
            return false;
        }
        out.write("\r\n");
    }
    out.write("--" + boundary + "--\r\n");
    return true;
}

QUrl VelSupportRequest::postAddress(const QString& host)
{
    QString text = host.trimmed();
    if (text.isEmpty())
        return QUrl();
    // Without a scheme QUrl would take a bare host name for a path, leaving host() empty.
    if (!text.contains(QStringLiteral("://")))
        text = QStringLiteral("https://") + text;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return QUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("https") &&
        !(scheme == QStringLiteral("http") && VelCrashReporter::isLoopbackHost(url.host())))
        return QUrl();
    url.setPath(url.path().isEmpty() || url.path() == QStringLiteral("/") ? QStringLiteral("/v1/messages") : url.path());
    return url;
}

void VelSupportRequest::send(const QString& host, std::function<void(bool, const QString&)> completion,
                             int timeoutMilliseconds) const
{
    const QUrl address = postAddress(host);
    if (address.isEmpty()) {
        // Runs before send() returns, so a caller must have its own state ready first.
        completion(false, QStringLiteral("no usable support host"));
        return;
    }
    // Id128 gives 32 hex digits without dashes, so the boundary has 39 characters, within the 70
    // that multipart allows.
    const QByteArray boundary = "vanteo-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    struct Written {
        std::shared_ptr<QTemporaryFile> file;
        QString failure;
    };
    const VelSupportRequest request = *this;
    auto* watcher = new QFutureWatcher<Written>(qApp);
    // Connected before setFuture(), so that a quickly finished future is not missed.
    QObject::connect(watcher, &QFutureWatcher<Written>::finished, watcher,
                     [watcher, address, boundary, completion, timeoutMilliseconds] {
        watcher->deleteLater();
        Written written = watcher->result();
        if (!written.file) {
            completion(false, written.failure);
            return;
        }
        // Writing left the position at the end; without the seek the post would start there.
        written.file->seek(0);
        // Parented to the application, as the watcher is about to be deleted and would take the
        // upload with it.
        auto* network = new QNetworkAccessManager(watcher->parent());
        QNetworkRequest post(address);
        post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/form-data; boundary=" + boundary));
        post.setHeader(QNetworkRequest::ContentLengthHeader, written.file->size());
        // Redirects are not followed: a 302 reply falls outside 200 to 299 and is reported as
        // "HTTP status 302".
        post.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        post.setTransferTimeout(timeoutMilliseconds);
        QNetworkReply* reply = network->post(post, written.file.get());
        // Capturing the file keeps it open and on disk until the reply has finished, because
        // post() reads from it without owning it.
        QObject::connect(reply, &QNetworkReply::finished, network, [reply, network, file = written.file, completion] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
            const QString failure = ok ? QString()
                                       : (reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                                  : QStringLiteral("HTTP status %1").arg(status));
            reply->deleteLater();
            network->deleteLater();
            completion(ok, failure);
        });
    });
    watcher->setFuture(QtConcurrent::run([request, boundary]() -> Written {
        Written written;
        auto file = std::make_shared<QTemporaryFile>();
        if (!file->open()) {
            written.failure = QStringLiteral("no temporary file");
            return written;
        }
        if (!request.writeBody(*file, boundary, written.failure))
            return written;
        file->flush();
        // An object can be moved only from the thread it lives in, so the worker hands the file
        // over itself before the main thread uses it.
        file->moveToThread(QCoreApplication::instance()->thread());
        written.file = std::move(file);
        return written;
    }));
}
