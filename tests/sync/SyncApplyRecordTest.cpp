/*
 * Checks how a single remote record is judged before it is applied, and in which order a batch of
 * records is taken. The table test parses each JSON text, passes it to checkRemoteRecord with the
 * kind and field name mappers and the library's object model, and compares the verdict and, for
 * accepted records, the metadata read from it. The order test passes a mixed list to
 * nonDocumentChangesFirst and compares the resulting ids.
 */
#include "sync/SyncApplyRecord.h"

#include "model/LibraryModel.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/QZStringMapper.h"
#include "sync/SyncSchema.h"

#include <gtest/gtest.h>

namespace {

using Status = SyncRecordCheck::Status;

// One row of the table. The version, deleted and entity values are compared for accepted rows
// alone, so in ignored and refused rows they are mere fillers.
struct RecordCase {
    const char* name;
    const char* record;
    Status status;
    std::int64_t version;
    bool deleted;
    const char* entity;
};

class SyncApplyRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SyncApplyRecordTest, readsTheMetadataAsTheReaderMeansIt)
{
    const RecordCase& c = GetParam();
    // Static, so the mappers are built once and shared by all rows.
    static const QZStringMapper kinds(syncKindNamePairs());
    static const QZStringMapper fields(syncFieldNamePairs());
    // Text that fails to parse becomes a default Value, so a typing slip in a row reaches the
    // check as such a value and does not stop the test by itself.
    const Value element = parseJson(QByteArray(c.record)).valueOr(Value());

    const SyncRecordCheck check = checkRemoteRecord(element, kinds, fields, *libraryManagedObjectModel());

    EXPECT_EQ(check.status, c.status) << check.reason.toStdString();
    if (c.status != Status::accepted)
        return;
    EXPECT_EQ(check.record.version, c.version);
    EXPECT_EQ(check.record.deleted, c.deleted);
    EXPECT_EQ(check.record.entity, QString::fromLatin1(c.entity));
}

// Accepted rows show lenient reading: a version given as the text "4" counts as 0, and a deletion
// flag of 1 instead of true is no deletion. Unknown kinds and the abstract one are ignored, which
// is kept apart from refusal. Refusal is for broken metadata and unusable field values, such as
// 4294967296 (two to the power of 32), which is too large for a 32-bit status code. The same kind
// of bad value, "n/a" for gross, passes in a deletion because its fields are not checked.
INSTANTIATE_TEST_SUITE_P(
    Records, SyncApplyRecordTest,
    ::testing::Values(
        RecordCase{"plain", R"({"_id":"x","_type":"tag","_v":4})", Status::accepted, 4, false, "TagEntity"},
        RecordCase{"noVersionIsZero", R"({"_id":"x","_type":"tag"})", Status::accepted, 0, false, "TagEntity"},
        RecordCase{"textVersionIsZero", R"({"_id":"x","_type":"tag","_v":"4"})", Status::accepted, 0, false, "TagEntity"},
        RecordCase{"deletion", R"({"_id":"x","_type":"doc","_v":2,"_deleted":true})", Status::accepted, 2, true,
                   "DocumentEntity"},
        RecordCase{"deletedOneIsNoDeletion", R"({"_id":"x","_type":"doc","_deleted":1})", Status::accepted, 0, false,
                   "DocumentEntity"},
        RecordCase{"deletionSkipsFieldChecks", R"({"_id":"x","_type":"doc","_deleted":true,"gross":"n/a"})",
                   Status::accepted, 0, true, "DocumentEntity"},
        RecordCase{"documentType", R"({"_id":"x","_type":"doctype","mode":"plain"})", Status::accepted, 0, false,
                   "DocumentTypeEntity"},
        RecordCase{"unknownFieldIsNoRefusal", R"({"_id":"x","_type":"tag","colour":"red"})", Status::accepted, 0,
                   false, "TagEntity"},
        RecordCase{"inverseSidesArePassedOver", R"({"_id":"x","_type":"tag","document":{"d":1}})", Status::accepted,
                   0, false, "TagEntity"},
        RecordCase{"source", R"({"_id":"x","_type":"source","folderPath":"/"})", Status::ignored, 0, false, ""},
        RecordCase{"unknownKind", R"({"_id":"x","_type":"invoice"})", Status::ignored, 0, false, ""},
        RecordCase{"abstractKind", R"({"_id":"x","_type":"BaseEntity"})", Status::ignored, 0, false, ""},
        RecordCase{"empty", R"({})", Status::refused, 0, false, ""},
        RecordCase{"numberId", R"({"_id":5,"_type":"tag"})", Status::refused, 0, false, ""},
        RecordCase{"emptyType", R"({"_id":"x","_type":""})", Status::refused, 0, false, ""},
        RecordCase{"notAnObject", R"([1])", Status::refused, 0, false, ""},
        RecordCase{"setsUid", R"({"_id":"x","_type":"tag","uid":"y"})", Status::refused, 0, false, ""},
        RecordCase{"amountAsBoolean", R"({"_id":"x","_type":"taxvalue","amount":true})", Status::refused, 0, false,
                   ""},
        RecordCase{"statusCodeBeyond32Bits", R"({"_id":"x","_type":"doc","statusCode":4294967296})",
                   Status::refused, 0, false, ""},
        RecordCase{"memberWithoutUid", R"({"_id":"x","_type":"doc","tags":{"":1}})", Status::refused, 0, false, ""}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// Both groups have to keep their relative order, so the input mixes them: d1, t1, d2, n, c1
// becomes t1, n, c1, d1, d2. The record n has the number 7 as its type; it is neither dropped nor
// taken for a document, and keeps its place between t1 and c1.
TEST(SyncApplyRecordOrderTest, documentsComeLastEachGroupInFileOrder)
{
    const QList<Value> records = {
        parseJson(R"({"_id":"d1","_type":"doc"})").value(), parseJson(R"({"_id":"t1","_type":"tag"})").value(),
        parseJson(R"({"_id":"d2","_type":"doc"})").value(), parseJson(R"({"_id":"n","_type":7})").value(),
        parseJson(R"({"_id":"c1","_type":"category"})").value()};

    QStringList ids;
    for (const Value& r : nonDocumentChangesFirst(records))
        ids.append(r[QStringLiteral("_id")].stringValue());

    EXPECT_EQ(ids, (QStringList{QStringLiteral("t1"), QStringLiteral("n"), QStringLiteral("c1"), QStringLiteral("d1"),
                                QStringLiteral("d2")}));
}

}  // namespace
