/*
 * Supplies VAT rates and a default currency. Rates come from the library's own setting or, when
 * that is missing, from a resource table looked up by the country of the user's locale. The
 * currency is taken from a locale of that country, with EUR as the last resort. The parsed library
 * rates are cached under m_lock, and the resource table is read once per process.
 */
#include "model/QBBillvaneSettings.h"

#include "platform/foundation/Numbers.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/ValueConversions.h"
#include "platform/foundation/VelLogger.h"

#include <QFile>
#include <QMutexLocker>

#include <mutex>

namespace {

// Gives one decimal per element, in the same order and with duplicates kept; an empty array gives
// an empty list.
QList<Decimal> decimalsFromTexts(const Value::Array& elements)
{
    QList<Decimal> rates;
    rates.reserve(elements.size());
    for (const Value& element : elements)
        rates.append(qzDecimalNumberWithString(toString(element)));
    return rates;
}

// The table of VAT rates by lower-case country code, read once from the resources.
const Value::Dictionary& taxRateTable()
{
    static Value::Dictionary table;
    static std::once_flag once;
    // The flag counts as done even when the file is missing or malformed, so the failure is logged
    // once and the table stays empty for the rest of the process.
    std::call_once(once, [] {
        QFile file(QStringLiteral(":/model/taxRates.plist"));
        if (!file.open(QIODevice::ReadOnly)) {
            logWarn(QStringLiteral("taxRates.plist is missing from the resources"));
            return;
        }
        Result<Value> read = readPlist(file.readAll());
        if (!read || !read->isDictionary()) {
            logWarn(QStringLiteral("taxRates.plist is not a dictionary"));
            return;
        }
        table = read->dictionaryValue();
    });
    return table;
}

}  // namespace

std::optional<QList<Decimal>> QBBillvaneSettings::taxRates()
{
    QMutexLocker locker(&m_lock);
    if (m_taxRatesForAnalyze)
        return m_taxRatesForAnalyze;
    const Value stored = objectForKeyedSubscript(ratesKey);
    // A missing setting is not cached, so the next call looks again.
    if (stored.isNull())
        return std::nullopt;
    // A single stored value counts as a list of one: 19 is read as [19]. An empty array gives an
    // empty list, which taxRatesForAnalyze() returns without falling back to the country.
    m_taxRatesForAnalyze = decimalsFromTexts(stored.isArray() ? stored.arrayValue() : Value::Array{stored});
    return m_taxRatesForAnalyze;
}

void QBBillvaneSettings::setTaxRates(const Value::Array& rates)
{
    // The lock spans both steps, so taxRates() cannot cache the old rates between the write and
    // the reset.
    QMutexLocker locker(&m_lock);
    setObject(Value(rates), ratesKey);
    m_taxRatesForAnalyze.reset();
}

QList<Decimal> QBBillvaneSettings::taxRatesForAnalyze()
{
    if (std::optional<QList<Decimal>> rates = taxRates())
        return *rates;
    return defaultTaxRates();
}

QList<Decimal> QBBillvaneSettings::defaultTaxRates()
{
    const std::optional<QString> country = defaultCountryCode();
    return country ? taxRatesForCountryCode(*country) : QList<Decimal>();
}

QList<Decimal> QBBillvaneSettings::taxRatesForCountryCode(const QString& countryCode)
{
    const Value rates = taxRateTable().value(countryCode.toLower());
    return rates.isArray() ? decimalsFromTexts(rates.arrayValue()) : QList<Decimal>();
}

std::optional<QString> QBBillvaneSettings::defaultCountryCode()
{
    const QLocale locale;
    if (locale.territory() == QLocale::AnyTerritory)
        return std::nullopt;
    const QString code = QLocale::territoryToCode(locale.territory());
    // Region codes are not always two letters: Latin America is "419", which names no single
    // country.
    if (code.size() != 2)
        return std::nullopt;
    return code.toUpper();
}

std::optional<QLocale> QBBillvaneSettings::findLocaleByCountryCode(const std::optional<QString>& countryCode)
{
    if (!countryCode)
        return std::nullopt;
    const QLocale::Territory territory = QLocale::codeToTerritory(*countryCode);
    // The comparison is exact: the code is expected in upper case, as locales give it.
    if (territory != QLocale::AnyTerritory && QLocale::territoryToCode(territory) == *countryCode) {
        // A country with several languages, such as Switzerland, has several locales; the first
        // one is taken.
        const QList<QLocale> locales =
            QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, territory);
        if (!locales.isEmpty())
            return locales.first();
        return QLocale(QLocale::AnyLanguage, territory);
    }
    logWarn(QStringLiteral("Not able to find locale for country code: %1"), *countryCode);
    return std::nullopt;
}

std::optional<QString> QBBillvaneSettings::currencyForCountryCode(const std::optional<QString>& countryCode)
{
    const std::optional<QLocale> locale = findLocaleByCountryCode(countryCode);
    if (!locale)
        return std::nullopt;
    const QString code = locale->currencySymbol(QLocale::CurrencyIsoCode);
    if (code.isEmpty())
        return std::nullopt;
    return code;
}

QString QBBillvaneSettings::defaultCurrencyCode()
{
    return currencyForCountryCode(defaultCountryCode()).value_or(QStringLiteral("EUR"));
}
