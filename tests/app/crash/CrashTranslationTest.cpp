// Every text the reporter's question, the support form and their commands show has a German
// entry: the keys passed to lc() and localize() and the alert's texts.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The text of consecutive C++ string literals, with their escapes undone.
QString literalText(const QString& literals)
{
    // Matches one literal and captures what stands between its quotes. A backslash is consumed
    // together with the character after it, so an escaped quote does not end the literal.
    static const QRegularExpression piece(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QString text;
    auto pieces = piece.globalMatch(literals);
    // Neighbouring literals are joined as the compiler joins them: "Send " "now" gives "Send now".
    while (pieces.hasNext())
        text += pieces.next().captured(1);
    // Line breaks and quotes are the two escapes undone; another escape would stay in the key with
    // its backslash.
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n")).replace(QStringLiteral("\\\""), QStringLiteral("\""));
    return text;
}

}  // namespace

TEST(CrashTranslation, EveryShownTextHasAGermanEntry)
{
    QFile table(QStringLiteral(VANTEO_SOURCE_DIR "/resources/translations/de.json"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    // Text that is not valid JSON gives an empty object, which the next check turns into a
    // failure.
    const QJsonObject german = QJsonDocument::fromJson(table.readAll()).object();
    ASSERT_FALSE(german.isEmpty());
    // Finds a QStringLiteral in four places: as first argument of lc() or localize(), assigned to
    // a name ending in Text, and as second argument of addItem(). A text put together in another
    // way is not seen by this test.
    static const QRegularExpression call(QStringLiteral(
        R"re((?:\blc\s*\(|\blocalize\s*\(|\b\w+Text\s*=|addItem\s*\(\s*\w+\s*,)\s*QStringLiteral\s*\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\))re"));
    const QStringList files{QStringLiteral(VANTEO_SOURCE_DIR "/src/app/crash/VelCrashManager.cpp"),
                            QStringLiteral(VANTEO_SOURCE_DIR "/src/app/crash/VelSupportForm.cpp"),
                            QStringLiteral(VANTEO_SOURCE_DIR "/src/app/shell/VelAppDelegate.cpp"),
                            QStringLiteral(VANTEO_SOURCE_DIR "/src/app/shell/CocoaAppDelegate.cpp"),
                            QStringLiteral(VANTEO_SOURCE_DIR "/src/app/commands/QBAppCommands.cpp")};
    int keys = 0;
    for (const QString& path : files) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        auto matches = call.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            const QString key = literalText(matches.next().captured(1));
            // Passes over keys that are not shown as text: empty ones, addresses, and single
            // lower-case words without a full stop. So "error" is skipped, while "Send" and "send
            // it" are looked up.
            if (key.isEmpty() || key.contains(QStringLiteral("://")) || (!key.contains(QLatin1Char(' ')) && key.front().isLower() && !key.contains(QLatin1Char('.'))))
                continue;
            ++keys;
            EXPECT_TRUE(german.contains(key)) << QFileInfo(path).fileName().toStdString() << ": " << key.toStdString();
        }
    }
    // Without a lower bound the test would also pass if the pattern no longer matched anything.
    // Repeated keys count each time.
    EXPECT_GT(keys, 20);
}
