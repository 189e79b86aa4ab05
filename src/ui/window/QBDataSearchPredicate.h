#pragma once

#include "ui/window/QBSearchPredicate.h"

// The search of the document list: the default text fields, the tag, contact and category
// domains with their prefixes "#", "@" and "$", and no options.
class QBDataSearchPredicate : public QBSearchPredicate {
public:
    // content, notes, title, name, currencyCode, category.title, sender.title, ANY tags.title.
    static const QStringList& defaultSearchFields();

    std::optional<QStringList> attributeNamesForDomain(const std::optional<QString>& domain,
                                                       QString& value) const override;
    PredicatePtr predicateForOption(const QString& option) const override;
    bool isSpotlight() const override { return false; }
};
