/*
 * Collects what each connection sends until the blank line that ends the request headers, notes
 * the path and writes the answer stored for it, or a 404. All of this runs in slots, so whoever
 * waits for an answer on the serving thread must keep its event loop turning. The list of paths is
 * guarded by a mutex; the answers and the connection count are not, so route() and connections()
 * belong on the serving thread.
 */
#pragma once

// A tiny HTTP server on 127.0.0.1 for tests, served by the main thread's event loop: fixed
// answers by path, and a note of every path asked for.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

class LocalHttpServer : public QObject {
public:
    // The defaults describe an empty HTML page with status 200. silent outweighs the other fields,
    // since serve() returns before it builds a reply.
    struct Answer {
        int status = 200;
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray body;
        // Extra header lines ("Location: /x").
        QList<QByteArray> headers;
        // Never answers (the connection stays open).
        bool silent = false;
        // Sends no Content-Length and closes after the body.
        bool noLength = false;
    };

    LocalHttpServer()
    {
        // No port is given, so the system picks a free one. Tests must therefore take addresses
        // from url().
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                serve(socket);
            }
        });
    }

    // A second answer for the same path replaces the first.
    void route(const QByteArray& path, Answer answer) { m_answers.insert(path, std::move(answer)); }
    void route(const QByteArray& path, int status, const QByteArray& contentType, const QByteArray& body,
               const QList<QByteArray>& headers = {})
    {
        Answer answer;
        answer.status = status;
        answer.contentType = contentType;
        answer.body = body;
        answer.headers = headers;
        route(path, std::move(answer));
    }

    // The path needs its leading slash, as it directly follows the port.
    QUrl url(const QByteArray& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QString::fromLatin1(path)));
    }
    quint16 port() const { return m_server.serverPort(); }

    // Connections made, with or without a request.
    int connections() const { return m_connections; }

    QStringList requested() const
    {
        QMutexLocker lock(&m_mutex);
        return m_requested;
    }

private:
    void serve(QTcpSocket* socket)
    {
        // Sockets now live as long as this object, not just as long as the QTcpServer.
        socket->setParent(this);
        // A request may arrive in several pieces, so the bytes are kept across calls of the slot.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The line GET /slow HTTP/1.1 splits into three, and the second is the path. A query
            // stays part of it, so /a?b does not find the answer for /a.
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QByteArray path = requestLine.size() > 1 ? requestLine[1] : QByteArray("/");
            {
                // Noted before the answer is chosen, so silent and unknown paths are listed too.
                QMutexLocker lock(&m_mutex);
                m_requested.append(QString::fromLatin1(path));
            }
            buffer->clear();
            Answer missing;
            missing.status = 404;
            missing.contentType = "text/plain";
            missing.body = "not found";
            const Answer answer = m_answers.value(path, missing);
            if (answer.silent)
                return;
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Type: "
                + answer.contentType + "\r\nConnection: close\r\n";
            for (const QByteArray& header : answer.headers)
                reply += header + "\r\n";
            // Without a length, only the closing of the connection tells the client where the body
            // ends.
            if (!answer.noLength)
                reply += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
            reply += "\r\n" + answer.body;
            socket->write(reply);
            // Closes only after the pending bytes have been written.
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    QHash<QByteArray, Answer> m_answers;
    mutable QMutex m_mutex;
    QStringList m_requested;
    int m_connections = 0;
};
