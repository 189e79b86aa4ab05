// Every text the settings and preferences windows show has a German entry, and each listed pane
// an English title (its key is the class name).

#include "app/settings/QBSettingsViewController.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. A file that
// cannot be opened or parsed gives an empty object.
QJsonObject table(const char* language)
{
    QFile file(QStringLiteral(VANTEO_SOURCE_DIR "/resources/translations/%1.json").arg(QString::fromLatin1(language)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

TEST(SettingsTranslation, EveryShownTextHasAGermanEntry)
{
    const QJsonObject german = table("de");
    const QJsonObject english = table("en");
    ASSERT_FALSE(german.isEmpty());
    // Captures the text between the quotes and steps over escaped characters, so an escaped quote
    // does not end it. The key is compared as it stands in the source, with its escapes.
    static const QRegularExpression marked(QStringLiteral(R"re(QB_LOCALIZABLE\(\s*"((?:[^"\\]|\\.)*)")re"));
    // Without the Subdirectories flag only the folder itself is searched.
    QDirIterator sources(QStringLiteral(VANTEO_SOURCE_DIR "/src/app/settings"), {QStringLiteral("*.cpp")}, QDir::Files);
    QStringList found;
    while (sources.hasNext()) {
        const QString path = sources.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (auto matches = marked.globalMatch(QString::fromUtf8(file.readAll())); matches.hasNext();) {
            const QString key = matches.next().captured(1);
            found.append(key);
            EXPECT_TRUE(german.contains(key)) << QFileInfo(path).fileName().toStdString() << ": " << key.toStdString();
        }
    }
    // Guards against a pattern or folder that matches nothing, in which case the loop would pass
    // without checking a single text.
    EXPECT_TRUE(found.contains(QStringLiteral("Do you really want to change the default currency of this library?")));
    EXPECT_TRUE(german.contains(QStringLiteral("Preferences…")));
    for (const QString& pane : QBSettingsViewController::names()) {
        EXPECT_TRUE(german.contains(pane)) << pane.toStdString();
        EXPECT_TRUE(english.contains(pane)) << pane.toStdString();
    }
}
