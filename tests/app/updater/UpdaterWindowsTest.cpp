/*
 * Clicks the buttons of the new-version sheet and records the URLs it asks to open, to check the
 * plain-text notes, the limit to https pages, the done callback and the closing of the sheet.
 */
#include "app/updater/UpdaterWindows.h"

#include "ui/kit/QBWindow.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(UpdaterWindowsTest, TheNewVersionSheetShowsNotesAsPlainTextAndOpensOnlyItsHttpsPage)
{
    QList<QUrl> opened;
    UpdaterWindows::setOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    QBMainWindow host;
    host.show();
    struct Case {
        const char* button;
        QUrl page;
        QList<QUrl> expected;
    };
    const QUrl https(QStringLiteral("https://vanteo.example/download"));
    // The same button with two pages: the https one is opened, the javascript one is not, yet done
    // must run in all three cases.
    for (const Case& c : {Case{"openPage", https, {https}}, Case{"later", https, {}},
                          Case{"openPage", QUrl(QStringLiteral("javascript:alert(1)")), {}}}) {
        SCOPED_TRACE(c.button);
        opened.clear();
        UpdateInfo info;
        info.version = QStringLiteral("1.4");
        info.notes = QStringLiteral("<img src=x> & <b>bold</b>");
        info.page = c.page;
        bool done = false;
        // QPointer turns null when the sheet is deleted, so the last check accepts a sheet that is
        // gone as well as one that is hidden.
        QPointer<QDialog> sheet = UpdaterWindows::makeNewVersionSheet(&host, info, [&done] { done = true; });
        sheet->open();
        auto* notes = sheet->findChild<QPlainTextEdit*>(QStringLiteral("notes"));
        ASSERT_TRUE(notes);
        EXPECT_EQ(notes->toPlainText(), info.notes);
        EXPECT_TRUE(notes->isReadOnly());
        auto* button = sheet->findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(done);
        EXPECT_EQ(opened, c.expected);
        QTest::qWait(20);
        EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    }
    // The opener holds a reference to the local list, so it must be replaced before the test
    // returns.
    UpdaterWindows::setOpener({});
}

}  // namespace
