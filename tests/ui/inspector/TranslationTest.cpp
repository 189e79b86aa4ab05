// Every key the inspector shows has a German entry in the compiled-in tables.
#include "platform/foundation/Localization.h"
#include "ui/kit/QBLocalize.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

// Finds the keys by searching the source text, so a new key is covered without a change here. Only
// literals written directly inside the call are found, and only in this folder, as entryList()
// does not descend into subfolders.
TEST(InspectorTranslationTest, EveryKeyHasAGermanEntry)
{
    Localization tables;
    ASSERT_TRUE(loadTranslationTables(&tables));
    tables.setPreferredLanguages({QStringLiteral("de-DE")});
    const QDir folder(QStringLiteral(VANTEO_SOURCE_DIR "/src/ui/inspector"));
    const QRegularExpression marked(QStringLiteral(R"re((?:QB_LOCALIZABLE|localize|lc)\(\s*QStringLiteral\("((?:[^"\\]|\\.)+)"\)|QB_LOCALIZABLE\("((?:[^"\\]|\\.)+)"\))re"));
    QStringList keys;
    for (const QString& name : folder.entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")})) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = marked.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            // Each alternative of the pattern has its own group: localize(QStringLiteral("OCR"))
            // fills group 1, QB_LOCALIZABLE("OCR") fills group 2. A key has at least one
            // character, so an empty group 1 means the second form matched.
            keys << (match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
        }
    }
    keys.removeDuplicates();
    // Without this, a wrong folder or a pattern that matches nothing would let the test pass with
    // no key checked.
    EXPECT_GT(keys.size(), 0);
    QStringList missing;
    for (const QString& key : keys)
        if (!tables.localizedString(key))
            missing << key;
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral(", ")).toStdString();
}
