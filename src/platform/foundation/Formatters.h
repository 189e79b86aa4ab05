#pragma once

#include "platform/foundation/Decimal.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <memory>
#include <optional>

// Number and date formatters on ICU, with ICU's pattern syntax ("#,##0.00", "dd.MM.yyyy").
//
// Making a formatter loads locale data and is costly: make one and keep it (the formatters are
// meant to be shared), or use formatDate(), which keeps the formatters it makes.
//
// Threads: every operation of a formatter may be called from any thread at any time, also on
// one formatter from several threads at once; the ICU formatter inside is used under the
// formatter's own lock (ICU formatters must not be used by two threads at once).

// Formats and reads Decimal values exactly: the digits go to ICU and come back as decimal
// text, never through binary floating point, so any number of digits survives.
class NumberFormatter {
public:
    // `pattern` in ICU's decimal pattern syntax: "#,##0.00" (grouping, exactly two fraction
    // digits), "0.00%" (the value times 100 with a percent sign), "positive;negative". A third
    // section, "positive;zero;negative", gives the form of zero. Symbols (decimal and grouping
    // separators, percent and minus signs) are the locale's. Rounding is half-even, as the
    // platform's formatter rounds.
    explicit NumberFormatter(const QString& pattern, const QLocale& locale = QLocale());
    ~NumberFormatter();
    NumberFormatter(const NumberFormatter&) = delete;
    NumberFormatter& operator=(const NumberFormatter&) = delete;

    // False when ICU refused the pattern; such a formatter formats to the empty text and reads
    // nothing.
    bool isValid() const;
    QString pattern() const;
    QLocale locale() const;

    int minimumFractionDigits() const;
    void setMinimumFractionDigits(int digits);
    int maximumFractionDigits() const;
    void setMaximumFractionDigits(int digits);
    bool usesGroupingSeparator() const;
    void setUsesGroupingSeparator(bool uses);

    // The text of the value; NaN gives the locale's text for "not a number".
    QString format(const Decimal& value) const;
    // Reads a number in this format (separators and signs of the locale, percent read back as
    // a fraction); white space around it is allowed, anything else answers nothing.
    std::optional<Decimal> parse(const QString& text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Formats and reads instants (QDateTime) as calendar dates and times in a time zone.
class DateFormatter {
public:
    enum class Style { None, Short, Medium, Long, Full };

    // `pattern` in ICU's date pattern syntax ("dd.MM.yyyy", "yyyy-MM-dd'T'HH:mm", "EEEE").
    // An invalid zone (the default) is the user's time zone (userTimeZone()) at the time the
    // formatter is made.
    explicit DateFormatter(const QString& pattern, const QLocale& locale = QLocale(),
                           const QTimeZone& zone = QTimeZone());
    // The locale's styles for the date and the time (None leaves that part out). `relative`
    // writes days near today as words ("today", "yesterday") in the locale's language.
    DateFormatter(Style dateStyle, Style timeStyle, const QLocale& locale = QLocale(),
                  const QTimeZone& zone = QTimeZone(), bool relative = false);
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    // False when ICU refused the pattern or both styles are None.
    bool isValid() const;
    // The ICU pattern in use (for styles, the locale's pattern; empty for relative styles).
    QString pattern() const;
    QLocale locale() const;
    QTimeZone timeZone() const;

    // The text of the date in the formatter's zone; an invalid date gives the empty text.
    QString format(const QDateTime& date) const;
    // Reads a date written in this format, strictly: the whole text (white space around it
    // aside) must be a date of this form with fields in their ranges. Fields the format lacks
    // take their first value (a date without a time is the start of that day in the zone).
    // Anything else answers nothing.
    std::optional<QDateTime> parse(const QString& text) const;

    // The locale's names of the twelve months and of the four quarters, as a date writes them
    // in full ("January", "1st quarter").
    static QStringList monthSymbols(const QLocale& locale = QLocale());
    static QStringList quarterSymbols(const QLocale& locale = QLocale());

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The date as text in ICU date pattern syntax, in the user's time zone, with the locale or, when
// none is given, the current one. The formatters are kept for reuse. An invalid date or
// pattern gives the empty text.
QString formatDate(const QDateTime& date, const QString& pattern,
                   const std::optional<QLocale>& locale = std::nullopt);

// The locale's name of a currency ("Euro", "US-Dollar") and its symbol ("€", "$"); nothing for a
// code the locale data does not know.
std::optional<QString> currencyName(const QString& currencyCode, const QLocale& locale = QLocale());
std::optional<QString> currencySymbol(const QString& currencyCode, const QLocale& locale = QLocale());
