// Every text the updater shows has a German entry: the keys it passes to lc() and the alert
// texts and buttons, which the alert translates when it shows them.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(UpdaterTranslation, EveryShownTextHasAGermanEntry)
{
    QFile table(QStringLiteral(VANTEO_SOURCE_DIR "/resources/translations/de.json"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QJsonObject german = QJsonDocument::fromJson(table.readAll()).object();
    ASSERT_FALSE(german.isEmpty());
    // Group 1 is the literal's text, with escaped quotes kept inside it. The bare comma branch
    // reaches the second and later buttons of a list, but it also matches other literal arguments,
    // which the filter below has to drop.
    static const QRegularExpression call(QStringLiteral(
        R"re((?:\blc\s*\(|(?:messageText|informativeText)\s*=|buttons\s*=\s*\{|,)\s*QStringLiteral\s*\(\s*"((?:[^"\\]|\\.)*)")re"));
    QDirIterator sources(QStringLiteral(VANTEO_SOURCE_DIR "/src/app/updater"), {QStringLiteral("UpdaterWindows.cpp")}, QDir::Files);
    int keys = 0;
    while (sources.hasNext()) {
        const QString path = sources.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        auto matches = call.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            const QString key = matches.next().captured(1);
            // Paths, links and identifiers are not shown text: a word such as openPage has no
            // space and starts in lower case, so it is skipped, while Later is kept.
            if (key.startsWith(QLatin1Char('/')) || key.startsWith(QStringLiteral("https")) ||
                (!key.contains(QLatin1Char(' ')) && key.front().isLower()))
                continue;
            ++keys;
            EXPECT_TRUE(german.contains(key)) << QFileInfo(path).fileName().toStdString() << ": " << key.toStdString();
        }
    }
    // Without this, a pattern that matches nothing would let the test pass.
    EXPECT_GT(keys, 0);
}
