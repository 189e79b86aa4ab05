#include "platform/store/StoreSearchIndex_p.h"

#include "platform/foundation/TextFolding.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/StoreError.h"
#include "platform/store/StoreSchema_p.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <optional>

#include <sqlite3.h>

namespace {

const int foldOptions = TextFolding::CaseInsensitive | TextFolding::DiacriticInsensitive;

Error sqlError(sqlite3* db, const QString& what)
{
    return StoreError::make(StoreError::SqlFailed,
                            QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
}

Result<void> exec(sqlite3* db, const QString& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : "unknown error");
        sqlite3_free(message);
        return StoreError::make(StoreError::SqlFailed, QStringLiteral("Search index: %1").arg(text));
    }
    return Result<void>::success();
}

bool tableExists(sqlite3* db, const QString& name)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &s, nullptr) !=
        SQLITE_OK)
        return false;
    const QByteArray utf8 = name.toUtf8();
    sqlite3_bind_text(s, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    return found;
}

// The entity's own and inherited indexed attributes, as declared on the entity or an ancestor.
QStringList indexedAttributes(const EntityDescription* entity)
{
    for (const EntityDescription* e = entity; e; e = e->superentity())
        if (!e->searchIndexedAttributes().isEmpty())
            return e->searchIndexedAttributes();
    return {};
}

QString triggerSql(sqlite3* db, const QString& name)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?", -1, &s, nullptr) !=
        SQLITE_OK)
        return {};
    const QByteArray utf8 = name.toUtf8();
    sqlite3_bind_text(s, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    QString sql;
    if (sqlite3_step(s) == SQLITE_ROW)
        sql = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return sql;
}

QString foldedValues(const QStringList& attributes, const QString& prefix)
{
    QStringList values;
    for (const QString& a : attributes)
        values.append(QStringLiteral("vfold(%1%2, %3)").arg(prefix, sqlQuoted(a)).arg(foldOptions));
    return values.join(QStringLiteral(", "));
}

QString quotedColumns(const QStringList& attributes)
{
    QStringList columns;
    for (const QString& a : attributes)
        columns.append(sqlQuoted(a));
    return columns.join(QStringLiteral(", "));
}

// The last two characters of each folded text, by column: with the trigrams they answer texts of
// two characters (see matches()).
QString endsTableName(const EntityDescription* entity)
{
    return StoreSearchIndex::tableName(entity) + QStringLiteral("_ends");
}

// "<letter>0, <letter>1, ...": one numbered column for each attribute.
QString numberedColumns(const QStringList& attributes, QChar letter)
{
    QStringList columns;
    for (qsizetype i = 0; i < attributes.size(); ++i)
        columns.append(letter + QString::number(i));
    return columns.join(QStringLiteral(", "));
}

// The columns of the texts' ends, and of the folded copies.
QString endColumns(const QStringList& attributes)
{
    return numberedColumns(attributes, QLatin1Char('e'));
}

QString copyColumns(const QStringList& attributes)
{
    return numberedColumns(attributes, QLatin1Char('c'));
}

QString endValues(const QStringList& attributes, const QString& prefix)
{
    QStringList ends;
    for (qsizetype i = 0; i < attributes.size(); ++i)
        ends.append(QStringLiteral("substr(%1c%2, -2)").arg(prefix).arg(i));
    return ends.join(QStringLiteral(", "));
}

const EntityDescription* indexedEntity(const EntityDescription* entity)
{
    for (const EntityDescription* e = entity; e; e = e->superentity())
        if (!e->searchIndexedAttributes().isEmpty())
            return e;
    return nullptr;
}

// The index's trigrams that begin with the two characters `text`, from its vocabulary; nothing when
// there are so many that a scan answers sooner.
Result<std::optional<QStringList>> trigramsBeginningWith(sqlite3* db, const EntityDescription* owner,
                                                         const QString& text)
{
    constexpr qsizetype most = 200;
    const QString vocabulary = StoreSearchIndex::tableName(owner) + QStringLiteral("_terms");
    if (auto r = exec(db, QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.%1 USING fts5vocab(main, %2, 'row')")
                              .arg(sqlQuoted(vocabulary), sqlQuoted(StoreSearchIndex::tableName(owner))));
        !r)
        return r.error();
    sqlite3_stmt* s = nullptr;
    const QString sql = QStringLiteral("SELECT term FROM temp.%1 WHERE term >= ?1").arg(sqlQuoted(vocabulary));
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK)
        return sqlError(db, QStringLiteral("Cannot read the search index's trigrams"));
    const QByteArray prefix = text.toUtf8();
    sqlite3_bind_text(s, 1, prefix.constData(), int(prefix.size()), SQLITE_TRANSIENT);
    QStringList trigrams;
    bool many = false;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        const QByteArray term(bytes, sqlite3_column_bytes(s, 0));
        if (!term.startsWith(prefix))
            break;  // terms come in the order of their bytes
        if (trigrams.size() == most) {
            many = true;
            break;
        }
        trigrams.append(QString::fromUtf8(term));
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return sqlError(db, QStringLiteral("Cannot read the search index's trigrams"));
    if (many)
        return std::optional<QStringList>();
    return std::optional<QStringList>(trigrams);
}

// --- The word index -----------------------------------------------------------------------------
//
// "_search_<Entity>_words" indexes the same folded copies by words, with positions: a word is a run
// of letters and digits (every character outside ASCII counts as one), and each word's token takes
// the run of other characters before it along ("rechnung", " nr", ". ", ...), so that the tokens of
// a text follow one another without gaps. A text of one word then stands within one token, and a
// text of several words is a phrase of tokens: the first ends with its first word, the middle ones
// are exactly the text's, the last begins with the rest. "_search_<Entity>_lexicon" keeps every
// token the index was given (never fewer), and "_search_<Entity>_lexgrams" finds them by trigrams.

constexpr const char* wordTokenizerName = "vwords";

bool isSeparator(unsigned char c)
{
    return c < 0x80 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

// The tokens the connection's word index was given since the lexicon last took them in.
struct WordTokens {
    QSet<QByteArray> seen;
};

int wordTokenizerCreate(void* context, const char**, int, Fts5Tokenizer** out)
{
    *out = static_cast<Fts5Tokenizer*>(context);
    return SQLITE_OK;
}

void wordTokenizerDelete(Fts5Tokenizer*) {}

int wordTokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int length,
                 int (*token)(void*, int, const char*, int, int, int))
{
    auto* tokens = reinterpret_cast<WordTokens*>(tokenizer);
    int at = 0;
    while (at < length) {
        const int start = at;
        while (at < length && isSeparator(static_cast<unsigned char>(text[at])))
            ++at;
        const int word = at;
        while (at < length && !isSeparator(static_cast<unsigned char>(text[at])))
            ++at;
        if (at == word)
            break;  // the characters after the last word stand in no text of words
        if (flags & FTS5_TOKENIZE_DOCUMENT)
            tokens->seen.insert(QByteArray(text + start, at - start));
        if (const int rc = token(context, 0, text + start, at - start, start, at); rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

fts5_api* fts5Api(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(s, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(s);
    }
    sqlite3_finalize(s);
    return api;
}

// The connection's word tokenizer and what it was given, registered on first use.
WordTokens* wordTokens(sqlite3* db)
{
    fts5_api* api = fts5Api(db);
    if (!api)
        return nullptr;
    void* found = nullptr;
    fts5_tokenizer methods{};
    if (api->xFindTokenizer(api, wordTokenizerName, &found, &methods) == SQLITE_OK && found)
        return static_cast<WordTokens*>(found);
    auto* tokens = new WordTokens;
    fts5_tokenizer tokenizer{&wordTokenizerCreate, &wordTokenizerDelete, &wordTokenize};
    if (api->xCreateTokenizer(api, wordTokenizerName, tokens, &tokenizer,
                              [](void* p) { delete static_cast<WordTokens*>(p); }) != SQLITE_OK) {
        delete tokens;
        return nullptr;
    }
    return tokens;
}

QString wordsTableName(const EntityDescription* entity)
{
    return StoreSearchIndex::tableName(entity) + QStringLiteral("_words");
}

QString lexiconTableName(const EntityDescription* entity)
{
    return StoreSearchIndex::tableName(entity) + QStringLiteral("_lexicon");
}

QString lexgramsTableName(const EntityDescription* entity)
{
    return StoreSearchIndex::tableName(entity) + QStringLiteral("_lexgrams");
}

// Takes the tokens the word index was given into the entity's lexicon.
Result<void> takeInTokens(sqlite3* db, const EntityDescription* entity)
{
    WordTokens* tokens = wordTokens(db);
    if (!tokens)
        return StoreError::make(StoreError::SqlFailed, QStringLiteral("Search index: no word tokenizer"));
    if (tokens->seen.isEmpty())
        return Result<void>::success();
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* grams = nullptr;
    const QByteArray insertSql =
        QStringLiteral("INSERT OR IGNORE INTO %1 (term) VALUES (?1)").arg(sqlQuoted(lexiconTableName(entity))).toUtf8();
    const QByteArray gramsSql = QStringLiteral("INSERT INTO %1 (rowid, term) VALUES (last_insert_rowid(), ?1)")
                                    .arg(sqlQuoted(lexgramsTableName(entity)))
                                    .toUtf8();
    Result<void> outcome = Result<void>::success();
    if (sqlite3_prepare_v2(db, insertSql.constData(), -1, &insert, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, gramsSql.constData(), -1, &grams, nullptr) != SQLITE_OK) {
        outcome = sqlError(db, QStringLiteral("Cannot write the search index's words"));
    } else {
        for (const QByteArray& term : std::as_const(tokens->seen)) {
            sqlite3_bind_text(insert, 1, term.constData(), int(term.size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) {
                outcome = sqlError(db, QStringLiteral("Cannot write the search index's words"));
                break;
            }
            sqlite3_reset(insert);
            if (sqlite3_changes(db) == 0)
                continue;
            sqlite3_bind_text(grams, 1, term.constData(), int(term.size()), SQLITE_STATIC);
            if (sqlite3_step(grams) != SQLITE_DONE) {
                outcome = sqlError(db, QStringLiteral("Cannot write the search index's words"));
                break;
            }
            sqlite3_reset(grams);
        }
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(grams);
    tokens->seen.clear();
    return outcome;
}

// The word index's query for a folded text of words, or nothing when the trigrams answer it
// sooner or it is not a text of words (see above): a text of one word is within one of the tokens
// that hold it; a text of several is a phrase whose first token ends with its first word, whose
// next ones are exactly the text's and whose last begins with the rest.
Result<std::optional<QString>> wordQuery(sqlite3* db, const EntityDescription* owner, const QString& text)
{
    // More tokens than this for one text: the trigrams answer sooner. Very long tokens might be
    // kept shortened by the index: such texts go to the trigrams too.
    constexpr qsizetype mostTokens = 256;
    constexpr qsizetype longestToken = 1000;
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty() || isSeparator(static_cast<unsigned char>(utf8.front())) ||
        isSeparator(static_cast<unsigned char>(utf8.back())))
        return std::optional<QString>();
    qsizetype firstWord = 0;
    while (firstWord < utf8.size() && !isSeparator(static_cast<unsigned char>(utf8[firstWord])))
        ++firstWord;
    const bool oneWord = firstWord == utf8.size();
    const QByteArray word = utf8.left(firstWord);
    if (QString::fromUtf8(word).toUcs4().size() < 3)
        return std::optional<QString>();  // no trigram to find its tokens by
    sqlite3_stmt* s = nullptr;
    const QString sql = QStringLiteral("SELECT term FROM %1 WHERE %1 MATCH ?1").arg(sqlQuoted(lexgramsTableName(owner)));
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK)
        return sqlError(db, QStringLiteral("Cannot read the search index's words"));
    const QByteArray pattern = '"' + QByteArray(word).replace('"', "\"\"") + '"';
    sqlite3_bind_text(s, 1, pattern.constData(), int(pattern.size()), SQLITE_TRANSIENT);
    QList<QByteArray> tokens;
    bool tooMany = false;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const QByteArray term(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_bytes(s, 0));
        if (!oneWord && !term.endsWith(word))
            continue;
        if (tokens.size() == mostTokens || term.size() > longestToken) {
            tooMany = true;
            break;
        }
        tokens.append(term);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return sqlError(db, QStringLiteral("Cannot read the search index's words"));
    if (tooMany)
        return std::optional<QString>();
    if (tokens.isEmpty())
        return std::optional<QString>(QString());
    const QByteArray rest = utf8.mid(firstWord);
    QStringList any;
    for (const QByteArray& token : std::as_const(tokens)) {
        const QString phrase = QLatin1Char('"') + QString::fromUtf8(token + rest).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        any.append(oneWord ? phrase : phrase + QStringLiteral(" *"));
    }
    return std::optional<QString>(QStringLiteral("(%1)").arg(any.join(QStringLiteral(" OR "))));
}

}  // namespace

QString StoreSearchIndex::tableName(const EntityDescription* entity)
{
    return QStringLiteral("_search_") + entity->name();
}

QString StoreSearchIndex::queueTableName(const EntityDescription* entity)
{
    return tableName(entity) + QStringLiteral("_queue");
}

Result<void> StoreSearchIndex::create(sqlite3* db, const StoreSchema& schema, const ManagedObjectModel& model)
{
    // Searches read the index's pages again and again: mapped, they are read without copies
    // through the small page cache.
    static_cast<void>(exec(db, QStringLiteral("PRAGMA mmap_size = 1073741824")));
    for (const EntityDescription* entity : model.entities()) {
        const QStringList attributes = entity->searchIndexedAttributes();
        if (attributes.isEmpty())
            continue;
        QStringList numbers;
        for (int n : schema.entityNumbers(entity, true))
            numbers.append(QString::number(n));
        if (numbers.isEmpty())
            continue;
        const QString index = sqlQuoted(tableName(entity));
        const QString queue = sqlQuoted(queueTableName(entity));
        const QString table = sqlQuoted(schema.tableFor(entity));
        const QString entities = numbers.join(QLatin1Char(','));
        const QString columns = quotedColumns(attributes);
        const bool fresh = !tableExists(db, tableName(entity));
        if (auto r = exec(db, QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(%2, "
                                             "tokenize = 'trigram case_sensitive 1')")
                                  .arg(index, columns));
            !r)
            return r;
        if (auto r = exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY)").arg(queue)); !r)
            return r;
        // The ends follow the index's own table of folded copies, whatever writes it.
        const QString ends = sqlQuoted(endsTableName(entity));
        const QString copies = sqlQuoted(tableName(entity) + QStringLiteral("_content"));
        const bool freshEnds = !tableExists(db, endsTableName(entity));
        if (auto r = exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, %2)")
                                  .arg(ends, endColumns(attributes)));
            !r)
            return r;
        const std::pair<QString, QString> endTriggers[] = {
            {endsTableName(entity) + QStringLiteral("_insert"),
             QStringLiteral("AFTER INSERT ON %1 BEGIN INSERT OR REPLACE INTO %2 (id, %3) VALUES (new.id, %4); END")
                 .arg(copies, ends, endColumns(attributes), endValues(attributes, QStringLiteral("new.")))},
            {endsTableName(entity) + QStringLiteral("_update"),
             QStringLiteral("AFTER UPDATE ON %1 BEGIN DELETE FROM %2 WHERE id = old.id; INSERT OR REPLACE INTO %2 "
                            "(id, %3) VALUES (new.id, %4); END")
                 .arg(copies, ends, endColumns(attributes), endValues(attributes, QStringLiteral("new.")))},
            {endsTableName(entity) + QStringLiteral("_delete"),
             QStringLiteral("AFTER DELETE ON %1 BEGIN DELETE FROM %2 WHERE id = old.id; END").arg(copies, ends)},
        };
        for (const auto& [name, body] : endTriggers)
            if (auto r = exec(db, QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 %2").arg(sqlQuoted(name), body)); !r)
                return r;
        // The words follow the folded copies: catchUp writes both.
        if (!wordTokens(db))
            return StoreError::make(StoreError::SqlFailed, QStringLiteral("Search index: no word tokenizer"));
        const QString words = sqlQuoted(wordsTableName(entity));
        const bool freshWords = !tableExists(db, wordsTableName(entity)) || !tableExists(db, lexiconTableName(entity)) ||
                                !tableExists(db, lexgramsTableName(entity));
        const QString copied = copyColumns(attributes);
        const QString lexicon = sqlQuoted(lexiconTableName(entity));
        const QString wordTables[] = {
            QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(%2, content = %3, content_rowid = 'id', "
                           "columnsize = 0, tokenize = '%4')")
                .arg(words, copied, copies, QString::fromLatin1(wordTokenizerName)),
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, term TEXT NOT NULL UNIQUE)").arg(lexicon),
            QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(term, content = %2, content_rowid = 'id', "
                           "columnsize = 0, tokenize = 'trigram case_sensitive 1')")
                .arg(sqlQuoted(lexgramsTableName(entity)), lexicon),
        };
        for (const QString& sql : wordTables)
            if (auto r = exec(db, sql); !r)
                return r;
        // The triggers only note which rows changed; the index takes them in later (catchUp).
        const QString note = QStringLiteral("INSERT OR IGNORE INTO %1 (id) VALUES (%2._pk);");
        const std::pair<QString, QString> triggers[] = {
            {tableName(entity) + QStringLiteral("_insert"),
             QStringLiteral("AFTER INSERT ON %1 WHEN new._ent IN (%2) BEGIN %3 END")
                 .arg(table, entities, note.arg(queue, QStringLiteral("new")))},
            {tableName(entity) + QStringLiteral("_delete"),
             QStringLiteral("AFTER DELETE ON %1 WHEN old._ent IN (%2) BEGIN %3 END")
                 .arg(table, entities, note.arg(queue, QStringLiteral("old")))},
            {tableName(entity) + QStringLiteral("_update"),
             QStringLiteral("AFTER UPDATE OF %1 ON %2 WHEN new._ent IN (%3) OR old._ent IN (%3) BEGIN %4 END")
                 .arg(columns, table, entities, note.arg(queue, QStringLiteral("new")))},
        };
        for (const auto& [name, body] : triggers) {
            // A store made before the queue keeps triggers that write the index themselves.
            const QString existing = triggerSql(db, name);
            if (!existing.isEmpty() && !existing.contains(queueTableName(entity))) {
                if (auto r = exec(db, QStringLiteral("DROP TRIGGER %1").arg(sqlQuoted(name))); !r)
                    return r;
            }
            if (auto r = exec(db, QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 %2").arg(sqlQuoted(name), body)); !r)
                return r;
        }
        if (fresh) {
            if (auto r = exec(db, QStringLiteral("DELETE FROM %1").arg(ends)); !r)
                return r;
            if (auto r = exec(db, QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT _pk, %3 FROM %4 WHERE _ent IN (%5)")
                                      .arg(index, columns, foldedValues(attributes, QString()), table, entities));
                !r)
                return r;
            if (auto r = exec(db, QStringLiteral("DELETE FROM %1").arg(queue)); !r)
                return r;
        }
        // A new index, or a store made before the words, takes them from the folded copies.
        if (freshWords || fresh)
            if (auto r = exec(db, QStringLiteral("INSERT INTO %1 (%1) VALUES ('rebuild')").arg(words)); !r)
                return r;
        if (auto r = takeInTokens(db, entity); !r)
            return r;
        // A store made before the ends takes them from the folded copies.
        if (freshEnds && !fresh) {
            if (auto r = exec(db, QStringLiteral("DELETE FROM %1").arg(sqlQuoted(endsTableName(entity)))); !r)
                return r;
            if (auto r = exec(db, QStringLiteral("INSERT INTO %1 (id, %2) SELECT id, %3 FROM %4")
                                      .arg(ends, endColumns(attributes), endValues(attributes, QString()), copies));
                !r)
                return r;
        }
    }
    if (auto r = catchUp(db, schema, model, 0); !r)
        return r.error();
    return Result<void>::success();
}

Result<bool> StoreSearchIndex::catchUp(sqlite3* db, const StoreSchema& schema, const ManagedObjectModel& model,
                                       int limit)
{
    bool more = false;
    for (const EntityDescription* entity : model.entities()) {
        const QStringList attributes = entity->searchIndexedAttributes();
        if (attributes.isEmpty())
            continue;
        QStringList numbers;
        for (int n : schema.entityNumbers(entity, true))
            numbers.append(QString::number(n));
        const QString index = sqlQuoted(tableName(entity));
        const QString queue = sqlQuoted(queueTableName(entity));
        // The first `limit` noted rows (all of them without a limit): up to the key of the last.
        const auto single = [&](const QString& sql, std::int64_t bound) -> Result<std::optional<std::int64_t>> {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK)
                return sqlError(db, QStringLiteral("Cannot read the search index's queue"));
            sqlite3_bind_int64(s, 1, bound);
            const int rc = sqlite3_step(s);
            std::optional<std::int64_t> value;
            if (rc == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL)
                value = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                return sqlError(db, QStringLiteral("Cannot read the search index's queue"));
            return value;
        };
        std::optional<std::int64_t> last;
        bool all = true;
        if (limit > 0) {
            const auto nth = single(QStringLiteral("SELECT id FROM %1 ORDER BY id LIMIT 1 OFFSET ?1").arg(queue), limit - 1);
            if (!nth)
                return nth.error();
            last = nth.value();
            if (last) {
                const auto after = single(QStringLiteral("SELECT 1 FROM %1 WHERE id > ?1 LIMIT 1").arg(queue), *last);
                if (!after)
                    return after.error();
                all = !after.value();
            }
        }
        if (!last) {
            const auto highest = single(QStringLiteral("SELECT MAX(id) FROM %1 WHERE ?1 = ?1").arg(queue), 0);
            if (!highest)
                return highest.error();
            last = highest.value();
        }
        if (!last)
            continue;
        const QString upTo = QString::number(*last);
        const QString words = sqlQuoted(wordsTableName(entity));
        const QString copies = sqlQuoted(tableName(entity) + QStringLiteral("_content"));
        const QString copied = copyColumns(attributes);
        const QString noted = QStringLiteral("(SELECT id FROM %1 WHERE id <= %2)").arg(queue, upTo);
        const QString statements[] = {
            // The words of the old copies leave with them, and the new copies' come in.
            QStringLiteral("INSERT INTO %1 (%1, rowid, %2) SELECT 'delete', id, %2 FROM %3 WHERE id IN %4")
                .arg(words, copied, copies, noted),
            QStringLiteral("DELETE FROM %1 WHERE rowid IN %2").arg(index, noted),
            QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT _pk, %3 FROM %4 WHERE _pk IN %5 AND _ent IN (%6)")
                .arg(index, quotedColumns(attributes), foldedValues(attributes, QString()),
                     sqlQuoted(schema.tableFor(entity)), noted, numbers.join(QLatin1Char(','))),
            QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT id, %2 FROM %3 WHERE id IN %4").arg(words, copied, copies, noted),
            QStringLiteral("DELETE FROM %1 WHERE id <= %2").arg(queue, upTo),
        };
        for (const QString& sql : statements)
            if (auto r = exec(db, sql); !r)
                return r.error();
        if (auto r = takeInTokens(db, entity); !r)
            return r.error();
        more = more || !all;
    }
    return more;
}

Result<QList<std::vector<std::int64_t>>> StoreSearchIndex::matches(sqlite3* db, const EntityDescription* entity,
                                                           const QList<std::pair<QString, QString>>& tests)
{
    const EntityDescription* owner = indexedEntity(entity);
    if (!owner)
        return StoreError::make(StoreError::InvalidRequest, QStringLiteral("%1 has no search index").arg(entity->name()));
    const QStringList attributes = indexedAttributes(entity);
    const QString index = sqlQuoted(tableName(owner));
    const QString content = sqlQuoted(tableName(owner) + QStringLiteral("_content"));
    QList<std::vector<std::int64_t>> answers(tests.size());
    QHash<std::pair<QString, QString>, qsizetype> answered;  // a test asked twice is visited once

    for (qsizetype i = 0; i < tests.size(); ++i) {
        const QStringList asked = tests[i].first.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (asked.isEmpty())
            return StoreError::make(StoreError::InvalidRequest, QStringLiteral("No attribute to search"));
        for (const QString& attribute : asked)
            if (!attributes.contains(attribute))
                return StoreError::make(StoreError::InvalidRequest,
                                        QStringLiteral("%1 is not in the search index").arg(attribute));
        const QString& text = tests[i].second;
        if (text.isEmpty())
            continue;  // the empty text is contained in nothing
        if (auto it = answered.constFind(tests[i]); it != answered.constEnd()) {
            answers[i] = answers[it.value()];
            continue;
        }
        answered.insert(tests[i], i);

        std::vector<std::int64_t>& keys = answers[i];
        // Runs one statement with one bound text and takes the keys of its rows.
        const auto collect = [&](const QString& sql, int parameter, const QString& bound) -> Result<void> {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK)
                return sqlError(db, QStringLiteral("Cannot search the index"));
            const QByteArray utf8 = bound.toUtf8();
            sqlite3_bind_text(s, parameter, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW)
                keys.push_back(sqlite3_column_int64(s, 0));
            sqlite3_finalize(s);
            if (rc != SQLITE_DONE)
                return sqlError(db, QStringLiteral("Cannot search the index"));
            return Result<void>::success();
        };
        // Every indexed column asked: no column filter, which the index answers sooner.
        const bool everyColumn =
            std::all_of(attributes.cbegin(), attributes.cend(), [&](const QString& a) { return asked.contains(a); });
        const auto phrase = [](QString text) { return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'); };
        const auto inColumns = [&](const QString& query) {
            return everyColumn ? query : QStringLiteral("{%1} : %2").arg(asked.join(QLatin1Char(' ')), query);
        };
        const QString matchSql = QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ?1").arg(index);

        // Code points, as the tokenizer counts them.
        const qsizetype length = text.toUcs4().size();
        if (length >= 3) {
            // Words: through the tokens that hold them, which are far fewer than the trigrams of
            // a common word.
            const Result<std::optional<QString>> byWords = wordQuery(db, owner, text);
            if (!byWords)
                return byWords.error();
            if (byWords.value()) {
                if (byWords.value()->isEmpty())
                    continue;  // no token holds the text
                QStringList columns;
                for (const QString& attribute : asked)
                    columns.append(QStringLiteral("c%1").arg(attributes.indexOf(attribute)));
                const QString query = everyColumn ? *byWords.value()
                                                  : QStringLiteral("{%1} : %2").arg(columns.join(QLatin1Char(' ')), *byWords.value());
                if (auto r = collect(QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ?1").arg(sqlQuoted(wordsTableName(owner))),
                                     1, query);
                    !r)
                    return r.error();
                continue;
            }
            // A run of consecutive trigrams within one of the asked columns: exactly the rows
            // whose column holds the text, answered from the index alone.
            if (auto r = collect(matchSql, 1, inColumns(phrase(text))); !r)
                return r.error();
            continue;
        }
        if (length == 2) {
            // Two characters stand either at the start of a trigram or at the very end of the
            // text: the rows with one of the trigrams that begin with them, and those whose
            // text ends with them.
            const Result<std::optional<QStringList>> trigrams = trigramsBeginningWith(db, owner, text);
            if (!trigrams)
                return trigrams.error();
            if (trigrams.value()) {
                if (!trigrams.value()->isEmpty()) {
                    QStringList any;
                    for (const QString& trigram : *trigrams.value())
                        any.append(phrase(trigram));
                    if (auto r = collect(matchSql, 1, inColumns(QStringLiteral("(%1)").arg(any.join(QStringLiteral(" OR "))))); !r)
                        return r.error();
                }
                QStringList any;
                for (const QString& attribute : asked)
                    any.append(QStringLiteral("e%1 = ?1").arg(attributes.indexOf(attribute)));
                if (auto r = collect(QStringLiteral("SELECT id FROM %1 WHERE %2")
                                         .arg(sqlQuoted(endsTableName(owner)), any.join(QStringLiteral(" OR "))),
                                     1, text);
                    !r)
                    return r.error();
                continue;
            }
        }
        // Shorter texts, and two characters that begin too many trigrams: one scan of the folded
        // copies.
        QStringList any;
        for (const QString& attribute : asked)
            any.append(QStringLiteral("instr(c%1, ?1) > 0").arg(attributes.indexOf(attribute)));
        if (auto r = collect(QStringLiteral("SELECT id FROM %1 WHERE %2").arg(content, any.join(QStringLiteral(" OR "))), 1, text); !r)
            return r.error();
    }
    for (std::vector<std::int64_t>& keys : answers) {
        // One statement gives its keys in order; a text answered by several may repeat them.
        if (!std::is_sorted(keys.cbegin(), keys.cend()))
            std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    return answers;
}

std::int64_t StoreSearchIndex::sizeInBytes(sqlite3* db, const EntityDescription* entity)
{
    const EntityDescription* owner = indexedEntity(entity);
    if (!owner)
        return 0;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT SUM(pgsize) FROM dbstat WHERE name LIKE ? ESCAPE '\\'", -1, &s, nullptr) !=
        SQLITE_OK)
        return -1;
    QString pattern = tableName(owner);
    pattern.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    const QByteArray utf8 = (pattern + QStringLiteral("%")).toUtf8();
    sqlite3_bind_text(s, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    std::int64_t bytes = -1;
    if (sqlite3_step(s) == SQLITE_ROW)
        bytes = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return bytes;
}
