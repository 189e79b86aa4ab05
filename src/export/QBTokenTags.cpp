/*
 * Joins tag titles into one line of text, sorted and without repeats. No option is consulted, and
 * an empty list gives an empty string rather than no value.
 */
#include "export/QBTokenTags.h"

#include <QCollator>
#include <QSet>

#include <algorithm>

std::optional<QString> QBTokenTags::stringForValue(const Value& value, const std::optional<QString>&) const
{
    QStringList titles;
    QSet<QString> seen;
    for (const Value& tag : value.arrayValue()) {
        // An element may be a dictionary with a "title" or the title itself; anything else is
        // skipped.
        const Value title = tag.isDictionary() ? tag[QStringLiteral("title")] : tag;
        // Repeats are matched exactly, so "Tax" and "tax" both stay even though the sort below
        // ignores case.
        if (!title.isString() || seen.contains(title.stringValue()))
            continue;
        seen.insert(title.stringValue());
        titles.append(title.stringValue());
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(titles.begin(), titles.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return titles.join(u' ');
}

Value QBTokenTags::sampleValue(const TokenSettings&) const
{
    Value::Array tags;
    for (const char* title : {"tag1", "tag2", "tag3"}) {
        Value::Dictionary tag;
        tag.insert(QStringLiteral("title"), Value(title));
        tags.append(Value(std::move(tag)));
    }
    return Value(std::move(tags));
}

QStringList QBTokenTags::kindChain() const
{
    return { QStringLiteral("QBTokenTags"), QStringLiteral("QBToken")};
}

std::shared_ptr<QBToken> QBTokenTags::make(std::optional<QString> title, std::optional<QString> key,
                                     std::optional<QString> option) const
{
    return std::make_shared<QBTokenTags>(std::move(title), std::move(key), std::move(option));
}
