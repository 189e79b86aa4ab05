// Every text the commands show has a German entry: the keys passed to lc() and the menu titles.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(CommandsTranslation, EveryShownTextHasAGermanEntry)
{
    // The table is read from the source tree, whose path is compiled in, and not from the
    // program's resources.
    QFile table(QStringLiteral(VANTEO_SOURCE_DIR "/resources/translations/de.json"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QJsonObject german = QJsonDocument::fromJson(table.readAll()).object();
    // Text that does not parse also gives an empty object, so a broken table stops the test here.
    ASSERT_FALSE(german.isEmpty());

    // Captures the first string literal of an lc() call or the second argument of addItem and
    // addMenu: addItem(menu, QStringLiteral("Quit")) gives Quit. Keys passed as variables are not
    // seen, and escapes stay as written in the source.
    static const QRegularExpression call(QStringLiteral(
        R"re((?:\blc\s*\(|\baddItem\s*\(\s*\w+\s*,|\baddMenu\s*\(\s*\w+\s*,)\s*(?:QStringLiteral\s*\(\s*)?"((?:[^"\\]|\\.)*)")re"));
    QDirIterator sources(QStringLiteral(VANTEO_SOURCE_DIR "/src/app/commands"), {QStringLiteral("*.cpp")}, QDir::Files);
    // Kept to show at the end that the pattern matched; a scan that found nothing would otherwise
    // pass.
    QStringList found;
    while (sources.hasNext()) {
        const QString path = sources.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        auto matches = call.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            const QString key = matches.next().captured(1);
            found.append(key);
            EXPECT_TRUE(german.contains(key)) << QFileInfo(path).fileName().toStdString() << ": " << key.toStdString();
        }
    }
    // The scan sees the menus at all.
    EXPECT_TRUE(found.contains(QStringLiteral("Import Clipboard")));
    EXPECT_TRUE(found.contains(QStringLiteral("Are there receipts to be filed?")));
}
