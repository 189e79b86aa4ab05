// Every text the shell shows has a German entry: the keys its code passes to lc() or marks with
// QB_LOCALIZABLE().

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(ShellTranslation, EveryShownTextHasAGermanEntry)
{
    QFile table(QStringLiteral(VANTEO_SOURCE_DIR "/resources/translations/de.json"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QJsonObject german = QJsonDocument::fromJson(table.readAll()).object();
    ASSERT_FALSE(german.isEmpty());

    // The capture keeps the literal in its source spelling, escapes undecoded, so keys are
    // compared with the table that way. The word boundary before lc leaves out calls whose names
    // merely end in those letters.
    static const QRegularExpression call(
        QStringLiteral(R"re((?:\blc|QB_LOCALIZABLE)\s*\(\s*(?:QStringLiteral\s*\(\s*)?"((?:[^"\\]|\\.)*)")re"));
    QStringList files;
    // Without a Subdirectories flag only the folder itself is listed; sources outside it that show
    // text have to be appended by hand, as the two below.
    QDirIterator shell(QStringLiteral(VANTEO_SOURCE_DIR "/src/app/shell"), {QStringLiteral("*.cpp")}, QDir::Files);
    while (shell.hasNext())
        files.append(shell.next());
    files.append(QStringLiteral(VANTEO_SOURCE_DIR "/src/platform/foundation/QBHandOffPackage.cpp"));
    files.append(QStringLiteral(VANTEO_SOURCE_DIR "/src/app/main.cpp"));
    int keys = 0;
    for (const QString& path : std::as_const(files)) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        auto matches = call.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            const QString key = matches.next().captured(1);
            ++keys;
            EXPECT_TRUE(german.contains(key)) << QFileInfo(path).fileName().toStdString() << ": " << key.toStdString();
        }
    }
    // A pattern or folder that matched nothing would let the loop pass without checking a single
    // key.
    EXPECT_GT(keys, 0);
}
