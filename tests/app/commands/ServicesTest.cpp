// Content handed over on the bus: what reaches the import, the size limit and sandboxed callers.
#include "CommandsFixture.h"

#include "app/commands/QBServicesAdaptor.h"
#include "app/shell/QBApplicationBus.h"
#include "import/QBPasteboardHelper.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <gtest/gtest.h>

#include <unistd.h>

using commandstest::PrivateBus;

namespace {

// The bus object needs a handler, but these tests only send content, so requests to activate or
// open are ignored.
struct NoHandler : QBApplicationBusHandler {
    void busActivate(const QVariantMap&) override {}
    void busOpen(const QList<QUrl>&, const QVariantMap&) override {}
    void busActivateAction(const QString&, const QVariantList&, const QVariantMap&) override {}
};

// The service and the caller live in the same thread. A blocking call would wait for an answer
// that this very thread has to give, so the call is asynchronous and the event loop turns until
// the reply is there.
QDBusPendingReply<> importContent(QDBusConnection& client, const QMap<QString, QByteArray>& content)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("de.tavrolin.Vanteo"), QStringLiteral("/de/tavrolin/Vanteo"),
                                                       QStringLiteral("de.tavrolin.Vanteo.Services"), QStringLiteral("ImportContent"));
    call << QVariant::fromValue(content);
    QDBusPendingReply<> reply = client.asyncCall(call, 60000);
    testsupport::spinUntil([&] { return reply.isFinished(); }, std::chrono::seconds(60));
    return reply;
}

TEST(ServicesTest, ContentReachesTheImportUpTo20MiB)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "dbus-daemon did not start";
    // Has to come before the first call: Qt cannot put the map into a message until its type is
    // registered with D-Bus.
    qDBusRegisterMetaType<QMap<QString, QByteArray>>();
    NoHandler handler;
    QBApplicationBus program(&handler);
    QList<std::shared_ptr<QBPasteboard>> received;
    QBServicesAdaptor services(&program, [&](std::shared_ptr<QBPasteboard> pasteboard) { received.append(pasteboard); });
    // Nobody else is on the private bus, so the program must become the owner of its name; the
    // calls are addressed to that name.
    ASSERT_EQ(program.start(bus.connect(QStringLiteral("program"))), QBApplicationBus::Start::owner);
    // A second connection makes the caller a separate peer, so the content really travels through
    // the daemon.
    QDBusConnection client = bus.connect(QStringLiteral("client"));

    const QByteArray pdf = "%PDF-1.4 test";
    QDBusPendingReply<> small = importContent(client, {{QStringLiteral("application/pdf"), pdf},
                                                       {QStringLiteral("text/uri-list"), "file:///home/u/a.pdf\r\nhttps://example.org/b"}});
    ASSERT_FALSE(small.isError()) << small.error().message().toStdString();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0]->data(QStringLiteral("application/pdf")), pdf);
    // Same user, same mount namespace: the file stays.
    EXPECT_TRUE(received[0]->data(QStringLiteral("text/uri-list")).contains("file:///home/u/a.pdf"));

    // 21 MiB is 22,020,096 bytes, above the limit of 20,971,520.
    QDBusPendingReply<> large = importContent(client, {{QStringLiteral("application/pdf"), QByteArray(21 * 1024 * 1024, 'x')}});
    ASSERT_TRUE(large.isError());
    EXPECT_EQ(large.error().type(), QDBusError::LimitsExceeded);
    // The count stays at one: content that is too large is refused before it reaches the import
    // callback.
    EXPECT_EQ(received.size(), 1);
}

TEST(ServicesTest, ASandboxedCallerHasItsFilesDropped)
{
    EXPECT_TRUE(QBServicesAdaptor::sharesMountNamespace(uint(::getpid())));
    // No caller has process id 0, and an id that cannot be looked up counts as not shared.
    EXPECT_FALSE(QBServicesAdaptor::sharesMountNamespace(0));
    // The list mixes lower and upper case schemes, since URL schemes ignore case, and uses bare
    // line feeds where the other test has CRLF. The plain text only looks like a file URL and must
    // come through unchanged.
    const QMap<QString, QByteArray> content{{QStringLiteral("text/uri-list"), "file:///app/x.pdf\nFILE:///y.pdf\nhttps://example.org/z"},
                                            {QStringLiteral("text/plain"), "file:///kept-as-text"}};
    // False says that the caller does not share the mount namespace. Its paths may then name other
    // files here, or none, so file URLs are dropped and web addresses stay.
    const std::shared_ptr<QBPasteboard> sandboxed = QBServicesAdaptor::pasteboardFor(content, false);
    EXPECT_EQ(sandboxed->data(QStringLiteral("text/uri-list")), QByteArray("https://example.org/z"));
    EXPECT_EQ(sandboxed->data(QStringLiteral("text/plain")), QByteArray("file:///kept-as-text"));
    // Only files: the type goes altogether.
    const std::shared_ptr<QBPasteboard> onlyFiles =
        QBServicesAdaptor::pasteboardFor({{QStringLiteral("text/uri-list"), "file:///a.pdf\n"}}, false);
    EXPECT_FALSE(onlyFiles->hasType(QStringLiteral("text/uri-list")));
}

}  // namespace
