// Reads arbitrary bytes as JSON. Whatever parses must write, read back equal, and write again to
// the same text, compact and pretty alike; the extended form must never crash and must write
// JSON that reads again.
#include "platform/foundation/Json.h"
#include "platform/foundation/QBEJSON.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Aborts rather than returning an error, because a fuzzer only notices a broken property when the
// process dies; the message on stderr tells which property it was. Unlike assert, it also works in
// builds with NDEBUG.
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "json_fuzzer: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Borrows the fuzzer's buffer without copying, so input must not be used after this call
    // returns.
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    if (Result<Value> parsed = parseJson(input)) {
        const Result<QByteArray> compact = writeJson(parsed.value());
        check(compact.ok(), "a parsed value does not write");
        const Result<Value> again = parseJson(compact.value());
        check(again.ok(), "written JSON does not parse");
        check(again.value() == parsed.value(), "the round trip changed the value");
        const Result<QByteArray> compactAgain = writeJson(again.value());
        // Compares text as well as values, since two equal values could still be written
        // differently. ok() comes first so that value() is only read from a success.
        check(compactAgain.ok() && compactAgain.value() == compact.value(), "writing is not stable");

        JsonWriteOptions pretty;
        pretty.layout = JsonWriteOptions::Layout::Pretty;
        const Result<QByteArray> prettyText = writeJson(parsed.value(), pretty);
        check(prettyText.ok(), "a parsed value does not write pretty");
        const Result<Value> fromPretty = parseJson(prettyText.value());
        // Compared as a value, not as text, because the pretty layout may space the same content
        // differently.
        check(fromPretty.ok() && fromPretty.value() == parsed.value(), "the pretty round trip changed the value");
    }

    // Runs whether or not the plain parse succeeded, so input that parseJson refuses still reaches
    // the extended reader.
    if (const std::optional<Value> extended = QBEJSON::ejson().fromJSON(input)) {
        const Result<QByteArray> written = QBEJSON::ejson().toJSONData(*extended);
        check(written.ok(), "an extended value does not write");
        check(parseJson(written.value()).ok(), "extended JSON does not parse");
        (void)jsonObject(*extended);
    }
    return 0;
}
