/*
 * Reads entity rows and relation pairs out of an SQLite store. open() decides how the file is
 * opened and loads the entity list; fetch() and joinPairs() then derive table and column names
 * from that list and run one SELECT over what really exists. The columns of a table are looked up
 * on first use and cached, so even the const calls change shared state. Names the store does not
 * have lead to null values or empty results, while a failing SQLite call on the data leads to an
 * error.
 */
#include "sync/migration/OldLibraryStore.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/VelLogger.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <sqlite3.h>

namespace {

const QString errorDomain = QStringLiteral("OldLibraryStore");

Error storeError(const QString& message)
{
    return Error::inDomain(errorDomain, 1, message);
}

// Table and column names cannot be bound as SQL parameters and have to go into the statement text,
// so this check decides what may get there. isLetterOrNumber() also accepts letters outside ASCII,
// hence the limit of 128.
bool isPlainIdentifier(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_'))
            return false;
    return true;
}

// Does not double a quote inside the name: callers must pass names built from parts that passed
// isPlainIdentifier().
QString quoted(const QString& identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

// A prepared statement that finalises itself.
class Statement {
public:
    Statement(sqlite3* db, const QString& sql)
    {
        const QByteArray text = sql.toUtf8();
        m_rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_statement, nullptr);
        // The message is copied at once, because a later call on the same connection replaces it.
        if (m_rc != SQLITE_OK)
            m_message = QString::fromUtf8(sqlite3_errmsg(db));
    }
    // Finalising a null statement does nothing, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_rc == SQLITE_OK; }
    const QString& message() const { return m_message; }
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_rc = SQLITE_OK;
    QString m_message;
};

// The type is that of the stored value, not of the declared column, so one column can give an
// integer in one row and a real in the next. Text and bytes are copied, since SQLite's pointers
// last only until the next step. The length is asked for after the pointer, because fetching the
// text may convert it.
Value columnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return Value(static_cast<long long>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return Value(QString::fromUtf8(text, sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        return Value(QByteArray(bytes, sqlite3_column_bytes(statement, column)));
    }
    default:
        return Value();
    }
}

struct EntityRow {
    int number = 0;
    QString name;
    int super = 0;
};

}  // namespace

struct OldLibraryStore::Members {
    sqlite3* db = nullptr;
    QString copyFolder;  // the private copy of a store with a write-ahead log, removed on close
    QHash<int, EntityRow> entities;
    QHash<QString, int> numbers;
    mutable QHash<QString, QSet<QString>> columns;

    ~Members()
    {
        // The connection goes first, as it may still hold files in the copy's folder open. A
        // failed open can leave a handle too, which has to be closed as well.
        if (db)
            sqlite3_close_v2(db);
        if (!copyFolder.isEmpty())
            qbRemoveFolder(copyFolder);
    }

    // The table that holds the rows of the entity: its root entity's.
    QString tableOf(int number) const
    {
        // Climbs to the root: if entity 5 has parent 1, and 1 is BaseEntity with parent 0, the
        // result is "ZBASEENTITY". A parent that open() passed over is not in the table, so its
        // child counts as the root. The step limit ends a cycle of parents.
        int current = number;
        for (int guard = 0; guard < 1000; ++guard) {
            const auto it = entities.constFind(current);
            if (it == entities.constEnd())
                return {};
            if (it->super == 0 || !entities.contains(it->super))
                return QStringLiteral("Z") + it->name.toUpper();
            current = it->super;
        }
        return {};  // a cycle of parents
    }

    // The entity and all its sub-entities.
    QList<int> familyOf(int number) const
    {
        // The list grows while it is walked by index. If 1 has the children 2 and 3, and 3 has the
        // child 4, it goes from [1] to [1,2,3] to [1,2,3,4]. The contains() test keeps repeats
        // out, so a cycle of parents ends as well.
        QList<int> family{number};
        for (qsizetype i = 0; i < family.size(); ++i)
            for (const EntityRow& row : entities)
                if (row.super == family[i] && !family.contains(row.number))
                    family.append(row.number);
        return family;
    }

    // The set returned lives in the cache, and a call for another table may move it, so use the
    // reference before asking again. A table that does not exist gives no rows and therefore an
    // empty set.
    const QSet<QString>& columnsOf(const QString& table) const
    {
        auto it = columns.find(table);
        if (it != columns.end())
            return *it;
        QSet<QString> names;
        Statement statement(db, QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)));
        if (statement.ok())
            while (sqlite3_step(statement.get()) == SQLITE_ROW)
                names.insert(columnValue(statement.get(), 1).stringValue().toUpper());
        return *columns.insert(table, names);
    }
};

OldLibraryStore::OldLibraryStore() : m(std::make_unique<Members>()) {}
OldLibraryStore::~OldLibraryStore() = default;

Result<std::unique_ptr<OldLibraryStore>> OldLibraryStore::open(const QString& storePath)
{
    if (!qbIsFile(storePath))
        return storeError(QStringLiteral("No store at %1").arg(storePath));
    std::unique_ptr<OldLibraryStore> store(new OldLibraryStore());
    Members& m = *store->m;

    QString path = QFileInfo(storePath).absoluteFilePath();
    QString options = QStringLiteral("mode=ro&immutable=1");
    const QString log = path + QStringLiteral("-wal");
    // An empty log holds no changes, so only one with bytes in it costs a copy.
    if (qbFileSize(log) > 0) {
        // Kept in the members before the copying starts, so that a copy that fails halfway is
        // removed with them.
        m.copyFolder = qbNewEmptyTempFolder();
        const QString copy = m.copyFolder + QStringLiteral("/Database.sqlite");
        if (m.copyFolder.isEmpty() || !qbForceCopy(path, copy) || !qbForceCopy(log, copy + QStringLiteral("-wal")))
            return storeError(QStringLiteral("Cannot copy the store with its log from %1").arg(storePath));
        // The shared-memory index is left behind on purpose: SQLite rebuilds it from the log, while
        // a copy of one that a running program kept could describe another state of the log.
        logInfo(QStringLiteral("The old store has a write-ahead log; reading a private copy"));
        path = copy;
        // SQLite has to write beside the copy to rebuild the index of the log, which a read-only
        // open could prevent.
        options = QStringLiteral("mode=rw");
    }

    // QUrl escapes "?", "#" and "%" of the path, which SQLite would otherwise take for URI syntax.
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + '?' + options.toUtf8();
    // The flags have to allow what the URI's mode asks for, or SQLite refuses the open. NOMUTEX
    // drops the connection's own locking, which relies on use by one thread at a time.
    const int flags = (m.copyFolder.isEmpty() ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI
                      | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(uri.constData(), &m.db, flags, nullptr) != SQLITE_OK) {
        const QString message = m.db ? QString::fromUtf8(sqlite3_errmsg(m.db)) : QStringLiteral("out of memory");
        return storeError(QStringLiteral("Cannot open %1: %2").arg(storePath, message));
    }

    // SQLite reads the file only when it first needs its content, so a file that is no database
    // usually passes the open and fails here. Declared after the store, the statement is finalised
    // before the connection closes on an error return.
    Statement statement(m.db, QStringLiteral("SELECT Z_ENT, Z_NAME, Z_SUPER FROM Z_PRIMARYKEY"));
    if (!statement.ok())
        return storeError(QStringLiteral("%1 is no store of the old format: %2").arg(storePath, statement.message()));
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        EntityRow row;
        row.number = int(sqlite3_column_int64(statement.get(), 0));
        row.name = columnValue(statement.get(), 1).stringValue();
        row.super = int(sqlite3_column_int64(statement.get(), 2));
        // Number 0 marks "no parent" in Z_SUPER, so it cannot also be an entity.
        if (!isPlainIdentifier(row.name) || row.number <= 0) {
            logWarn(QStringLiteral("Passing over an entity of the old store with an unusable name or number"));
            continue;
        }
        m.entities.insert(row.number, row);
        m.numbers.insert(row.name, row.number);
    }
    // Anything but SQLITE_DONE means the rows stopped early; the partial list is dropped with the
    // store.
    if (rc != SQLITE_DONE)
        return storeError(QStringLiteral("Cannot read the entities of %1: %2")
                              .arg(storePath, QString::fromUtf8(sqlite3_errmsg(m.db))));
    return store;
}

Result<std::vector<OldStoreObject>> OldLibraryStore::fetch(const QString& entityName, const QStringList& keys) const
{
    std::vector<OldStoreObject> objects;
    const auto number = m->numbers.constFind(entityName);
    if (number == m->numbers.constEnd())
        return objects;
    const QString table = m->tableOf(*number);
    if (table.isEmpty())
        return objects;
    const QSet<QString>& present = m->columnsOf(table);
    if (present.isEmpty())
        return objects;  // an entity that never had a row may have no table either

    // These two take result columns 0 and 1, so readKeys[i] is found at i + 2. For the keys
    // "gross" and "note" in a table with only ZGROSS, gross is read from column 2 and note is not
    // selected.
    QStringList selected{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT")};
    QStringList readKeys;
    for (const QString& key : keys) {
        const QString column = QStringLiteral("Z") + key.toUpper();
        if (isPlainIdentifier(key) && present.contains(column)) {
            selected.append(quoted(column));
            readKeys.append(key);
        }
    }
    // The table also holds the rows of sibling entities, which this list of numbers keeps out.
    QStringList family;
    for (const int n : m->familyOf(*number))
        family.append(QString::number(n));
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE Z_ENT IN (%3) ORDER BY Z_PK")
                            .arg(selected.join(QLatin1Char(',')), quoted(table), family.join(QLatin1Char(',')));
    Statement statement(m->db, sql);
    if (!statement.ok())
        return storeError(QStringLiteral("Cannot read %1: %2").arg(entityName, statement.message()));
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        OldStoreObject object;
        object.pk = sqlite3_column_int64(statement.get(), 0);
        object.entity = int(sqlite3_column_int64(statement.get(), 1));
        // Every requested key starts as null, so all objects carry the same keys whether or not
        // the column exists.
        for (const QString& key : keys)
            object.values.insert(key, Value());
        for (qsizetype i = 0; i < readKeys.size(); ++i)
            object.values.insert(readKeys[i], columnValue(statement.get(), int(i) + 2));
        objects.push_back(std::move(object));
    }
    if (rc != SQLITE_DONE)
        return storeError(QStringLiteral("Cannot read %1: %2").arg(entityName, QString::fromUtf8(sqlite3_errmsg(m->db))));
    return objects;
}

Result<std::vector<std::pair<std::int64_t, std::int64_t>>> OldLibraryStore::joinPairs(const QString& entityName,
                                                                                    const QString& relation,
                                                                                    const QString& destinationEntity,
                                                                                    const QString& inverse) const
{
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    const auto owner = m->numbers.constFind(entityName);
    const auto destination = m->numbers.constFind(destinationEntity);
    if (owner == m->numbers.constEnd() || destination == m->numbers.constEnd() || !isPlainIdentifier(relation)
        || !isPlainIdentifier(inverse))
        return pairs;
    // For owner 5 with "tags" and destination 12 with "documents", the columns are Z_5DOCUMENTS
    // and Z_12TAGS, and the tables tried are Z_5TAGS, then Z_12DOCUMENTS. The column names are the
    // same for both, so the pair order stays owner first whichever table is found.
    const QString ownerColumn = QStringLiteral("Z_%1%2").arg(*owner).arg(inverse.toUpper());
    const QString destinationColumn = QStringLiteral("Z_%1%2").arg(*destination).arg(relation.toUpper());
    for (const QString& table : {QStringLiteral("Z_%1%2").arg(*owner).arg(relation.toUpper()),
                                 QStringLiteral("Z_%1%2").arg(*destination).arg(inverse.toUpper())}) {
        const QSet<QString>& present = m->columnsOf(table);
        if (!present.contains(ownerColumn) || !present.contains(destinationColumn))
            continue;
        Statement statement(m->db, QStringLiteral("SELECT %1, %2 FROM %3")
                                       .arg(quoted(ownerColumn), quoted(destinationColumn), quoted(table)));
        if (!statement.ok())
            return storeError(QStringLiteral("Cannot read %1.%2: %3").arg(entityName, relation, statement.message()));
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
            pairs.emplace_back(sqlite3_column_int64(statement.get(), 0), sqlite3_column_int64(statement.get(), 1));
        if (rc != SQLITE_DONE)
            return storeError(QStringLiteral("Cannot read %1.%2: %3")
                                  .arg(entityName, relation, QString::fromUtf8(sqlite3_errmsg(m->db))));
        // The first table with both columns settles the answer, even when it has no rows.
        return pairs;
    }
    return pairs;
}
