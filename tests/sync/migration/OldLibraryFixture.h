#pragma once

// Writes old libraries for the migration tests: a folder with "Database.sqlite" in the table
// layout of the old object store (Z_PRIMARYKEY, one table per root entity with Z_PK, Z_ENT and
// Z_OPT, "Z<ATTRIBUTE>" columns, dates as seconds since 2001, join tables "Z_<n><RELATION>"), a
// "Settings.plist" and files in "Documents".

#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>

struct sqlite3;

class OldLibraryFixture {
public:
    enum class Layout {
        SharedTable,  // every entity below one abstract root: all rows in ZBASEENTITY
        OwnTables,    // every entity its own root with its own table; join tables named by the other side
    };

    // Creates the folder and its store; `wal` leaves the store in write-ahead-log mode with the
    // log kept until close().
    explicit OldLibraryFixture(QString folder, Layout layout = Layout::SharedTable, bool wal = false);
    ~OldLibraryFixture();
    OldLibraryFixture(const OldLibraryFixture&) = delete;
    OldLibraryFixture& operator=(const OldLibraryFixture&) = delete;

    QString folder() const { return m_folder; }
    Layout layout() const { return m_layout; }
    QString storePath() const { return m_folder + QStringLiteral("/Database.sqlite"); }

    // Inserts a row of the entity and answers its Z_PK. Keys are attribute or to-one relation
    // names (a relation's value is the related Z_PK); a QDateTime becomes seconds since 2001, a
    // double a REAL, a Decimal a TEXT, a boolean 0 or 1.
    std::int64_t insert(const QString& entity, const QMap<QString, Value>& values);
    // Sets one integer column of a row.
    void update(const QString& entity, std::int64_t pk, const QString& key, std::int64_t value);
    // Adds a member to DocumentEntity's "tags" or "banks".
    void link(const QString& relation, std::int64_t document, std::int64_t member);
    // Writes Documents/<name>.
    void writeDocument(const QString& name, const QByteArray& bytes) const;
    void writeSettings(const QByteArray& bytes) const;
    // Runs a statement on the store (for damaging it in tests).
    void exec(const QString& sql);

    // Ends the transaction that every change since the last commit ran in.
    void commit();
    // Commits and closes the store (checkpointing a write-ahead log).
    void close();

    static int entityNumber(const QString& entity);

private:
    QString tableOf(const QString& entity) const;
    void begin();

    bool m_inTransaction = false;

    QString m_folder;
    Layout m_layout;
    sqlite3* m_db = nullptr;
    QHash<QString, std::int64_t> m_lastKey;  // by table
};

// SHA-256 of every file below the folder (hidden ones included), by relative path.
QMap<QString, QByteArray> folderChecksums(const QString& folder);
