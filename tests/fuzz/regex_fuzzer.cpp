// Patterns from outside: QBRegex must never crash or hang on one, and the group number it gives
// a name must be the one ICU gives it. The first byte holds the option bits, the rest is the
// pattern in UTF-8.
#include "platform/foundation/QBRegex.h"
#include "platform/foundation/VelLog.h"

#include <QString>

#include <unicode/regex.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Logger and time limit are shared by the whole process, so this runs before the first QBRegex is
// made. The static initialiser does the work once, however many inputs follow.
void quietLog()
{
    static const bool done = [] {
        auto log = std::make_shared<VelLog>(QString());
        log->setEchoToStandardError(false);
        log->setMinimumLevel(VelLogLevel::Error);
        VelLog::setSharedObject(log);
        QBRegex::setMatchTimeLimit(200);
        return true;
    }();
    (void)done;
}

// Covers only the options that have an ICU flag here. IgnoreMetacharacters has none, which is why
// the caller skips the comparison for it.
uint32_t icuFlags(QBRegex::Options options)
{
    uint32_t flags = 0;
    if (options & QBRegex::CaseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & QBRegex::AllowCommentsAndWhitespace)
        flags |= UREGEX_COMMENTS;
    if (options & QBRegex::DotMatchesLineSeparators)
        flags |= UREGEX_DOTALL;
    if (options & QBRegex::AnchorsMatchLines)
        flags |= UREGEX_MULTILINE;
    return flags;
}

// ICU itself compiles names of ASCII letters and digits that begin with a letter; where the
// original pattern compiles that way, its numbering is the reference.
void compareWithIcu(const QString& pattern, const QBRegex& regex)
{
    // Accepts a1 but neither 1a, a_b nor an empty name: a digit is refused at index 0 only.
    auto isIcuName = [](const QString& name) {
        for (qsizetype i = 0; i < name.size(); ++i) {
            const char16_t c = name[i].unicode();
            const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
            if (!letter && (i == 0 || c < u'0' || c > u'9'))
                return false;
        }
        return !name.isEmpty();
    };
    // One name outside that form ends the comparison for all groups, as ICU gets the pattern
    // unchanged and as a whole.
    for (auto it = regex.groupNameMappings().cbegin(); it != regex.groupNameMappings().cend(); ++it) {
        if (!isIcuName(it.key()))
            return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()));
    std::unique_ptr<icu::RegexPattern> native(
        icu::RegexPattern::compile(source, icuFlags(regex.options()), parseError, status));
    // Not an error: without a pattern compiled by ICU there is no numbering to compare with.
    if (U_FAILURE(status))
        return;
    for (auto it = regex.groupNameMappings().cbegin(); it != regex.groupNameMappings().cend(); ++it) {
        const std::u16string name = it.key().toStdU16String();
        // A fresh status for each name, since ICU calls do nothing when handed a status that
        // already failed.
        UErrorCode lookup = U_ZERO_ERROR;
        const int32_t number = native->groupNumberFromName(icu::UnicodeString(name.data(), int32_t(name.size())), lookup);
        if (U_SUCCESS(lookup) && number != it.value())
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quietLog();
    // The option byte is required, while the pattern after it may be empty. The upper limit bounds
    // compile time and keeps the int32_t length casts in range.
    if (size < 1 || size > 4096)
        return 0;
    // Drops the top bit, so 0x83 and 0x03 give the same options.
    const QBRegex::Options options = data[0] & 0x7F;
    const QString pattern = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QBRegex regex(pattern, options);
    if (!regex.regex())
        return 0;

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(regex.regex()->matcher(status));
    const int32_t groups = matcher ? matcher->groupCount() : 0;
    for (const int number : regex.groupNameMappings()) {
        // Group 0 is the whole match, so a named group starts at 1. For (?<a>x)(?<b>y) the count
        // is 2 and the names must map to 1 and 2. Without a matcher the count is 0, and any name
        // aborts.
        if (number < 1 || number > groups)
            std::abort();
    }
    if (!(options & QBRegex::IgnoreMetacharacters))
        compareWithIcu(pattern, regex);

    // Mixes digits, brackets, a backslash, a line break, a combining accent and an emoji that
    // takes two UTF-16 units, so matches can begin or end next to each of them.
    const QString text = QStringLiteral("Rechnung 2025-04-03 (Nr. 17) [x] \\ # \n Summe 1.234,56 EUR a\u0301 \U0001F600");
    for (const QBRegexMatch& match : regex.allRegexgMatchesinString(text)) {
        // Asks for every name in every match, including groups that took no part in it. The text
        // is dropped, as only a crash or hang matters here.
        for (auto it = regex.groupNameMappings().cbegin(); it != regex.groupNameMappings().cend(); ++it)
            (void)match.stringForGroupName(it.key());
    }
    return 0;
}
