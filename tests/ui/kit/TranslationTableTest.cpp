// Every key the kit shows has a German entry: keys in its interface files and those its code
// passes to lc(), localize(), localizedString() or marks with QB_LOCALIZABLE().
#include "platform/foundation/Localization.h"
#include "ui/kit/QBLocalize.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace {

const QString kitFolder = QStringLiteral(VANTEO_SOURCE_DIR "/src/ui/kit");

QString unescaped(const QString& literal)
{
    QString text;
    for (qsizetype i = 0; i < literal.size(); ++i) {
        const QChar c = literal.at(i);
        if (c == u'\\' && i + 1 < literal.size()) {
            const QChar next = literal.at(++i);
            text.append(next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next);
        } else {
            text.append(c);
        }
    }
    return text;
}

// "file: key" for every key of the code.
QMap<QString, QString> codeKeys(const QString& folder)
{
    static const QRegularExpression call(
        QStringLiteral(R"re((?:\blc|\blocalize|\blocalizedString|QB_LOCALIZABLE)\s*\(\s*(?:QStringLiteral\s*\(\s*|u)?"((?:[^"\\]|\\.)*)")re"));
    QMap<QString, QString> keys;
    QDirIterator files(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString source = QString::fromUtf8(file.readAll());
        auto matches = call.globalMatch(source);
        while (matches.hasNext()) {
            const QString key = unescaped(matches.next().captured(1));
            // The marker's own definition and the documentation's examples are no keys.
            if (!key.isEmpty() && !path.endsWith(QStringLiteral("QBLocalize.h")))
                keys.insert(key, QFileInfo(path).fileName());
        }
    }
    return keys;
}

// The translatable texts of the interface files: every <string> that is not marked notr and does
// not belong to a setting (stdset="0") or a name.
QMap<QString, QString> interfaceKeys(const QString& folder)
{
    QMap<QString, QString> keys;
    QDirIterator files(folder, {QStringLiteral("*.ui")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QXmlStreamReader xml(&file);
        QList<bool> skipProperty;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"property") {
                const auto attributes = xml.attributes();
                const QString name = attributes.value(QStringLiteral("name")).toString();
                skipProperty.append(attributes.value(QStringLiteral("stdset")) == u"0" || name == u"objectName" ||
                                    name == u"styleSheet");
            } else if (xml.isEndElement() && xml.name() == u"property") {
                if (!skipProperty.isEmpty())
                    skipProperty.removeLast();
            } else if (xml.isStartElement() && xml.name() == u"string") {
                const bool notr = xml.attributes().value(QStringLiteral("notr")) == u"true";
                const bool skip = !skipProperty.isEmpty() && skipProperty.last();
                const QString text = xml.readElementText();
                if (!notr && !skip && !text.isEmpty())
                    keys.insert(text, QFileInfo(path).fileName());
            }
        }
    }
    return keys;
}

QJsonObject germanTable()
{
    // Loading the tables makes the compiled-in resources available.
    Localization scratch;
    EXPECT_TRUE(loadTranslationTables(&scratch));
    QFile file(QStringLiteral(":/translations/de.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

TEST(KitTranslationTables, EveryKeyOfTheKitHasAGermanEntry)
{
    const QJsonObject german = germanTable();
    ASSERT_FALSE(german.isEmpty());
    QMap<QString, QString> keys = codeKeys(kitFolder);
    keys.insert(interfaceKeys(kitFolder));
    ASSERT_FALSE(keys.isEmpty());

    QStringList missing;
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        const QString text = german.value(it.key()).toString();
        if (text.isEmpty() || text == Localization::notFoundMarker)
            missing.append(QStringLiteral("%1: \"%2\"").arg(it.value(), it.key()));
    }
    EXPECT_TRUE(missing.isEmpty()) << "Keys without a German entry:\n" << missing.join(u'\n').toStdString();
}

// Texts looked up in code (lc) reach the screen as the table writes them, without the interface
// walk that turns "..." into "…": the table itself writes the ellipsis as one character.
TEST(KitTranslationTables, GermanTextsWriteTheEllipsisAsOneCharacter)
{
    const QJsonObject german = germanTable();
    ASSERT_FALSE(german.isEmpty());
    QStringList dotted;
    for (auto it = german.constBegin(); it != german.constEnd(); ++it)
        if (it.value().toString().contains(QStringLiteral("...")))
            dotted.append(QStringLiteral("\"%1\": \"%2\"").arg(it.key(), it.value().toString()));
    EXPECT_TRUE(dotted.isEmpty()) << "German entries with three dots:\n" << dotted.join(u'\n').toStdString();
}

TEST(KitTranslationTables, TheScanFindsKeysInCodeAndInterfaceFiles)
{
    const QMap<QString, QString> code = codeKeys(QStringLiteral(VANTEO_SOURCE_DIR "/tests/ui/kit"));
    EXPECT_TRUE(code.contains(QStringLiteral("Sender")));
    const QMap<QString, QString> ui = interfaceKeys(QStringLiteral(VANTEO_SOURCE_DIR "/tests/ui/kit"));
    EXPECT_TRUE(ui.contains(QStringLiteral("Sender")));
    EXPECT_TRUE(ui.contains(QStringLiteral("Amount")));
    EXPECT_FALSE(ui.contains(QStringLiteral("top, left")));
    EXPECT_FALSE(ui.contains(QStringLiteral("not a key")));
}

}  // namespace
