/*
 * Builds default templates and palettes as lists that can mix tokens with literal strings. Each
 * list is made anew on every call, and its titles are translated at that moment. The settings
 * lookup maps a key to one of the pattern builders, runs it and serialises the result.
 */
#include "export/TokenTemplateDefaults.h"

#include "export/QBTokenAmount.h"
#include "export/QBTokenCounter.h"
#include "export/QBTokenCurrency.h"
#include "export/QBTokenDate.h"
#include "export/QBTokenNet.h"
#include "export/QBTokenTags.h"
#include "export/QBTokenTax.h"
#include "export/QBTokenUID.h"
#include "platform/foundation/Localization.h"

namespace {

// Kind picks the token class. Only the title is translated; key and option go in unchanged because
// lookups and rendering compare them literally.
template <typename Kind>
TokenTemplateElement token(const char* title, const char* key, std::optional<QString> option = std::nullopt)
{
    return std::make_shared<Kind>(lc(QString::fromUtf8(title)), QString::fromUtf8(key), std::move(option));
}

}  // namespace

TokenTemplate TokenTemplateDefaults::exportPattern()
{
    // The "/" and "-" are elements of their own, giving a shape like Category/Date-Contact-ID.
    return {token<QBToken>("Category", "category.title"), QStringLiteral("/"),
        token<QBTokenDate>("Date", "date", QStringLiteral("iso")), QStringLiteral("-"),
        token<QBToken>("Contact", "sender.title"), QStringLiteral("-"),
        token<QBTokenUID>("Unique ID", "uid", QStringLiteral("short"))};
}

TokenTemplate TokenTemplateDefaults::topLeftPattern()
{
    return {token<QBToken>("Reference", "name")};
}

TokenTemplate TokenTemplateDefaults::topRightPattern()
{
    return {token<QBTokenDate>("Date", "date", QStringLiteral("iso"))};
}

TokenTemplate TokenTemplateDefaults::bottomLeftPattern()
{
    return {token<QBToken>("Title", "title")};
}

TokenTemplate TokenTemplateDefaults::bottomRightPattern()
{
    // The key says "gross", but with no option the amount token reads amountNormalized.
    return {token<QBTokenAmount>("Amount", "gross")};
}

TokenTemplate TokenTemplateDefaults::reasonPattern()
{
    return {token<QBToken>("Title", "title")};
}

TokenTemplate TokenTemplateDefaults::referencePattern()
{
    return {token<QBTokenCounter>("Counter", "counter", QStringLiteral("default"))};
}

std::optional<QByteArray> TokenTemplateDefaults::archivedPatternForKey(const QString& settingKey)
{
    // Holding a function pointer means just the matching template is built; an unknown key leaves
    // it null and gives no value.
    TokenTemplate (*make)() = nullptr;
    if (settingKey == QLatin1String("exportPattern"))
        make = exportPattern;
    else if (settingKey == QLatin1String("topLeftPattern"))
        make = topLeftPattern;
    else if (settingKey == QLatin1String("topRightPattern"))
        make = topRightPattern;
    else if (settingKey == QLatin1String("bottomLeftPattern"))
        make = bottomLeftPattern;
    else if (settingKey == QLatin1String("bottomRightPattern"))
        make = bottomRightPattern;
    else if (settingKey == QLatin1String("reasonPattern"))
        make = reasonPattern;
    else if (settingKey == QLatin1String("referencePattern"))
        make = referencePattern;
    if (!make)
        return std::nullopt;
    return billvaneDataSerialize(make());
}

TokenTemplate TokenTemplateDefaults::defaultToken()
{
    // List order is palette order. Options are left out, so dates render as iso and the id in
    // full, unlike the short id of exportPattern.
    const TokenTemplate tokens = {token<QBToken>("Reference", "name"), token<QBToken>("Title", "title"),
        token<QBTokenDate>("Date", "date"), token<QBTokenAmount>("Amount", "gross"), token<QBTokenNet>("Net", "net"),
        token<QBTokenTax>("Tax", "tax"), token<QBTokenCurrency>("Currency", "currencyCode"),
        token<QBToken>("Contact", "sender.title"), token<QBToken>("Category", "category.title"),
        token<QBTokenTags>("Tags", "tags"), token<QBToken>("Notes", "notes"),
        token<QBTokenDate>("Payment Date", "paymentDate"), token<QBTokenUID>("Unique ID", "uid")};
    TokenTemplate palette;
    for (const TokenTemplateElement& element : tokens) {
        // Adding the break before each element except the first leaves none at the end: 13 tokens
        // give 25 elements.
        if (!palette.isEmpty())
            palette.append(QStringLiteral("\n"));
        palette.append(element);
    }
    return palette;
}

TokenTemplate TokenTemplateDefaults::referenceToken()
{
    // Both tokens stand next to each other, without the line breaks of the larger palette.
    return {token<QBTokenCounter>("Counter", "counter"), token<QBTokenDate>("Current Date", "today")};
}
