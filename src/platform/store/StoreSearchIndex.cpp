#include "platform/store/StoreSearchIndex_p.h"

#include "platform/foundation/TextFolding.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/StoreError.h"
#include "platform/store/StoreSchema_p.h"

#include <QStringList>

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
        return StoreError::make(StoreError::SqlFailed, QStringLiteral("Cannot make the search index: %1").arg(text));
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

const EntityDescription* indexedEntity(const EntityDescription* entity)
{
    for (const EntityDescription* e = entity; e; e = e->superentity())
        if (!e->searchIndexedAttributes().isEmpty())
            return e;
    return nullptr;
}

}  // namespace

QString StoreSearchIndex::tableName(const EntityDescription* entity)
{
    return QStringLiteral("_search_") + entity->name();
}

Result<void> StoreSearchIndex::create(sqlite3* db, const StoreSchema& schema, const ManagedObjectModel& model)
{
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
        const QString table = sqlQuoted(schema.tableFor(entity));
        const QString entities = numbers.join(QLatin1Char(','));
        QStringList columns, newValues, quotedColumns;
        for (const QString& a : attributes) {
            columns.append(sqlQuoted(a));
            newValues.append(QStringLiteral("vfold(new.%1, %2)").arg(sqlQuoted(a)).arg(foldOptions));
        }
        const bool fresh = !tableExists(db, tableName(entity));
        if (auto r = exec(db, QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(%2, "
                                             "tokenize = 'trigram case_sensitive 1')")
                                  .arg(index, columns.join(QStringLiteral(", "))));
            !r)
            return r;
        const QString insert = QStringLiteral("INSERT INTO %1 (rowid, %2) VALUES (new._pk, %3);")
                                   .arg(index, columns.join(QStringLiteral(", ")), newValues.join(QStringLiteral(", ")));
        const QString trigger = sqlQuoted(tableName(entity));
        const QString statements[] = {
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER INSERT ON %2 WHEN new._ent IN (%3) BEGIN %4 END")
                .arg(sqlQuoted(tableName(entity) + QStringLiteral("_insert")), table, entities, insert),
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER DELETE ON %2 WHEN old._ent IN (%3) BEGIN "
                           "DELETE FROM %4 WHERE rowid = old._pk; END")
                .arg(sqlQuoted(tableName(entity) + QStringLiteral("_delete")), table, entities, index),
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER UPDATE OF %2 ON %3 WHEN new._ent IN (%4) BEGIN "
                           "DELETE FROM %5 WHERE rowid = old._pk; %6 END")
                .arg(sqlQuoted(tableName(entity) + QStringLiteral("_update")), columns.join(QStringLiteral(", ")),
                     table, entities, index, insert),
        };
        Q_UNUSED(trigger);
        for (const QString& sql : statements)
            if (auto r = exec(db, sql); !r)
                return r;
        if (fresh) {
            QStringList oldValues;
            for (const QString& a : attributes)
                oldValues.append(QStringLiteral("vfold(%1, %2)").arg(sqlQuoted(a)).arg(foldOptions));
            if (auto r = exec(db, QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT _pk, %3 FROM %4 WHERE _ent IN (%5)")
                                      .arg(index, columns.join(QStringLiteral(", ")),
                                           oldValues.join(QStringLiteral(", ")), table, entities));
                !r)
                return r;
        }
    }
    return Result<void>::success();
}

Result<QList<QSet<std::int64_t>>> StoreSearchIndex::matches(sqlite3* db, const EntityDescription* entity,
                                                           const QList<std::pair<QString, QString>>& tests)
{
    const EntityDescription* owner = indexedEntity(entity);
    if (!owner)
        return StoreError::make(StoreError::InvalidRequest, QStringLiteral("%1 has no search index").arg(entity->name()));
    const QStringList attributes = indexedAttributes(entity);
    const QString index = sqlQuoted(tableName(owner));
    QList<QSet<std::int64_t>> answers;
    for (const auto& [attribute, text] : tests) {
        QSet<std::int64_t> keys;
        if (!attributes.contains(attribute))
            return StoreError::make(StoreError::InvalidRequest,
                                    QStringLiteral("%1 is not in the search index").arg(attribute));
        if (text.isEmpty()) {
            answers.append(keys);
            continue;
        }
        // Code points, as the tokenizer counts them.
        const qsizetype length = text.toUcs4().size();
        QString sql;
        QString argument;
        if (length >= 3) {
            // One phrase of the whole text inside the column: a run of consecutive trigrams.
            sql = QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ?").arg(index);
            QString phrase = text;
            phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            argument = sqlQuoted(attribute) + QStringLiteral(" : \"") + phrase + QLatin1Char('"');
        } else {
            sql = QStringLiteral("SELECT rowid FROM %1 WHERE instr(%2, ?) > 0").arg(index, sqlQuoted(attribute));
            argument = text;
        }
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK)
            return sqlError(db, QStringLiteral("Cannot search the index"));
        const QByteArray utf8 = argument.toUtf8();
        sqlite3_bind_text(s, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            keys.insert(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE)
            return sqlError(db, QStringLiteral("Cannot search the index"));
        answers.append(keys);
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
