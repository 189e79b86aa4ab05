// Every text the window shows has a German entry: keys its code passes to lc() or localize(), the
// titles of the source list's nodes, and the texts of its interface files.
#include "platform/foundation/Localization.h"
#include "ui/kit/QBLocalize.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

const QString windowFolder = QStringLiteral(VANTEO_SOURCE_DIR "/src/ui/window");

// "file: key" for every key of the code: texts looked up, and the node titles of the tree build.
QMap<QString, QString> windowKeys()
{
    static const QRegularExpression call(
        QStringLiteral(R"re((?:\blc|\blocalize|QB_LOCALIZABLE|makeNode<\w+>|QBFilterButton>)\s*\(\s*(?:QStringLiteral\s*\(\s*)?"((?:[^"\\]|\\.)*)")re"));
    // The source-list groups name their title and unassigned row's title in a table.
    static const QRegularExpression group(
        QStringLiteral(R"re(\{settings\.show\w+, QStringLiteral\("([^"]+)"\)(?:[^{}]|\n)*?QStringLiteral\("(no-[a-z]+)"\))re"));
    QMap<QString, QString> keys;
    QDirIterator files(windowFolder, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")}, QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString source = QString::fromUtf8(file.readAll());
        const QString name = QFileInfo(path).fileName();
        if (path.endsWith(QLatin1String(".ui"))) {
            QXmlStreamReader xml(source);
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == u"string" && xml.attributes().value(QStringLiteral("notr")) != u"true") {
                    const QString text = xml.readElementText();
                    if (!text.isEmpty())
                        keys.insert(text, name);
                }
            }
            continue;
        }
        for (auto m = call.globalMatch(source); m.hasNext();) {
            const QString key = m.next().captured(1);
            if (!key.isEmpty())
                keys.insert(key, name);
        }
        for (auto m = group.globalMatch(source); m.hasNext();) {
            const auto match = m.next();
            keys.insert(match.captured(1), name);
            keys.insert(match.captured(2), name);
        }
    }
    return keys;
}

} // namespace

TEST(WindowTranslationTables, EveryTextOfTheWindowHasAGermanEntry)
{
    Localization scratch;
    ASSERT_TRUE(loadTranslationTables(&scratch));
    QFile file(QStringLiteral(":/translations/de.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject german = QJsonDocument::fromJson(file.readAll()).object();
    const QMap<QString, QString> keys = windowKeys();
    // The scan finds the node titles and the texts looked up.
    ASSERT_TRUE(keys.contains(QStringLiteral("Recent Imports")));
    ASSERT_TRUE(keys.contains(QStringLiteral("no-provider")));
    ASSERT_TRUE(keys.contains(QStringLiteral("Show Archived")));
    QStringList missing;
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
        if (german.value(it.key()).toString().isEmpty())
            missing.append(QStringLiteral("%1: \"%2\"").arg(it.value(), it.key()));
    EXPECT_TRUE(missing.isEmpty()) << "Keys without a German entry:\n" << missing.join(u'\n').toStdString();
}
