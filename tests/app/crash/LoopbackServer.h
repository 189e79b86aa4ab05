/*
 * Collects the bytes of each connection in a buffer until the header and the announced body are
 * complete, then stores the request, answers and closes. It runs on the event loop of the thread
 * that made it, so a test has to keep that loop turning while it waits for a request. Tests take
 * the address from url() or host(), set status before the request arrives and read requests
 * afterwards.
 */
#pragma once

// An HTTP server on 127.0.0.1 for the reporter's and the support form's tests: it answers every
// request with one status and records method, path, headers and body. One request per
// connection.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

namespace crashtest {

class LoopbackServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    LoopbackServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so all of them are taken.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    }

    QString url(const QString& path = QStringLiteral("/"), const QString& user = QString()) const
    {
        const QString userPart = user.isEmpty() ? QString() : user + QLatin1Char('@');
        return QStringLiteral("http://") + userPart + QStringLiteral("127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    QString host() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // Read at the moment of answering, so a test can change it between requests.
    int status = 200;
    QList<Request> requests;

private:
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        // TCP may deliver a request in pieces. Until the blank line after the headers is there,
        // the bytes stay in the buffer for the next call.
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // Without the header the length is 0, and the request is complete with its headers.
        const qsizetype length = request.headers.value("content-length").toLongLong();
        // The 4 is the length of the blank line's characters; what follows them is body.
        if (buffer.size() - (end + 4) < length)
            return;
        request.body = buffer.mid(end + 4, length);
        requests.append(request);
        // Ends the life of the reference above. Everything needed from the buffer has been copied
        // into the request by now.
        m_buffers.remove(socket);
        // Bytes that still arrive would otherwise start a new buffer for a request already
        // answered.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        const QByteArray body = status < 300 ? QByteArray("{}") : QByteArray("no");
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes once the answer has been written out, so nothing of it is lost.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

}  // namespace crashtest
