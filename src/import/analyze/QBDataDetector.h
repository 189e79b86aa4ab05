#pragma once

#include "platform/foundation/TextCheckingResult.h"

#include <QDateTime>
#include <QList>
#include <QString>

// Finds links and dates in free text, for the receipt parser's second look at a page:
//   - links: web addresses beginning with "http://", "https://" or "www." (up to the next blank,
//     without trailing punctuation), and e-mail addresses (reported as links whose text is the
//     address);
//   - dates: ISO 8601 dates and date-times ("2023-12-31", "2023-12-31T14:35:00"), as the start
//     of that day in the user's time zone (a day the month does not have is no date).
// Matches do not overlap and come in text order. Stateless; any thread.
class QBDataDetector {
public:
    enum class Type { Date, Link };

    struct Match {
        Type type = Type::Link;
        TextRange range;
        QDateTime date;  // for a date
    };

    QList<Match> matchesInString(const QString& text) const;
};
