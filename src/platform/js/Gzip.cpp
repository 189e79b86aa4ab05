/*
 * Compresses and decompresses whole buffers in memory with zlib, draining output through a 256 KiB
 * stack buffer. In both directions an outer loop supplies input in pieces, and an inner loop
 * empties the output until zlib leaves room in the buffer. Once a stream is initialised, each way
 * out ends it before returning.
 */
#include "platform/js/Gzip.h"

#include <zlib.h>

#include <limits>

namespace {

// Inflate and deflate work in pieces no larger than zlib's counters take.
constexpr qsizetype chunkSize = 256 * 1024;

Error zlibError(const char* what, const z_stream& stream, int code)
{
    // zlib sets msg only for some failures; otherwise its generic text for the code is used.
    const char* reason = stream.msg ? stream.msg : zError(code);
    return Error::withMessage(QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLatin1(reason)));
}

}  // namespace

Result<QByteArray> gunzipData(QByteArrayView data)
{
    if (data.isEmpty())
        return QByteArray();

    z_stream stream{};
    // 15 + 32: the largest window, with a gzip or zlib header detected automatically.
    int code = inflateInit2(&stream, 15 + 32);
    if (code != Z_OK)
        return zlibError("Cannot start decompression", stream, code);

    QByteArray out;
    const auto* next = reinterpret_cast<const Bytef*>(data.data());
    qsizetype remaining = data.size();
    char buffer[chunkSize];
    do {
        // avail_in is a uInt, narrower than qsizetype on 64-bit platforms, so very large input
        // takes several rounds.
        const auto piece = static_cast<uInt>(std::min<qsizetype>(remaining, std::numeric_limits<uInt>::max()));
        stream.next_in = const_cast<Bytef*>(next);
        stream.avail_in = piece;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            code = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible, for example when the last
            // output filled the buffer exactly and the extra round finds nothing left. It is not a
            // data error.
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
                Error error = zlibError("Data is not gzip or zlib data", stream, code);
                inflateEnd(&stream);
                return error;
            }
            out.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0 && code != Z_STREAM_END);
        const qsizetype consumed = piece - stream.avail_in;
        next += consumed;
        remaining -= consumed;
        if (code == Z_BUF_ERROR && consumed == 0)
            break;
    } while (code != Z_STREAM_END && remaining > 0);
    inflateEnd(&stream);

    if (code != Z_STREAM_END)
        return Error::withMessage(QStringLiteral("Compressed data is cut short"));
    return out;
}

Result<QByteArray> gzipData(QByteArrayView data)
{
    z_stream stream{};
    // 15 + 16: the largest window with a gzip header.
    int code = deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (code != Z_OK)
        return zlibError("Cannot start compression", stream, code);

    QByteArray out;
    const auto* next = reinterpret_cast<const Bytef*>(data.data());
    qsizetype remaining = data.size();
    char buffer[chunkSize];
    do {
        const auto piece = static_cast<uInt>(std::min<qsizetype>(remaining, chunkSize));
        stream.next_in = const_cast<Bytef*>(next);
        stream.avail_in = piece;
        next += piece;
        remaining -= piece;
        // Z_FINISH must come with the last piece. 600 KiB go in as 256, 256 and 88 KiB, the third
        // with Z_FINISH. Empty input still makes one round, which writes the gzip header and
        // trailer.
        const int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            code = deflate(&stream, flush);
            if (code == Z_STREAM_ERROR) {
                Error error = zlibError("Compression failed", stream, code);
                deflateEnd(&stream);
                return error;
            }
            // Room left in the buffer means deflate has taken the whole piece, so no input needs
            // carrying over to the next round.
            out.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (remaining > 0);
    deflateEnd(&stream);
    return out;
}
