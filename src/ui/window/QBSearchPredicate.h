#pragma once

#include "platform/store/Predicate.h"

#include <QString>
#include <QStringList>

#include <optional>

// The search field's small query language, turned into one predicate over documents.
//
// Words and quoted phrases are searched in text fields, numbers are also compared with amounts,
// a leading "-" excludes, comparison operators and "+"/"-" restrict amounts, "#", "@" and "$" (or
// a domain word with a colon) search tags, contacts or categories only, and "/" names an option.
// Tokens are combined with AND. Every value from the text reaches the predicate as a bound
// argument, never as predicate text.
//
// The grammar and the combination rules live here; a subclass says which fields a domain
// searches and which options exist. A parser keeps no state between calls; the token expression
// is compiled once per process and shared by every parser on any thread.
class QBSearchPredicate {
public:
    virtual ~QBSearchPredicate() = default;

    // The predicate of the search text, or nothing when the text puts no restriction on the list
    // (empty text, only tokens that contribute nothing, or a failure while reading it).
    PredicatePtr predicateFromSearchString(const QString& text) const;

    // The key paths to search for a domain word (lower case, or nothing for none) and its value,
    // which the subclass may shorten; nothing or an empty list when the domain searches no field.
    virtual std::optional<QStringList> attributeNamesForDomain(const std::optional<QString>& domain,
                                                               QString& value) const;
    // The predicate of an option word (lower case), or nothing.
    virtual PredicatePtr predicateForOption(const QString& option) const;
    // Whether the parser serves a system-wide index search.
    virtual bool isSpotlight() const;

    // The tokens of a text, in order (exposed for tests and the fuzz target).
    static QStringList tokensOfString(const QString& text);

private:
    PredicatePtr parse(const QString& text) const;
};
