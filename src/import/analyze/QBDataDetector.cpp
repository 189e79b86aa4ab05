/*
 * Scans a text three times, for web addresses, e-mail addresses and ISO dates, and collects the
 * matches in one list. The order of the scans settles conflicts: a later match that overlaps an
 * earlier one is dropped, so a date inside a web address is not reported. A final sort puts the
 * three groups into text order.
 */
#include "import/analyze/QBDataDetector.h"

#include "platform/foundation/Dates.h"

#include <QDate>
#include <QRegularExpression>

#include <algorithm>

QList<QBDataDetector::Match> QBDataDetector::matchesInString(const QString& text) const
{
    static const QRegularExpression web(QStringLiteral(R"((?<![\w@.])(?:https?://|www\.)[^\s<>"]+)"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression mail(
        QStringLiteral(R"((?<![\w.+-])[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}(?![\w-]))"));
    static const QRegularExpression iso(
        QStringLiteral(R"((?<!\d)(\d{4})-(\d{2})-(\d{2})(?:[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?)?(?!\d))"));

    QList<Match> found;
    // Two ranges that merely touch do not overlap, since each ends before its end() position.
    const auto overlaps = [&found](const TextRange& range) {
        return std::any_of(found.begin(), found.end(), [&](const Match& m) {
            return range.location < m.range.end() && m.range.location < range.end();
        });
    };
    for (auto it = web.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        qsizetype length = match.capturedLength();
        while (length > 0 && QStringLiteral(".,;:!?)]}'").contains(text.at(match.capturedStart() + length - 1)))
            --length;
        found.append(Match{Type::Link, TextRange{match.capturedStart(), length}, {}});
    }
    for (auto it = mail.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const TextRange range{match.capturedStart(), match.capturedLength()};
        if (!overlaps(range))
            found.append(Match{Type::Link, range, {}});
    }
    for (auto it = iso.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // The expression checks only the digit pattern; "2023-02-30" passes it and is dropped by
        // isValid(). A time of day widens the range but does not enter the date.
        const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        const TextRange range{match.capturedStart(), match.capturedLength()};
        if (day.isValid() && !overlaps(range))
            found.append(Match{Type::Date, range, dateWithYear(day.year(), day.month(), day.day())});
    }
    std::sort(found.begin(), found.end(), [](const Match& a, const Match& b) { return a.range.location < b.range.location; });
    return found;
}
