#pragma once

#include "model/QBLibrarySettings.h"

#include "platform/foundation/Decimal.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// The settings store of a library: QBLibrarySettings with the library's VAT rates, the VAT rates
// of the user's country (from the application's table "taxRates.plist") and the default currency
// of the user's country.
class QBBillvaneSettings : public QBLibrarySettings {
    Q_OBJECT
public:
    using QBLibrarySettings::QBLibrarySettings;

    // The setting "QBPrefRatesVAT" read as decimal numbers, in order (each element through its
    // text); nothing when the setting is missing. Cached until setTaxRates().
    std::optional<QList<Decimal>> taxRates();
    // Stores the rates as given under "QBPrefRatesVAT" and drops the cached rates.
    void setTaxRates(const Value::Array& rates);
    // The library's rates, or the country's when the library has none.
    QList<Decimal> taxRatesForAnalyze();

    // The VAT rates of the user's country from the application's table; empty when the table or
    // the country's entry is missing.
    static QList<Decimal> defaultTaxRates();
    // The same for a country code (upper or lower case).
    static QList<Decimal> taxRatesForCountryCode(const QString& countryCode);
    // The two upper-case letters of the user's country ("DE"); nothing when the locale has none.
    static std::optional<QString> defaultCountryCode();
    // A locale of the country (code in upper case); nothing, logged, when there is none.
    static std::optional<QLocale> findLocaleByCountryCode(const std::optional<QString>& countryCode);
    // The currency code of the country's locale; nothing when it has none.
    static std::optional<QString> currencyForCountryCode(const std::optional<QString>& countryCode);
    // The currency of the user's country, "EUR" when it has none.
    static QString defaultCurrencyCode();

    static inline const QString ratesKey = QStringLiteral("QBPrefRatesVAT");

private:
    std::optional<QList<Decimal>> m_taxRatesForAnalyze;
};
