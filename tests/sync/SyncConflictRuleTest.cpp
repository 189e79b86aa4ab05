/*
 * Pins down who wins when a remote record and the local object both carry a value for the same
 * field. Each test fills a SyncFieldHistory with known versions, wraps it in a SyncConflictRecord
 * together with the remote version and the two client ids, and calls changeNewerAsHistory. The
 * answer is true when the remote value is to be taken. The call also updates the history and the
 * set of affected fields through the pointers in the record, so the tests look at those
 * afterwards, along with the log.
 */
#include "sync/SyncConflictRule.h"

#include "sync/SyncFieldHistory.h"

#include "model/ModelFixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// What counts here is the text order of the two ids: the one starting with 0 sorts before the one
// starting with z.
const QString lowId = QStringLiteral("0aaaaaaaaaaaaaaaaaaaaaaaaa");
const QString highId = QStringLiteral("zzzzzzzzzzzzzzzzzzzzzzzzzz");

struct ConflictCase {
    const char* name;
    const char* history;  // the `color` JSON the object holds
    std::int64_t version;
    QString localId;
    QString remoteId;
    bool takesRemote;
    // The version expected for the title after the call; it equals the remote version whenever the
    // remote value wins and the old entry otherwise.
    std::optional<std::int64_t> historyAfter;
    bool conflictLogged;
};

class SyncConflictRuleTableTest : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(SyncConflictRuleTableTest, decidesAndRecordsAsTheRuleSays)
{
    const ConflictCase& c = GetParam();
    // Has to exist before the call, since it records only what is logged during its lifetime.
    LogRecorder log;
    SyncFieldHistory history = SyncFieldHistory::fromData(QByteArray(c.history));
    QSet<QString> affected;
    SyncConflictRecord record{&history, &affected, c.version, QStringLiteral("DocumentEntity"),
                              QStringLiteral("doc1"), c.localId, c.remoteId, false};

    EXPECT_EQ(changeNewerAsHistory(QStringLiteral("title"), record), c.takesRemote);

    EXPECT_EQ(history.version(QStringLiteral("title")), c.historyAfter);
    EXPECT_EQ(affected.contains(QStringLiteral("title")), c.takesRemote);
    EXPECT_EQ(log->contains(QStringLiteral("💥 Conflict detected for DocumentEntity.title")), c.conflictLogged);
    EXPECT_EQ(log->contains(QStringLiteral("Remote value is used for DocumentEntity.title")), c.takesRemote);
}

// A missing entry or a higher remote version takes the remote value, and a lower one drops it.
// With entry 5 and remote version 5 the ids decide: the client whose id sorts first wins, and
// equal ids favour the remote side. Each such tie is logged as a conflict, whoever wins. Version 0
// gets no special treatment: it loses to entry 1 and ties with entry 0. An entry stored as text,
// like "9", counts as absent, so remote version 2 wins against it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncConflictRuleTableTest,
    ::testing::Values(
        ConflictCase{"noEntryTakesRemote", "{}", 3, lowId, highId, true, 3, false},
        ConflictCase{"olderRemoteIsDropped", R"({"title":5})", 3, lowId, highId, false, 5, false},
        ConflictCase{"tieLocalSortsFirstKeepsLocal", R"({"title":5})", 5, lowId, highId, false, 5, true},
        ConflictCase{"tieRemoteSortsFirstTakesRemote", R"({"title":5})", 5, highId, lowId, true, 5, true},
        ConflictCase{"tieEqualIdsTakesRemote", R"({"title":5})", 5, lowId, lowId, true, 5, true},
        ConflictCase{"newerRemoteRaisesHistory", R"({"title":5})", 6, lowId, highId, true, 6, false},
        ConflictCase{"textEntryCountsAsAbsent", R"({"title":"9"})", 2, lowId, highId, true, 2, false},
        ConflictCase{"versionZeroLosesToEntryAboveZero", R"({"title":1})", 0, highId, lowId, false, 1, false},
        ConflictCase{"versionZeroTiesWithEntryZero", R"({"title":0})", 0, highId, lowId, true, 0, true},
        ConflictCase{"otherKeysDoNotCount", R"({"notes":9})", 1, lowId, highId, true, 1, false}),
    [](const ::testing::TestParamInfo<ConflictCase>& info) { return std::string(info.param.name); });

// The history holds version 7 for the member t1 and nothing for t2. A remote record of version 4
// therefore loses for tags.t1 but wins for tags.t2, and just the latter is marked as affected. One
// decision for the whole set would lose one of these results.
TEST(SyncConflictRuleTest, membersOfASetFieldAreDecidedOnTheirOwn)
{
    SyncFieldHistory history;
    history.setVersion(SyncFieldHistory::memberKey(QStringLiteral("tags"), QStringLiteral("t1")), 7);
    QSet<QString> affected;
    SyncConflictRecord record{&history, &affected, 4, QStringLiteral("DocumentEntity"), QStringLiteral("d"),
                              lowId, highId, false};

    EXPECT_FALSE(changeNewerAsHistory(QStringLiteral("tags.t1"), record));
    EXPECT_TRUE(changeNewerAsHistory(QStringLiteral("tags.t2"), record));
    EXPECT_EQ(affected, QSet<QString>{QStringLiteral("tags.t2")});
    EXPECT_EQ(history.version(QStringLiteral("tags.t1")), 7);
    EXPECT_EQ(history.version(QStringLiteral("tags.t2")), 4);
}

TEST(SyncConflictRuleTest, quietRunDecidesTheSameAndLogsNothing)
{
    LogRecorder log;
    SyncFieldHistory history = SyncFieldHistory::fromData(R"({"title":5})");
    QSet<QString> affected;
    // The last value asks for a quiet run; without it, the tie at version 5 below would log a
    // conflict.
    SyncConflictRecord record{&history, &affected, 5, QStringLiteral("TagEntity"), QStringLiteral("t"),
                              highId, lowId, true};

    EXPECT_TRUE(changeNewerAsHistory(QStringLiteral("title"), record));
    // The same record is used again with a version below the entry, which must be dropped and
    // leave the history at 5.
    record.version = 4;
    EXPECT_FALSE(changeNewerAsHistory(QStringLiteral("title"), record));
    EXPECT_EQ(history.version(QStringLiteral("title")), 5);
    EXPECT_TRUE(log->messages().isEmpty()) << log->messages().join(QLatin1Char('\n')).toStdString();
}

// The warning may name the entity, field, object and version, but not the field's content.
// Comparing the whole message, instead of a part of it, makes any added text fail the test.
TEST(SyncConflictRuleTest, conflictWarningNamesNoValue)
{
    LogRecorder log;
    SyncFieldHistory history = SyncFieldHistory::fromData(R"({"gross":2})");
    QSet<QString> affected;
    SyncConflictRecord record{&history, &affected, 2, QStringLiteral("DocumentEntity"), QStringLiteral("d9"),
                              lowId, highId, false};

    EXPECT_FALSE(changeNewerAsHistory(QStringLiteral("gross"), record));
    const QStringList warnings = log->messages(VelLogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.first(), QStringLiteral("💥 Conflict detected for DocumentEntity.gross for #d9 at time 2"));
}

TEST(SyncConflictRuleTest, everyMachineEndsWithTheLowerClientsValue)
{
    // Two machines changed the same field under the same version: each applies the other's
    // record, and both keep the value of the client with the lower id.
    const auto applyOn = [](const QString& local, const QString& remote) {
        SyncFieldHistory history = SyncFieldHistory::fromData(R"({"title":3})");
        QSet<QString> affected;
        SyncConflictRecord record{&history, &affected, 3, QStringLiteral("DocumentEntity"), QStringLiteral("d"),
                                  local, remote, true};
        // Turns the answer into the id of the client whose value the machine ends up with. With
        // the low id local, the high remote id loses and the local value stays; with the roles
        // swapped, the low remote id wins, so both calls name the same client.
        return changeNewerAsHistory(QStringLiteral("title"), record) ? remote : local;
    };
    EXPECT_EQ(applyOn(lowId, highId), lowId);
    EXPECT_EQ(applyOn(highId, lowId), lowId);
}

}  // namespace
