/*
 * Gives each test a temporary directory holding a store and a library folder, and plays the part
 * of other machines by writing numbered transaction files there. A test builds bodies with
 * records(), puts them on disk with writeFile(), then runs applyOnce() or applyAndSave() to read
 * them into the main context and save it. object() and countOf() query that same context for the
 * result.
 */
#pragma once

// A store and a library folder into which other machines' transaction files are written by
// hand, for the reading side of sync.

#include "model/BaseEntity.h"
#include "model/ModelFixture.h"
#include "model/QBCoreData.h"
#include "platform/foundation/Json.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncRemoteChanges.h"
#include "sync/SyncRemotePositions.h"
#include "sync/SyncTransaction.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace synctest {

// Sorted as text, localId falls after clientA and clientB but before clientZ, so a test can place
// remote ids on either side of the local one.
inline const QString localId = QStringLiteral("mmmmmmmmmmmmmmmmmmmmmmmmmm");
inline const QString clientA = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaa");
inline const QString clientB = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbb");
inline const QString clientZ = QStringLiteral("zzzzzzzzzzzzzzzzzzzzzzzzzz");

class SyncRemoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(libraryPath());
        openStore();
    }

    // May be called again within a test to reopen the same database file, since the path stays
    // fixed for the fixture's lifetime. Both stack and moc are replaced, so fetch objects again
    // afterwards.
    void openStore()
    {
        moc.reset();
        stack = std::make_unique<QBCoreData>(m_dir.filePath(QStringLiteral("store/database.sqlite")));
        moc = stack->moc();
        ASSERT_NE(moc, nullptr);
        moc->setNotificationCenter(nullptr);
    }

    QString libraryPath() const { return m_dir.filePath(QStringLiteral("Tax.billvane")); }
    QString localFolder() const { return m_dir.filePath(QStringLiteral("local")); }
    QString transactionsPath() const { return QDir(libraryPath()).filePath(QStringLiteral("transactions")); }

    SyncRemoteSetup setup(bool firstRun = false) const
    {
        SyncRemoteSetup s;
        s.libraryPath = libraryPath();
        s.localClientId = localId;
        s.firstRun = firstRun;
        return s;
    }

    // Parses the records, one JSON object text each (an array text for a body element that is
    // not an object).
    static QList<Value> records(std::initializer_list<const char*> texts)
    {
        QList<Value> list;
        for (const char* text : texts) {
            const Result<Value> parsed = parseJson(QByteArray(text));
            // EXPECT, because ASSERT cannot be used in a function that returns a value. A text
            // that fails to parse still adds a default Value, which keeps later records at their
            // positions.
            EXPECT_TRUE(parsed.ok()) << text;
            list.append(parsed.valueOr(Value()));
        }
        return list;
    }

    // Writes file `number` of the client with the records, made at `time`.
    void writeFile(const QString& client, std::int64_t number, const QList<Value>& body, std::int64_t time = 1700000000)
    {
        const Result<QString> path = transactionFileUrl(transactionsPath(), client, number, false);
        ASSERT_TRUE(path.ok());
        QByteArray bytes;
        // One element that is not an object sends the whole body to encodeRaw(). An empty body
        // satisfies all_of and goes through encodeTransaction().
        if (std::all_of(body.begin(), body.end(), [](const Value& v) { return v.isDictionary(); })) {
            const Result<QByteArray> encoded = encodeTransaction(body, time);
            ASSERT_TRUE(encoded.ok()) << encoded.error().message.toStdString();
            bytes = *encoded;
        } else {
            bytes = encodeRaw(body, time);
        }
        ASSERT_TRUE(writeTransactionFile(*path, bytes).ok());
    }

    // A well-formed file whose body may hold elements that are not objects.
    static QByteArray encodeRaw(const QList<Value>& body, std::int64_t time)
    {
        QByteArray content;
        for (const Value& v : body) {
            // Newlines separate the records and none follows the last: {} and [1] give {},
            // newline, [1], which is 6 bytes, so "s" is 6.
            if (!content.isEmpty())
                content.append('\n');
            content.append(writeJson(v).valueOr(QByteArray("null")));
        }
        // The hash covers the content alone, not the header line or the newline ending it.
        const QByteArray checksum =
            QCryptographicHash::hash(content, QCryptographicHash::Sha256).toBase64(QByteArray::Base64UrlEncoding |
                                                                                  QByteArray::OmitTrailingEquals);
        return QByteArrayLiteral("{\"c\":\"") + checksum + "\",\"s\":" + QByteArray::number(content.size()) +
               ",\"t\":" + QByteArray::number(time) + ",\"v\":1}\n" + content;
    }

    QString filePath(const QString& client, std::int64_t number) const
    {
        return transactionFileUrl(transactionsPath(), client, number, true).valueOr(QString());
    }

    BaseEntity* object(const QString& uid) const
    {
        const auto found =
            moc->qzFetch(BaseEntity::entityName(), Predicate::withFormat(QStringLiteral("uid == %@"), {PropertyValue(uid)}));
        // Null stands for a failed fetch, no match or another type. Duplicates go unnoticed here;
        // use countOf() to detect them.
        return found && !found->isEmpty() ? dynamic_cast<BaseEntity*>(found->first()) : nullptr;
    }

    qsizetype countOf(const QString& entity, const QString& uid) const
    {
        const auto found =
            moc->qzFetch(entity, Predicate::withFormat(QStringLiteral("uid == %@"), {PropertyValue(uid)}));
        // -1 keeps a failed fetch distinct from zero matches.
        return found ? found->size() : -1;
    }

    // One application to the main context, saved.
    SyncApplyOutcome applyAndSave(SyncRemoteChanges& reader)
    {
        // The caller owns the reader and can apply it repeatedly, whereas applyOnce() builds a new
        // one per call. A missing outcome fails the test but still saves and returns a default
        // outcome.
        const std::optional<SyncApplyOutcome> outcome = reader.applyRemoteChanges(*moc);
        EXPECT_TRUE(outcome.has_value());
        EXPECT_TRUE(moc->save().ok());
        return outcome.value_or(SyncApplyOutcome{});
    }

    SyncApplyOutcome applyOnce(bool firstRun = false)
    {
        SyncRemoteChanges reader(setup(firstRun));
        return applyAndSave(reader);
    }

    std::unique_ptr<QBCoreData> stack;
    std::shared_ptr<ManagedObjectContext> moc;

private:
    QTemporaryDir m_dir;
};

}  // namespace synctest
