// Ties of the per-field conflict rule between more than two machines: at equal versions every
// machine must end with the value of the lowest client id among those that wrote it, whether the
// local value is its own or came from a third machine.

#include "sync/SyncConflictRule.h"
#include "sync/SyncFieldHistory.h"

#include <gtest/gtest.h>

namespace {

const QString idA = QStringLiteral("1aaaaaaaaaaaaaaaaaaaaaaaaa");
const QString idB = QStringLiteral("5bbbbbbbbbbbbbbbbbbbbbbbbb");
const QString idC = QStringLiteral("9ccccccccccccccccccccccccc");
const QString idD = QStringLiteral("zddddddddddddddddddddddddd");

// One machine's copy of one field.
struct Copy {
    QString machine;
    QString value;  // the id of the client whose value it holds, or empty
    SyncFieldHistory history;

    void writeLocally(std::int64_t version)
    {
        value = machine;
        history.setVersion(QStringLiteral("title"), version);
    }
    void receive(const QString& writer, std::int64_t version)
    {
        SyncConflictRecord record{&history, nullptr, version, QStringLiteral("DocumentEntity"), QStringLiteral("d"),
                                  machine, writer, true};
        if (changeNewerAsHistory(QStringLiteral("title"), record))
            value = writer;
    }
};

struct TieCase {
    const char* name;
    QString machine;
    bool wroteItself;
    QList<QString> arrivals;  // writers of version 5, in the order their files arrive
};

class SyncConflictTieTest : public ::testing::TestWithParam<TieCase> {};

TEST_P(SyncConflictTieTest, theLowestWriterWinsOnEveryMachine)
{
    const TieCase& c = GetParam();
    Copy copy{c.machine, QString(), SyncFieldHistory()};
    if (c.wroteItself)
        copy.writeLocally(5);
    for (const QString& writer : c.arrivals)
        copy.receive(writer, 5);
    EXPECT_EQ(copy.value, idB);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncConflictTieTest,
    ::testing::Values(TieCase{"lowestOnlookerHigherFirst", idA, false, {idC, idB}},
                      TieCase{"lowestOnlookerLowerFirst", idA, false, {idB, idC}},
                      TieCase{"highestOnlookerHigherFirst", idD, false, {idC, idB}},
                      TieCase{"highestOnlookerLowerFirst", idD, false, {idB, idC}},
                      TieCase{"higherWriterGetsTheLower", idC, true, {idB}},
                      TieCase{"lowerWriterKeepsItsOwn", idB, true, {idC}},
                      TieCase{"aFileReadTwice", idA, false, {idC, idB, idC, idB}}),
    [](const ::testing::TestParamInfo<TieCase>& info) { return std::string(info.param.name); });

TEST(SyncConflictTieTest, aLocalWriteAfterATakenValueIsThisMachinesOwn)
{
    // C took B's value at 5, then wrote the field itself at 6; a tie at 6 with D is C's own.
    Copy copy{idC, QString(), SyncFieldHistory()};
    copy.receive(idB, 5);
    copy.writeLocally(6);
    copy.receive(idD, 6);
    EXPECT_EQ(copy.value, idC);
    copy.receive(idA, 6);
    EXPECT_EQ(copy.value, idA);
}

}  // namespace
