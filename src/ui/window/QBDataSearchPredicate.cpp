/*
 * Maps a search term to the document fields it is looked up in: a domain given with the term, or
 * else a one-character prefix, picks a single field, and a term with neither gets the default
 * fields.
 */
#include "ui/window/QBDataSearchPredicate.h"

const QStringList& QBDataSearchPredicate::defaultSearchFields()
{
    static const QStringList fields = {
        QStringLiteral("content"),      QStringLiteral("notes"),          QStringLiteral("title"),
        QStringLiteral("name"),         QStringLiteral("currencyCode"),   QStringLiteral("category.title"),
        QStringLiteral("sender.title"), QStringLiteral("ANY tags.title"),
    };
    return fields;
}

std::optional<QStringList> QBDataSearchPredicate::attributeNamesForDomain(const std::optional<QString>& givenDomain,
                                                                         QString& value) const
{
    std::optional<QString> domain = givenDomain;
    if (!domain) {
        if (value.startsWith(QLatin1Char('#')))
            domain = QStringLiteral("tag");
        else if (value.startsWith(QLatin1Char('@')))
            domain = QStringLiteral("contact");
        else if (value.startsWith(QLatin1Char('$')))
            domain = QStringLiteral("category");
        if (!domain)
            return defaultSearchFields();
        // The prefix is cut from the caller's value, so "#rent" looks for "rent" in the tags.
        value.remove(0, 1);
    }
    // Domains match by their beginning: "cat" gives the category and "company" the sender, while
    // "c" alone matches no test and ends in nullopt.
    if (domain->startsWith(QLatin1String("ca")))
        return QStringList{QStringLiteral("category.title")};
    if (domain->startsWith(QLatin1Char('p')) || domain->startsWith(QLatin1String("co")))
        return QStringList{QStringLiteral("sender.title")};
    if (domain->startsWith(QLatin1Char('t')))
        return QStringList{QStringLiteral("ANY tags.title")};
    return std::nullopt;
}

PredicatePtr QBDataSearchPredicate::predicateForOption(const QString&) const { return {}; }
