// Every text the scanner window shows has a German entry.

#include "platform/foundation/Localization.h"
#include "ui/kit/QBLocalize.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

// Reads the scanner sources as text, takes the literal key out of each localizing call and looks
// it up in the German table.
TEST(ScannerTranslations, EveryKeyOfTheScannerHasAGermanEntry)
{
    Localization scratch;
    ASSERT_TRUE(loadTranslationTables(&scratch));
    QFile table(QStringLiteral(":/translations/de.json"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QJsonObject german = QJsonDocument::fromJson(table.readAll()).object();
    // Malformed JSON gives an empty object and stops the test here.
    ASSERT_FALSE(german.isEmpty());

    // For lc(QStringLiteral("Scanner busy")) the capture is Scanner busy. An escaped quote does
    // not end the key, and the word boundary keeps calc( from matching as lc(.
    static const QRegularExpression call(
        QStringLiteral(R"re((?:\blc|\blocalize|QB_LOCALIZABLE)\s*\(\s*(?:QStringLiteral\s*\(\s*)?"((?:[^"\\]|\\.)*)")re"));
    QStringList keys;
    QStringList missing;
    QDirIterator files(QStringLiteral(VANTEO_SOURCE_DIR "/src/app/scanner"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        auto matches = call.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            const QString key = matches.next().captured(1);
            keys.append(key);
            // An absent key or a value that is not a string reads as empty, so both count as
            // missing.
            const QString text = german.value(key).toString();
            if (text.isEmpty() || text == Localization::notFoundMarker)
                missing.append(key);
        }
    }
    // Without a key known to be in the sources, a pattern or folder that matched nothing would
    // pass with an empty missing list.
    EXPECT_TRUE(keys.contains(QStringLiteral("Scanner busy")));
    EXPECT_TRUE(missing.isEmpty()) << "Keys without a German entry:\n" << missing.join(u'\n').toStdString();
}
