/*
 * Builds a library in the old on-disk form for the migration to read: a SQLite store, a Documents
 * folder and, on request, a settings file. The constructor creates an empty schema in one of two
 * layouts, with one table for all entities or one table for each. insert() returns the new row's
 * key, which callers then use as a relation value or hand to link(). Inserts, updates and links
 * gather in one transaction that stays open until commit(), exec() or close(), so another
 * connection sees the rows only after that. Failures are reported to the running test instead of
 * being returned.
 */
#include "OldLibraryFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// The number goes into Z_ENT on each row and also appears in the join tables' column names:
// Z_5DOCUMENT for DocumentEntity, Z_7TAGS for TagEntity, Z_8BANKS for BankEntity. A changed number
// here has to be changed there as well.
struct EntityLayout {
    const char* name;
    int number;
    QStringList columns;  // beyond the base columns
};

// Columns that every entity has. The spelling must match what insert() derives from a key, a Z and
// the key in capitals: dateCreated becomes ZDATECREATED.
const QStringList baseColumns = {"ZUID", "ZTITLE", "ZNAME", "ZNOTES", "ZARCHIVED", "ZDATECREATED", "ZDATEUPDATED",
                                 "ZKEYVALUEDATA", "ZINDEX", "ZCOLOR", "ZWORKSPACE"};

const QList<EntityLayout>& entities()
{
    static const QList<EntityLayout> list = {
        {"CategoryEntity", 3, {}},
        {"SenderEntity", 4, {"ZIBAN"}},
        {"DocumentEntity", 5, {"ZBUSY", "ZCONFIRMED", "ZCREDIT", "ZINBOX", "ZROTATION", "ZCONTENT", "ZDATE",
                               "ZPAYMENTDATE", "ZREFERENCE", "ZCOUNTRYSTRING", "ZFILEPATH", "ZORIGINALFILEPATH",
                               "ZURLSTRING", "ZAMOUNT", "ZGROSS", "ZNET", "ZTAX", "ZCURRENCYCODE", "ZEXCHANGERATE",
                               "ZEXCHANGERATEDATE", "ZOCR", "ZERRORMESSAGE", "ZIMPORTGROUPDATE", "ZMETADATA",
                               "ZRECOGNIZEDFEATURES", "ZSTATUSCODE", "ZSTATUSMESSAGE", "ZDOCUMENTTYPE", "ZCATEGORY",
                               "ZSENDER", "ZSOURCE", "ZDOCUMENTFILE", "ZORIGINALFILE"}},
        {"TaxValueEntity", 6, {"ZAMOUNT", "ZPERCENT", "ZDOCUMENT"}},
        {"TagEntity", 7, {}},
        {"BankEntity", 8, {"ZIBAN"}},
        {"DocumentTypeEntity", 9, {"ZMODE"}},
        {"FileEntity", 10, {"ZSTORAGE", "ZDOCUMENT", "ZORIGINAL"}},
        {"FileStorageEntity", 11, {"ZDATA", "ZEXTENSION", "ZMD5", "ZSIZE", "ZUTI", "ZFILE"}},
        {"SourceEntity", 12, {"ZACTIVE", "ZFOLDERPATH", "ZMODE", "ZPATTERN"}},
    };
    return list;
}

// A failed statement is reported with its SQL and the test goes on. The message is allocated by
// SQLite and has to be freed by it; freeing null is allowed.
void run(sqlite3* db, const QString& sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << sql.toStdString() << ": " << (message ? message : "");
    sqlite3_free(message);
}

// The column types the old store declared: flags, integers and relations INTEGER, amounts
// DECIMAL, dates TIMESTAMP, data BLOB, texts VARCHAR.
QString columnType(const QString& column)
{
    // The type depends on the name alone, so a column that several entities use, such as ZAMOUNT,
    // has one type in both layouts.
    static const QSet<QString> integers = {"ZARCHIVED", "ZINDEX", "ZWORKSPACE", "ZBUSY", "ZCONFIRMED", "ZCREDIT",
                                           "ZINBOX", "ZROTATION", "ZOCR", "ZSTATUSCODE", "ZDOCUMENTTYPE", "ZCATEGORY",
                                           "ZSENDER", "ZSOURCE", "ZDOCUMENTFILE", "ZORIGINALFILE", "ZDOCUMENT",
                                           "ZSTORAGE", "ZORIGINAL", "ZSIZE", "ZFILE", "ZACTIVE"};
    static const QSet<QString> decimals = {"ZAMOUNT", "ZGROSS", "ZNET", "ZTAX", "ZEXCHANGERATE", "ZPERCENT"};
    static const QSet<QString> blobs = {"ZKEYVALUEDATA", "ZCOLOR", "ZDATA"};
    if (integers.contains(column))
        return "INTEGER";
    if (decimals.contains(column))
        return "DECIMAL";
    if (blobs.contains(column))
        return "BLOB";
    // Reached only by names in none of the sets. The first test catches ZDATE and ZDATECREATED,
    // the second ZPAYMENTDATE and ZEXCHANGERATEDATE; ZEXCHANGERATE itself was already taken as a
    // decimal.
    if (column.startsWith("ZDATE") || column.endsWith("DATE"))
        return "TIMESTAMP";
    return "VARCHAR";
}

QString tableColumns(const QStringList& columns)
{
    // Every entity table starts with these three columns, which insert() fills with its first
    // three parameters.
    QStringList parts = {"Z_PK INTEGER PRIMARY KEY", "Z_ENT INTEGER", "Z_OPT INTEGER"};
    for (const QString& column : columns)
        parts.append(column + " " + columnType(column));
    return parts.join(", ");
}

}  // namespace

OldLibraryFixture::OldLibraryFixture(QString folder, Layout layout, bool wal)
    : m_folder(std::move(folder)), m_layout(layout)
{
    EXPECT_TRUE(QDir().mkpath(m_folder + "/Documents"));
    EXPECT_EQ(sqlite3_open(storePath().toUtf8().constData(), &m_db), SQLITE_OK);
    // Skips waiting for the disk, which makes building faster; a store made for one test need not
    // survive a power cut.
    run(m_db, "PRAGMA synchronous=OFF");
    if (wal) {
        run(m_db, "PRAGMA journal_mode=WAL");
        // Without automatic checkpoints, committed rows stay in the write-ahead log while this
        // connection is open, so a reader has to take the log into account. Closing the last
        // connection normally moves them into the main file.
        run(m_db, "PRAGMA wal_autocheckpoint=0");
    }
    run(m_db, "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)");
    run(m_db, "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB)");
    run(m_db, "INSERT INTO Z_METADATA VALUES (1, 'A1B2C3D4-0000-0000-0000-000000000000', NULL)");
    const bool shared = layout == Layout::SharedTable;
    if (shared) {
        // Only the shared layout records parents: each entity names 2 as its Z_SUPER, and 2 names
        // 1. With separate tables the parent is 0.
        run(m_db, "INSERT INTO Z_PRIMARYKEY VALUES (1, 'BaseEntity', 0, 0)");
        run(m_db, "INSERT INTO Z_PRIMARYKEY VALUES (2, 'WorkspaceRelatedEntity', 1, 0)");
    }
    QStringList all = baseColumns;
    for (const EntityLayout& entity : entities()) {
        run(m_db, QString("INSERT INTO Z_PRIMARYKEY VALUES (%1, '%2', %3, 0)")
                      .arg(entity.number)
                      .arg(entity.name)
                      .arg(shared ? 2 : 0));
        // Collects each column once. ZIBAN, for example, belongs to both senders and banks, and
        // naming it twice would make CREATE TABLE fail. The shared table can therefore be created
        // only after the loop.
        for (const QString& column : entity.columns)
            if (!all.contains(column))
                all.append(column);
        if (!shared)
            run(m_db, QString("CREATE TABLE Z%1 (%2)").arg(QString(entity.name).toUpper(), tableColumns(baseColumns + entity.columns)));
    }
    if (shared)
        run(m_db, QString("CREATE TABLE ZBASEENTITY (%1)").arg(tableColumns(all)));
    // The store names a join table after one side; the two layouts use both sides.
    if (shared) {
        // In both layouts the document's key comes first and the member's second, because link()
        // inserts by position. The primary key refuses the same pair twice.
        run(m_db, "CREATE TABLE Z_5TAGS (Z_5DOCUMENT INTEGER, Z_7TAGS INTEGER, PRIMARY KEY (Z_5DOCUMENT, Z_7TAGS))");
        run(m_db, "CREATE TABLE Z_5BANKS (Z_5DOCUMENTS INTEGER, Z_8BANKS INTEGER, PRIMARY KEY (Z_5DOCUMENTS, Z_8BANKS))");
    } else {
        run(m_db, "CREATE TABLE Z_7DOCUMENT (Z_5DOCUMENT INTEGER, Z_7TAGS INTEGER, PRIMARY KEY (Z_5DOCUMENT, Z_7TAGS))");
        run(m_db, "CREATE TABLE Z_8DOCUMENTS (Z_5DOCUMENTS INTEGER, Z_8BANKS INTEGER, PRIMARY KEY (Z_5DOCUMENTS, Z_8BANKS))");
    }
}

OldLibraryFixture::~OldLibraryFixture()
{
    close();
}

// Does nothing when a transaction is already open, so each writing method can call it first. A
// long series of inserts then shares one commit instead of paying for one each.
void OldLibraryFixture::begin()
{
    if (!m_inTransaction)
        run(m_db, "BEGIN");
    m_inTransaction = true;
}

void OldLibraryFixture::commit()
{
    if (m_inTransaction)
        run(m_db, "COMMIT");
    m_inTransaction = false;
}

// May be called again, also by the destructor after an explicit close, since the handle is
// cleared. The commit comes first because closing with an open transaction would roll its rows
// back.
void OldLibraryFixture::close()
{
    if (m_db)
        commit();
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

// An unknown name fails the test and gives 0, a number no entity here uses.
int OldLibraryFixture::entityNumber(const QString& entity)
{
    for (const EntityLayout& e : entities())
        if (entity == QLatin1String(e.name))
            return e.number;
    ADD_FAILURE() << "unknown entity " << entity.toStdString();
    return 0;
}

// DocumentEntity lives in ZDOCUMENTENTITY when tables are separate, the same name the constructor
// builds.
QString OldLibraryFixture::tableOf(const QString& entity) const
{
    return m_layout == Layout::SharedTable ? QString("ZBASEENTITY") : "Z" + entity.toUpper();
}

std::int64_t OldLibraryFixture::insert(const QString& entity, const QMap<QString, Value>& values)
{
    begin();
    const QString table = tableOf(entity);
    // Keys are counted for each table, not for each entity. In the shared table four categories
    // take 1 to 4 and the first tag after them gets 5; in separate tables that tag gets 1.
    const std::int64_t pk = ++m_lastKey[table];
    QStringList columns = {"Z_PK", "Z_ENT", "Z_OPT"};
    QStringList marks = {"?", "?", "?"};
    for (auto it = values.begin(); it != values.end(); ++it) {
        columns.append("Z" + it.key().toUpper());
        marks.append("?");
    }
    const QByteArray sql = QString("INSERT INTO %1 (%2) VALUES (%3)").arg(table, columns.join(','), marks.join(',')).toUtf8();
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.constData(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
    sqlite3_bind_int64(statement, 1, pk);
    sqlite3_bind_int64(statement, 2, entityNumber(entity));
    sqlite3_bind_int64(statement, 3, 1);
    // Parameters 1 to 3 are the fixed columns. The values follow in the map's key order, the same
    // order in which the loop above listed the columns, so each lands in its own column.
    int i = 4;
    for (auto it = values.begin(); it != values.end(); ++it, ++i) {
        const Value& v = it.value();
        switch (v.type()) {
        case Value::Type::Null:
            sqlite3_bind_null(statement, i);
            break;
        case Value::Type::Bool:
            sqlite3_bind_int(statement, i, v.boolValue() ? 1 : 0);
            break;
        case Value::Type::Integer:
            sqlite3_bind_int64(statement, i, v.integerValue());
            break;
        case Value::Type::Real:
            sqlite3_bind_double(statement, i, v.realValue());
            break;
        case Value::Type::Date:
            // Dates are stored as seconds with the milliseconds as a fraction, counted from
            // 978307200 seconds after the Unix epoch. Noon UTC on 1 January 2024 is 1704110400 in
            // Unix time and is stored as 725803200.
            sqlite3_bind_double(statement, i, double(v.dateValue().toMSecsSinceEpoch()) / 1000.0 - 978307200.0);
            break;
        case Value::Type::Data: {
            const QByteArray bytes = v.dataValue();
            // SQLITE_TRANSIENT makes SQLite copy the bytes at once; the local array is gone before
            // the statement runs. The text case below needs it for the same reason.
            sqlite3_bind_blob(statement, i, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        // Decimals are bound as their text, and the remaining types as strings. In a DECIMAL
        // column SQLite turns text that reads as a number into a numeric value.
        default: {
            const QByteArray text = (v.isDecimal() ? v.decimalValue().toString() : v.stringValue()).toUtf8();
            sqlite3_bind_text(statement, i, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(m_db);
    sqlite3_finalize(statement);
    // Keys only rise, so the newest one is also the entity's highest.
    run(m_db, QString("UPDATE Z_PRIMARYKEY SET Z_MAX = %1 WHERE Z_ENT = %2").arg(pk).arg(entityNumber(entity)));
    return pk;
}

// Sets whole numbers only, which also covers flags and the keys of related rows. The key is
// spelled as for insert().
void OldLibraryFixture::update(const QString& entity, std::int64_t pk, const QString& key, std::int64_t value)
{
    begin();
    run(m_db, QString("UPDATE %1 SET Z%2 = %3 WHERE Z_PK = %4").arg(tableOf(entity), key.toUpper()).arg(value).arg(pk));
}

// Both arguments are keys returned by insert(), the document's first. Any relation other than
// "tags" goes to the banks table.
void OldLibraryFixture::link(const QString& relation, std::int64_t document, std::int64_t member)
{
    begin();
    const bool shared = m_layout == Layout::SharedTable;
    if (relation == "tags")
        run(m_db, QString("INSERT INTO %1 VALUES (%2, %3)").arg(shared ? "Z_5TAGS" : "Z_7DOCUMENT").arg(document).arg(member));
    else
        run(m_db, QString("INSERT INTO %1 VALUES (%2, %3)").arg(shared ? "Z_5BANKS" : "Z_8DOCUMENTS").arg(document).arg(member));
}

// Replaces a file of the same name. The bytes go straight to disk, outside the store's
// transaction, so the order relative to insert() does not matter.
void OldLibraryFixture::writeDocument(const QString& name, const QByteArray& bytes) const
{
    QFile file(m_folder + "/Documents/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void OldLibraryFixture::writeSettings(const QByteArray& bytes) const
{
    QFile file(m_folder + "/Settings.plist");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Commits first, so the statement sees all earlier rows and runs outside a transaction, which some
// statements, such as a change of journal mode, require.
void OldLibraryFixture::exec(const QString& sql)
{
    commit();
    run(m_db, sql);
}

// Maps each file's path below the folder to its SHA-256. Comparing the maps from before and after
// an operation shows any file added, removed or changed. Hidden and system files are included;
// empty folders leave no trace.
QMap<QString, QByteArray> folderChecksums(const QString& folder)
{
    QMap<QString, QByteArray> sums;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        sums.insert(QDir(folder).relativeFilePath(path), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return sums;
}
