#pragma once

#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QHash>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The translation tables of the interface texts. Interface texts are written as keys (usually the
// English text itself, sometimes a dotted key such as "filter.documents" whose English text is
// registered under "en"). The application fills the tables at start-up from its translation
// resources, one table per language.
//
// A lookup tries each of the preferred languages in order ("de-AT" also tries "de"), then English;
// a key that none of them holds has no translation. An empty text, or the marker text
// "__QB_NOT_FOUND__", in a table counts as no translation, so a half-finished table never blanks
// a label.
//
// Safe to use from any thread.
class Localization {
public:
    // The marker text that stands for "no translation" where a text has to be passed on.
    static inline const QString notFoundMarker = QStringLiteral("__QB_NOT_FOUND__");
    static inline const QString englishLanguage = QStringLiteral("en");

    // Preferred languages from the system's interface languages.
    Localization();

    // Languages to try, most preferred first ("de-DE", "en-GB" or "de"; "_" is read as "-").
    void setPreferredLanguages(const QStringList& languages);
    QStringList preferredLanguages() const;

    // Adds texts to the table of `language`, replacing texts of the same keys.
    void insert(const QString& language, const QString& key, const QString& text);
    void insert(const QString& language, const QHash<QString, QString>& texts);
    // Reads a table from JSON: one object whose members are key and text. A value that is not a
    // text, or JSON that is not such an object, is an error and adds nothing.
    Result<void> loadJSON(const QString& language, const QByteArray& json);
    // The same from a file (a Qt resource path ":/..." serves).
    Result<void> loadFile(const QString& language, const QString& path);
    // Reads every table of a folder: each file "<language>.json" is the table of that language
    // ("de.json", "pt-BR.json"). A table that cannot be read is reported and the others are still
    // read; a folder without tables is an error.
    Result<void> loadTables(const QString& folder);
    // The languages that have a table, in lower case and sorted.
    QStringList languages() const;
    // Forgets every table.
    void clear();

    // The translation of `key`, or nothing when no table holds one.
    std::optional<QString> localizedString(const QString& key) const;
    // The translation of `key`, or the key itself.
    QString lc(const QString& key) const;

    // The tables the application uses. There is always one; tests may replace it and put the
    // previous one back.
    static std::shared_ptr<Localization> shared();
    static void setShared(std::shared_ptr<Localization> localization);

private:
    mutable QReadWriteLock m_lock;
    QStringList m_preferred;
    // The languages to look in, in order: the preferred ones with their base languages, then
    // English, each once, in lower case.
    QStringList m_lookupOrder;
    QHash<QString, QHash<QString, QString>> m_tables;
};

// The localised text of a key from the shared tables, or the key itself when none is known.
QString lc(const QString& key);
// The translation of a key from the shared tables, or nothing.
std::optional<QString> localizedString(const QString& key);
