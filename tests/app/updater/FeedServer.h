#pragma once

// A feed server on 127.0.0.1 for the updater's tests: each path answers with a status, a body
// and extra headers, or never; every request's path and query is recorded. One request per
// connection. Also a test Ed25519 key pair made with OpenSSL.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

namespace updatertest {

struct Route {
    int status = 200;
    QByteArray body;
    QByteArray extraHeaders;  // "Location: …\r\n"
    bool never = false;        // reads the request and never answers
};

class FeedServer : public QObject {
public:
    FeedServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    void route(const QString& path, Route route) { m_routes.insert(path, std::move(route)); }

    // The requests so far: path and decoded query.
    struct Request {
        QString path;
        QList<std::pair<QString, QString>> query;
        QByteArray userAgent;
    };
    QList<Request> requests;

private:
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        const QUrl target(QStringLiteral("http://x") + QString::fromLatin1(first.value(1)));
        Request request;
        request.path = target.path();
        for (const auto& item : QUrlQuery(target).queryItems(QUrl::FullyDecoded))
            request.query.append({item.first, item.second});
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("user-agent:"))
                request.userAgent = line.mid(11).trimmed();
        requests.append(request);
        m_buffers.remove(socket);
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        const Route route = m_routes.value(request.path, Route{404, "not found", {}, false});
        if (route.never)
            return;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\n";
        response += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n";
        response += route.extraHeaders + "\r\n" + route.body;
        socket->write(response);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QString, Route> m_routes;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// An Ed25519 key pair for one test.
class TestKey {
public:
    TestKey()
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EXPECT_EQ(EVP_PKEY_keygen_init(context), 1);
        EXPECT_EQ(EVP_PKEY_keygen(context, &m_key), 1);
        EVP_PKEY_CTX_free(context);
    }
    ~TestKey() { EVP_PKEY_free(m_key); }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    QString publicKeyText() const
    {
        unsigned char raw[32];
        size_t length = sizeof raw;
        EXPECT_EQ(EVP_PKEY_get_raw_public_key(m_key, raw, &length), 1);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), int(length)).toBase64());
    }

    // The base64 text of the signature, with a line end as the signing script writes it.
    QByteArray sign(const QByteArray& data) const
    {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        unsigned char signature[64];
        size_t length = sizeof signature;
        EXPECT_EQ(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key), 1);
        EXPECT_EQ(EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                                 size_t(data.size())),
                  1);
        EVP_MD_CTX_free(context);
        return QByteArray(reinterpret_cast<const char*>(signature), int(length)).toBase64() + "\n";
    }

    // The private key in PEM, for the signing script.
    QByteArray privateKeyPem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        EXPECT_EQ(PEM_write_bio_PrivateKey(bio, m_key, nullptr, nullptr, 0, nullptr, nullptr), 1);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        QByteArray pem(data, int(length));
        BIO_free(bio);
        return pem;
    }

private:
    EVP_PKEY* m_key = nullptr;
};

}  // namespace updatertest
