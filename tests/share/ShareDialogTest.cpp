// The compose dialog in a real window, driven with QTest, on a private bus whose stand-in for the
// program records what it is asked to open.

#include "ShareTestSupport.h"

#include "platform/foundation/Localization.h"
#include "share/ShareViewController.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using sharetest::PrivateBus;

namespace {

// QTest::keyClicks cannot send text beyond ASCII: key events with text instead.
void typeText(QWidget* widget, const QString& text)
{
    // Key 0 leaves the text as the one thing the event carries, so "ü" arrives whole whatever the
    // keyboard layout. Each QChar gets a press and a release of its own, and sendEvent delivers at
    // once, so the field holds the full text when the function returns.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Each test gets its own bus, and the fixture owns the program's name on it, so a hand-over ends
// in bus.service inside this process. A fatal failure in SetUp keeps the test body from running,
// which is why the tests use the bus without checking it again.
class ShareDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start());
        ASSERT_TRUE(bus.ownProgramName());
        // The system's MIME database, as the helper has it.
        qputenv("XDG_DATA_DIRS", qgetenv("XDG_DATA_DIRS") + ":/usr/local/share:/usr/share");
        in = bus.xdg.path(QStringLiteral("in"));
        // Both files get the same bytes, since the tests here look at names and at the note, not
        // at the content.
        const QByteArray pdf = fixtures::pdf({fixtures::textPage({"Hotel Hamburg", "Total EUR 89,00"})});
        for (const char* name : {"hotel.pdf", "taxi.pdf"})
            ASSERT_TRUE(testsupport::writeFile(in + QLatin1Char('/') + QString::fromLatin1(name), pdf));
    }
    // The connection is stored in Qt under a fixed name. Unless it is given up here, the next
    // test's connectToBus would get the old connection back, to a daemon that is gone. Our own
    // reference goes first, because the connection closes when the last one is dropped.
    void TearDown() override
    {
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("share-dialog-client"));
    }

    // A dialog that hands over on the private bus, as the helper would on the session bus.
    std::unique_ptr<ShareViewController> makeDialog(const QList<ShareAttachment>& items)
    {
        // Made at the first dialog and kept for later ones, as the cancel test builds two dialogs
        // within one fixture.
        if (!client)
            client = std::make_unique<QDBusConnection>(
                QDBusConnection::connectToBus(bus.address, QStringLiteral("share-dialog-client")));
        auto dialog = std::make_unique<ShareViewController>(items);
        dialog->setConnection(*client);
        return dialog;
    }

    // The bare names are resolved against the input folder, as the helper resolves them against
    // its working directory.
    QList<ShareAttachment> attachments() const
    {
        return ShareSend::attachmentsFor({QStringLiteral("hotel.pdf"), QStringLiteral("taxi.pdf")}, in);
    }

    // A package can land in the runtime folder or, failing that, in the cache, so both are
    // searched. A folder that was never made lists as empty.
    QStringList packagesWritten() const
    {
        QStringList packages;
        for (const QString& folder : {bus.runtimeShareFolder(), bus.xdg.cacheHome() + QStringLiteral("/vanteo/share")})
            packages += QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        return packages;
    }

    // Declared before the client, so that it is destroyed after it and the daemon outlives the
    // connection.
    PrivateBus bus;
    QString in;
    std::unique_ptr<QDBusConnection> client;
};

TEST_F(ShareDialogTest, PostSendsTheTypedNoteAndTheItemsAndEndsWithZero)
{
    auto owned = makeDialog(attachments());
    ShareViewController& dialog = *owned;
    // The spy has to listen before the click, or an early signal would be missed.
    QSignalSpy finished(&dialog, &ShareViewController::runFinished);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(dialog.postButton()->isEnabled()) << "Post is always enabled";
    EXPECT_TRUE(dialog.isContentValid());
    typeText(dialog.noteField(), QStringLiteral("Reise nach Lübeck"));
    QTest::mouseClick(dialog.postButton(), Qt::LeftButton);
    // The hand-over is a bus call answered by this same process, so events must keep running until
    // the dialog reports its result.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !finished.isEmpty(); }, sharetest::patience));
    EXPECT_EQ(finished.first().value(0).toInt(), 0);
    EXPECT_FALSE(dialog.isVisible());

    // One call for both files: they travel together in one package, not one call per item.
    ASSERT_EQ(bus.service.calls.size(), 1);
    EXPECT_TRUE(bus.service.calls.constFirst().platformData.isEmpty());
    const QString package = QUrl(bus.service.calls.constFirst().uris.value(0)).toLocalFile();
    // The entries come sorted, with folders listed as well, so "Files" stands before
    // "Files/hotel.pdf" and "Info.plist" comes last.
    EXPECT_EQ(sharetest::entriesBelow(package),
              (QStringList{QStringLiteral("Files"), QStringLiteral("Files/hotel.pdf"), QStringLiteral("Files/taxi.pdf"),
                           QStringLiteral("Info.plist")}));
    EXPECT_EQ(sharetest::plistAsJson(package + QStringLiteral("/Info.plist")).value(QStringLiteral("note")).toString(),
              QStringLiteral("Reise nach Lübeck"));
}

TEST_F(ShareDialogTest, AnEmptyNoteFieldGivesAnEmptyNote)
{
    auto owned = makeDialog(attachments());
    ShareViewController& dialog = *owned;
    QSignalSpy finished(&dialog, &ShareViewController::runFinished);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The space key presses the focused button, which covers posting without the mouse.
    QTest::keyClick(dialog.postButton(), Qt::Key_Space);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !finished.isEmpty(); }, sharetest::patience));
    ASSERT_EQ(bus.service.calls.size(), 1);
    const QJsonObject info =
        sharetest::plistAsJson(QUrl(bus.service.calls.constFirst().uris.value(0)).toLocalFile() + QStringLiteral("/Info.plist"));
    // Asked separately, because a missing key would also read as an empty string in the next
    // check.
    ASSERT_TRUE(info.contains(QStringLiteral("note")));
    EXPECT_EQ(info.value(QStringLiteral("note")).toString(), QString());
}

TEST_F(ShareDialogTest, CancelAndEscapeWriteNothingOpenNothingAndEndWithOne)
{
    // The first round clicks Cancel, the second presses Escape; both share the bus, so its call
    // list must still be empty after the second.
    for (const bool escape : {false, true}) {
        auto owned = makeDialog(attachments());
        ShareViewController& dialog = *owned;
        QSignalSpy finished(&dialog, &ShareViewController::runFinished);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        typeText(dialog.noteField(), QStringLiteral("never sent"));
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
        // Checked without waiting: cancelling has to report its end within the click or key press
        // itself.
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.first().value(0).toInt(), 1);
        // A call or a package that came late would show up within this time; without the pause the
        // two checks below could pass too early.
        testsupport::spinFor(std::chrono::milliseconds(200));
        EXPECT_TRUE(bus.service.calls.isEmpty());
        EXPECT_TRUE(packagesWritten().isEmpty()) << packagesWritten().join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(ShareDialogTest, TheWindowIsTitledWithTheProgramsNameAndListsEveryItem)
{
    QList<ShareAttachment> items = attachments();
    // Two files and one link make the three rows expected below; the link keeps its full address
    // as its text.
    items += ShareSend::attachmentsFor({QStringLiteral("https://example.com/bill")}, in);
    auto owned = makeDialog(items);
    ShareViewController& dialog = *owned;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), lc(QStringLiteral("Billvane")));
    auto* list = dialog.findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("hotel.pdf"));
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("https://example.com/bill"));
}

}  // namespace
