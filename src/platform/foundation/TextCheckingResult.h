#pragma once

#include <QList>
#include <QtGlobal>

#include <utility>

// A range of UTF-16 code units in a text: the same offsets as QString indexes and ICU's
// UnicodeString indexes. A capture group that took no part in a match has no location.
struct TextRange {
    static constexpr qsizetype notFound = -1;

    qsizetype location = notFound;
    qsizetype length = 0;

    bool found() const { return location != notFound; }
    qsizetype end() const { return location + length; }

    bool operator==(const TextRange&) const = default;
};

// The ranges of one regular-expression match: index 0 is the whole match, index n the n-th
// capture group.
class TextCheckingResult {
public:
    TextCheckingResult() = default;
    explicit TextCheckingResult(QList<TextRange> ranges) : m_ranges(std::move(ranges)) {}

    // The whole match; not found for an empty result.
    TextRange range() const { return rangeAtIndex(0); }
    // The range of capture group `index`; not found for a group that took no part or that the
    // expression does not have.
    TextRange rangeAtIndex(qsizetype index) const
    {
        return index >= 0 && index < m_ranges.size() ? m_ranges[index] : TextRange{};
    }
    // One more than the number of capture groups of the expression (0 for an empty result).
    qsizetype numberOfRanges() const { return m_ranges.size(); }

    bool operator==(const TextCheckingResult&) const = default;

private:
    QList<TextRange> m_ranges;
};
