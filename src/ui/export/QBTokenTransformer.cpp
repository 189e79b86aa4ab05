/*
 * Turns stored template data into preview text by decoding it and joining the literals with each
 * token's sample string; registration makes the transformer available by name.
 */
#include "ui/export/QBTokenTransformer.h"

Value QBTokenTransformer::transformedValue(const Value& value) const
{
    if (value.type() != Value::Type::Data)
        return Value();
    const std::optional<TokenTemplate> tokenTemplate = billvaneDataUnserialize(value.dataValue());
    if (!tokenTemplate)
        return Value();
    // No settings are passed, so the samples are made with default TokenSettings.
    return Value(applyFormat(*tokenTemplate));
}

// One way only: the text is passed on as it is and not parsed back into tokens.
Result<Value> QBTokenTransformer::reverseTransformedValue(const Value& value) const
{
    return Value(value.stringValue());
}

QString QBTokenTransformer::applyFormat(const TokenTemplate& tokenTemplate, const TokenSettings& settings)
{
    QString text;
    for (const TokenTemplateElement& element : tokenTemplate) {
        if (const QString* literal = std::get_if<QString>(&element))
            text += *literal;
        else if (const auto& token = std::get<std::shared_ptr<QBToken>>(element))
            text += token->sampleString(settings);
    }
    return text;
}

void registerTokenTransformers()
{
    QBValueTransformer::registerValueTransformer(QStringLiteral("QBTokenTransformer"), [] { return std::make_unique<QBTokenTransformer>(); });
}
