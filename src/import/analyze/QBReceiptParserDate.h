#pragma once

#include "platform/foundation/TextCheckingResult.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

// Finds calendar dates written in a text, numeric ("31.12.2023", "31-12-2023", "2023-12-31",
// "31/12/2023", "31.12 23") or with a month name in German, English, French, Spanish or Italian
// ("31. Dez. 2023", "December 31st, 2023", "31 déc 2023", "31 Dec '23"), and reports each as
// the start of its day in the user's time zone.
//
// Two-digit years fall into the hundred years that end with the year after the current one
// (in 2024 "25" is 2025 and "26" is 1926); the current year is taken when the finder is first
// used. A slash date that reads both ways is read day first, or month first in month-first mode.
// A date whose day the month does not have ("31.02.2023", "29.02.2023") is no date. Month names
// are found with composed and with decomposed accents ("März" either way). A date touching a
// further digit ("112.05.2023") is not a date.
//
// Matching ignores case; ranges are those of the text as passed in.
//
// The finder holds no state; its tables and expressions are built once and shared by all
// threads.
class QBReceiptParserDate {
public:
    struct Finding {
        TextRange range;  // in the searched text
        QDateTime date;   // the start of the day
    };

    // Called for each date, in text order, before it is added to the result: the text as passed
    // in, the date's range and the date.
    using Block = std::function<void(const QString& text, TextRange range, const QDateTime& date)>;

    // All dates of the text, in text order; `modeUSA` reads an ambiguous slash date month first.
    QList<Finding> findDatesInText(const QString& text, bool modeUSA, const Block& block = {}) const;
};
