/*
 * Checks alerts, file panels and a few appearance helpers of the UI kit. Alerts and panels open as
 * window-modal sheets, and the opening call returns at once; the answer arrives later through a
 * completion. The tests therefore wait for the answer with a time limit and keep the captured
 * locals alive until it has come. A responder can be installed in place of the sheet; it is static
 * state, so the test that sets it also clears it.
 */
#include "KitLocalizationFixture.h"

#include "ui/kit/QBAlert.h"
#include "ui/kit/QBAppearance.h"
#include "ui/kit/QBOpenPanel.h"

#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

class QBAlertTest : public KitLocalizationTest {
protected:
    // Gives the fixture the two German texts by which the tests recognize the translated message
    // and button.
    QHash<QString, QString> germanTexts() const override
    {
        return {{QStringLiteral("Delete"), QStringLiteral("Löschen")}, {QStringLiteral("Cancel"), QStringLiteral("Abbrechen")}};
    }
};

// Message and button titles are given as keys and shown translated, and the answer follows from
// the button's place in the list: Cancel is second, so secondButtonReturn.
TEST_F(QBAlertTest, ASheetAnswersThroughItsCompletion)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QBAlert alert;
    alert.messageText = QStringLiteral("Delete");
    alert.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
    // Zero stands for "no answer yet"; the waits below depend on no answer being 0.
    int answer = 0;
    alert.beginSheetModalForWindow(&window, [&](int response) { answer = response; });
    // No event loop of its own: the call is back, the sheet is open.
    EXPECT_EQ(answer, 0);
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("Löschen"));
    QPushButton* cancel = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        // Looked up by the translated title, which also proves that button titles are translated.
        if (button->text() == QStringLiteral("Abbrechen"))
            cancel = qobject_cast<QPushButton*>(button);
    }
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer != 0; }, 5000));
    EXPECT_EQ(answer, QBAlert::secondButtonReturn);

    // OK of a plain alert answers 1000.
    QBAlert plain;
    plain.messageText = QStringLiteral("Done");
    answer = 0;
    plain.beginSheetModalForWindow(&window, [&](int response) { answer = response; });
    QMessageBox* second = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The first box may still be a child of the window after it was closed, so the visible
            // one is taken.
            for (QMessageBox* b : window.findChildren<QMessageBox*>())
                if (b->isVisible())
                    second = b;
            return second != nullptr;
        },
        5000));
    second->buttons().first()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer == QBAlert::firstButtonReturn; }, 5000));
}

// Dismissal is told apart from a button press on request: with answersDismissal false the last
// button counts as the answer, here Cancel, and with true the completion gets abortReturn.
TEST_F(QBAlertTest, AnAlertClosedWithoutAButtonAnswersItsLastButtonOrAbort)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const bool answersDismissal : {false, true}) {
        SCOPED_TRACE(answersDismissal);
        QBAlert alert;
        alert.messageText = QStringLiteral("Delete");
        alert.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
        alert.answersDismissal = answersDismissal;
        int answer = 0;
        alert.beginSheetModalForWindow(&window, [&](int response) { answer = response; });
        QMessageBox* box = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QMessageBox* b : window.findChildren<QMessageBox*>())
                    if (b->isVisible())
                        box = b;
                return box != nullptr;
            },
            5000));
        // Closed as the program does when it quits: no button was pressed. The box deletes itself.
        QPointer<QMessageBox> closed(box);
        box->done(0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer != 0; }, 5000));
        EXPECT_EQ(answer, answersDismissal ? int(QBAlert::abortReturn) : int(QBAlert::secondButtonReturn));
        // Waits for the first box to go, so that the second round's search does not meet it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }, 5000));
    }
}

// With a responder set, the alert is handed to it and no QMessageBox is created. The answer still
// comes after the call has returned, just as with a real sheet, so callers see the same order in
// both cases.
TEST_F(QBAlertTest, TheTestDoubleAnswersWithoutShowing)
{
    QStringList asked;
    QBAlert::setResponder([&](const QBAlert& alert) {
        asked.append(alert.messageText);
        return int(QBAlert::firstButtonReturn);
    });
    QWidget window;
    QBAlert alert;
    alert.messageText = QStringLiteral("Sure?");
    int answer = 0;
    alert.beginSheetModalForWindow(&window, [&](int response) { answer = response; });
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer == 1000; }, 5000));
    EXPECT_EQ(asked, QStringList{QStringLiteral("Sure?")});
    EXPECT_EQ(window.findChild<QMessageBox*>(), nullptr);
    // Later tests would otherwise get this answer, from a lambda whose captured list is gone.
    QBAlert::setResponder({});
}

// Cancelling gives no value at all, which differs from an empty list of files.
TEST(QBOpenPanelTest, ASheetOrTheTestDoubleAnswersThroughTheCompletion)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTemporaryDir dir;
    QBOpenPanel panel;
    panel.directory = dir.path();
    bool answered = false;
    // Preset to a value no answer gives, so the empty result checked later must have been written
    // by the completion.
    std::optional<QStringList> chosen = QStringList{QStringLiteral("unset")};
    panel.beginSheetModalForWindow(&window, [&](std::optional<QStringList> files) {
        answered = true;
        chosen = std::move(files);
    });
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(answered);
    dialog->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
    EXPECT_FALSE(chosen.has_value());

    // The responder's path is passed on as it is; the file need not exist.
    QBOpenPanel::setResponder([](const QBOpenPanel&) { return std::optional<QStringList>(QStringList{QStringLiteral("/tmp/a.pdf")}); });
    answered = false;
    panel.beginSheetModalForWindow(&window, [&](std::optional<QStringList> files) {
        answered = true;
        chosen = std::move(files);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
    EXPECT_EQ(chosen, std::optional<QStringList>(QStringList{QStringLiteral("/tmp/a.pdf")}));
    QBOpenPanel::setResponder({});
}

TEST(QBAppearanceTest, DarkModeImagesAndTexts)
{
    QWidget light;
    QPalette palette = light.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    light.setPalette(palette);
    // Judged by the widget's own palette: black on white is light, 230 on 30 is dark.
    EXPECT_FALSE(isDarkMode(&light));
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
    light.setPalette(palette);
    EXPECT_TRUE(isDarkMode(&light));

    QImage image(10, 10, QImage::Format_ARGB32);
    // A new QImage has uninitialized pixels, so the background is cleared before one opaque pixel
    // is set.
    image.fill(Qt::transparent);
    image.setPixelColor(2, 2, QColor(0, 0, 255));
    // Replaces the color and keeps the alpha: the blue pixel becomes red, the transparent ones
    // stay transparent.
    const QImage red = imageOnColor(image, Qt::red);
    EXPECT_EQ(red.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(red.pixelColor(5, 5).alpha(), 0);

    QImage wide(100, 50, QImage::Format_ARGB32);
    wide.fill(Qt::blue);
    // Keeping the proportions takes the smaller factor: 50/100 against 50/50 gives 0.5, so 100x50
    // becomes 50x25. Without it the image is stretched to the full 50x50.
    EXPECT_EQ(imageByScalingToSize(wide, QSize(50, 50), true).size(), QSize(50, 25));
    EXPECT_EQ(imageByScalingToSize(wide, QSize(50, 50), false).size(), QSize(50, 50));
    // A target with no width gives a null image.
    EXPECT_TRUE(imageByScalingToSize(wide, QSize(0, 50), true).isNull());

    EXPECT_EQ(attributedString(QStringLiteral("<b>Bold</b> text")).toPlainText(), QStringLiteral("Bold text"));
    // A lone "<" is not markup, so the text must come through unchanged.
    EXPECT_EQ(attributedString(QStringLiteral("a < b")).toPlainText(), QStringLiteral("a < b"));
}

}  // namespace
