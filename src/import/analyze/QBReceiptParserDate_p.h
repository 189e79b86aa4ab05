#pragma once

#include "import/analyze/QBReceiptParserDate.h"

#include "platform/foundation/QBRegex.h"

#include <QHash>

// The month names and the two date expressions of the date finder, for a given current year.
// The finder uses one shared instance made for the year of its first use; tests make their own.
class DateExpressions {
public:
    explicit DateExpressions(int currentYear);

    // The instance of the process, built on first use for the then current year.
    static const DateExpressions& shared();

    QList<QBReceiptParserDate::Finding> findDatesInText(const QString& text, bool modeUSA,
                                                        const QBReceiptParserDate::Block& block) const;

    // The year of a two-digit year `y` (0 to 99): in the hundred years that end with the year
    // after `currentYear`.
    static int yearForTwoDigitYear(int y, int currentYear);

    // Month names in their composed, case-folded form -> month 1 to 12.
    const QHash<QString, int>& monthNames() const { return m_monthNames; }
    // The expression with its named groups.
    const QBRegex& expression(bool modeUSA) const { return modeUSA ? m_monthFirst : m_dayFirst; }

private:
    int m_currentYear;
    QHash<QString, int> m_monthNames;
    QBRegex m_dayFirst;
    QBRegex m_monthFirst;
    // The same expressions without groups.
    QBRegex m_dayFirstSearch;
    QBRegex m_monthFirstSearch;
};
