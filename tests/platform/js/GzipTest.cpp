/*
 * Checks gzipData() and gunzipData() by packing and unpacking, and by feeding in zlib data, empty
 * input and broken input. Failures are expected as a Result that isn't ok.
 */
#include "platform/js/Gzip.h"

#include <gtest/gtest.h>

#include <zlib.h>

TEST(GzipTest, RoundTripsTextAndLargeData)
{
    QByteArray large;
    // The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int; many more rounds
    // would overflow.
    for (int i = 0; i < 200000; ++i)
        large.append(QByteArray::number(i * 7919 % 100003)).append(',');
    for (const QByteArray& input : {QByteArray("function f() { return 1; }"), QByteArray("\xE2\x82\xAC 12,50"), large}) {
        Result<QByteArray> packed = gzipData(input);
        ASSERT_TRUE(packed.ok());
        // Every gzip stream starts with these two bytes.
        EXPECT_EQ(packed->left(2), QByteArray("\x1f\x8b"));
        Result<QByteArray> unpacked = gunzipData(packed.value());
        ASSERT_TRUE(unpacked.ok()) << unpacked.error().message.toStdString();
        EXPECT_EQ(unpacked.value(), input);
    }
}

TEST(GzipTest, ReadsZlibDataAndEmptyInput)
{
    const QByteArray input("var x = 42;");
    QByteArray zlibData(static_cast<qsizetype>(compressBound(static_cast<uLong>(input.size()))), '\0');
    // Holds the buffer's capacity on entry and the packed size afterwards, hence the truncation
    // below.
    uLongf length = static_cast<uLongf>(zlibData.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlibData.data()), &length,
                       reinterpret_cast<const Bytef*>(input.data()), static_cast<uLong>(input.size())),
              Z_OK);
    zlibData.truncate(static_cast<qsizetype>(length));
    EXPECT_EQ(gunzipData(zlibData).value(), input);

    Result<QByteArray> empty = gunzipData(QByteArray());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->isEmpty());
}

TEST(GzipTest, RejectsPlainTextAndCutData)
{
    EXPECT_FALSE(gunzipData(QByteArray("function f() {}")).ok());
    const QByteArray packed = gzipData(QByteArray(5000, 'a')).value();
    // The cut stream lacks its end, which must count as an error, not as shorter data.
    EXPECT_FALSE(gunzipData(packed.left(packed.size() / 2)).ok());
    EXPECT_FALSE(gunzipData(packed.left(3)).ok());
}
