#pragma once

#include "import/analyze/QBFoundElement.h"

#include "platform/foundation/Decimal.h"

#include <optional>

// An amount found on a page: the amount integer (hundredths) with the decimal places written,
// and what the parser judged of it (score, currency, total keyword, features).
class QBFoundNumber : public QBFoundElement {
public:
    QBFoundNumber() : QBFoundNumber(0, 0) {}
    QBFoundNumber(std::int64_t amountInteger, std::uint64_t places) : m_integerValue(amountInteger), m_decimalPlaces(places) {}

    std::int64_t integerValue() const { return m_integerValue; }
    // The amount integer ÷ 100, exactly.
    Decimal decimalNumber() const;

    const QString& numberString() const { return m_numberString; }
    void setNumberString(const QString& text) { m_numberString = text; }
    std::uint64_t decimalPlaces() const { return m_decimalPlaces; }
    void setDecimalPlaces(std::uint64_t places) { m_decimalPlaces = places; }
    double sortWeight() const { return m_sortWeight; }
    void setSortWeight(double weight) { m_sortWeight = weight; }
    // ISO code of the currency judged to belong to the amount; empty when none.
    const QString& currencyCode() const { return m_currencyCode; }
    void setCurrencyCode(const QString& code) { m_currencyCode = code; }
    double grossFactor() const { return m_grossFactor; }
    void setGrossFactor(double factor) { m_grossFactor = factor; }
    // The finder's context texts and the parser's feature values; nothing until set.
    const std::optional<Value::Dictionary>& features() const { return m_features; }
    std::optional<Value::Dictionary>& features() { return m_features; }
    void setFeatures(std::optional<Value::Dictionary> features) { m_features = std::move(features); }

    // Records value, factor and their product under "1-<name>-value", "1-<name>-factor" and
    // "1-<name>-weight" (when the element has features) and answers the product.
    double validateFeature(const QString& name, double value, double factor);

    Value value() const override { return Value(decimalNumber()); }
    QString description() const override { return decimalNumber().toString(); }
    // Adds "decimalPlaces", "sortWeight", "places", "number", "currencyCode", "features" (null
    // when missing).
    Value::Dictionary jsonObject() const override;

    // Adds "value" (the amount integer), "numberString" and "debugInfo".
    QString className() const override { return QStringLiteral("QBFoundNumber"); }
    QStringList classChain() const override
    {
        return {className(), QStringLiteral("QBFoundElement"), QStringLiteral("NSObject")};
    }
    void encode(KeyedArchiver& archiver) const override;
    Result<void> decode(KeyedUnarchiver& unarchiver);

private:
    std::int64_t m_integerValue = 0;
    QString m_numberString;
    std::uint64_t m_decimalPlaces = 0;
    double m_sortWeight = 0;
    QString m_currencyCode;
    double m_grossFactor = 0;
    std::optional<Value::Dictionary> m_features;
};

using QBFoundNumberPtr = std::shared_ptr<QBFoundNumber>;
