/*
 * Finds interface texts by key in tables held in memory, one table per language. The preferred
 * languages are expanded into a lookup order when they are set, and a lookup walks that order
 * until a table yields a usable text. Loading runs from folder to file to JSON to the bulk insert,
 * which is where the texts reach the tables. Each instance guards its tables and order with a
 * read-write lock, while a separate mutex guards which instance is the shared one.
 */
#include "platform/foundation/Localization.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>

#include <nlohmann/json.hpp>

namespace {

// Table names and the lookup order both pass through here, so " pt_BR " and "pt-br" meet as
// "pt-br". A name stored without this step would not be found.
QString normalizedLanguage(const QString& language)
{
    QString result = language.trimmed().toLower();
    result.replace(u'_', u'-');
    return result;
}

// The bases of one entry come before the next entry: "de-AT", "fr" gives "de-at", "de", "fr",
// "en". A repeated language keeps its first, more preferred place.
QStringList lookupOrderFor(const QStringList& preferred)
{
    QStringList order;
    const auto add = [&order](const QString& language) {
        if (!language.isEmpty() && !order.contains(language))
            order.append(language);
    };
    for (const QString& entry : preferred) {
        const QString language = normalizedLanguage(entry);
        add(language);
        // "de-at" falls back on "de", "zh-hant-tw" on "zh-hant" and then "zh".
        QString base = language;
        while (base.contains(u'-')) {
            base.truncate(base.lastIndexOf(u'-'));
            add(base);
        }
    }
    // English goes last, unless the preferred languages already gave it an earlier place.
    add(Localization::englishLanguage);
    return order;
}

bool isTranslation(const QString& text)
{
    return !text.isEmpty() && text != Localization::notFoundMarker;
}

QMutex& sharedMutex()
{
    static QMutex mutex;
    return mutex;
}

// The caller must hold sharedMutex() for as long as it uses the reference, because setShared()
// assigns through it.
std::shared_ptr<Localization>& sharedInstance()
{
    static std::shared_ptr<Localization> instance = std::make_shared<Localization>();
    return instance;
}

}  // namespace

Localization::Localization()
{
    setPreferredLanguages(QLocale::system().uiLanguages());
}

void Localization::setPreferredLanguages(const QStringList& languages)
{
    // The order is worked out before locking, so readers wait only for the two assignments. Both
    // happen under one lock to keep the list and its order in step.
    const QStringList order = lookupOrderFor(languages);
    QWriteLocker lock(&m_lock);
    m_preferred = languages;
    m_lookupOrder = order;
}

QStringList Localization::preferredLanguages() const
{
    QReadLocker lock(&m_lock);
    return m_preferred;
}

void Localization::insert(const QString& language, const QString& key, const QString& text)
{
    QWriteLocker lock(&m_lock);
    m_tables[normalizedLanguage(language)].insert(key, text);
}

void Localization::insert(const QString& language, const QHash<QString, QString>& texts)
{
    QWriteLocker lock(&m_lock);
    // This creates the table when it is missing, so even an empty set of texts makes the language
    // appear in languages(). Keys that are not in the new texts keep their old text.
    QHash<QString, QString>& table = m_tables[normalizedLanguage(language)];
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
        table.insert(it.key(), it.value());
}

Result<void> Localization::loadJSON(const QString& language, const QByteArray& json)
{
    // The last argument turns exceptions off; malformed input comes back as a discarded value
    // instead.
    const nlohmann::json document = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return Error::withMessage(QStringLiteral("The translation table for \"%1\" is not a JSON object.").arg(language));
    // Texts are gathered here first, so a bad value halfway through leaves the table as it was.
    QHash<QString, QString> texts;
    texts.reserve(qsizetype(document.size()));
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string())
            return Error::withMessage(QStringLiteral("The translation of \"%1\" for \"%2\" is not a text.")
                                          .arg(QString::fromStdString(key), language));
        texts.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    // insert() takes the write lock itself, so it must not be held here.
    insert(language, texts);
    return Result<void>::success();
}

Result<void> Localization::loadFile(const QString& language, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error::withMessage(
            QStringLiteral("The translation table %1 could not be read: %2").arg(path, file.errorString()));
    return loadJSON(language, file.readAll());
}

Result<void> Localization::loadTables(const QString& folder)
{
    const QDir dir(folder);
    // Sorting by name fixes the load order. When two names normalize to the same language, such as
    // "pt-BR.json" and "pt_BR.json", the later file wins for keys they share.
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Readable, QDir::Name);
    if (files.isEmpty())
        return Error::withMessage(QStringLiteral("No translation tables in %1.").arg(folder));
    QStringList failures;
    for (const QString& file : files) {
        const QString language = file.chopped(int(qstrlen(".json")));
        Result<void> loaded = loadFile(language, dir.filePath(file));
        if (!loaded)
            failures.append(loaded.error().message);
    }
    // An error here does not mean that nothing was loaded: the tables that could be read stay in
    // place.
    if (!failures.isEmpty())
        return Error::withMessage(failures.join(u'\n'));
    return Result<void>::success();
}

QStringList Localization::languages() const
{
    QReadLocker lock(&m_lock);
    QStringList result = m_tables.keys();
    result.sort();
    return result;
}

void Localization::clear()
{
    QWriteLocker lock(&m_lock);
    m_tables.clear();
}

std::optional<QString> Localization::localizedString(const QString& key) const
{
    if (key.isEmpty())
        return std::nullopt;
    QReadLocker lock(&m_lock);
    // A missing table, a missing key and an unusable text all lead on to the next language, so a
    // gap in "de-at" is filled from "de" before English.
    for (const QString& language : m_lookupOrder) {
        const auto table = m_tables.constFind(language);
        if (table == m_tables.constEnd())
            continue;
        const auto text = table->constFind(key);
        if (text != table->constEnd() && isTranslation(*text))
            return *text;
    }
    return std::nullopt;
}

QString Localization::lc(const QString& key) const
{
    return localizedString(key).value_or(key);
}

// The caller gets its own share of the instance, which stays alive even if setShared() replaces it
// meanwhile.
std::shared_ptr<Localization> Localization::shared()
{
    QMutexLocker lock(&sharedMutex());
    return sharedInstance();
}

void Localization::setShared(std::shared_ptr<Localization> localization)
{
    QMutexLocker lock(&sharedMutex());
    // A null pointer installs a new instance without tables, so shared() has an object to return.
    sharedInstance() = localization ? std::move(localization) : std::make_shared<Localization>();
}

QString lc(const QString& key)
{
    return Localization::shared()->lc(key);
}

std::optional<QString> localizedString(const QString& key)
{
    return Localization::shared()->localizedString(key);
}
