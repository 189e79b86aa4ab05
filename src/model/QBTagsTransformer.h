#pragma once

#include "model/QBValueTransformer.h"

#include <QList>
#include <QStringList>

class ManagedObjectContext;
class TagEntity;

// Tags as the list of their titles, and typed titles back as tag entities (found by title, made
// when missing), the same way the document's tag list finds and makes them.
//
// As a value, a set of tags travels as the array of its tags' object URIs.
class QBTagsTransformer : public QBValueTransformer {
public:
    // An array of tag object URIs (of the first open library) gives their titles.
    Value transformedValue(const Value& value) const override;
    // An array of titles gives the array of the tags' object URIs.
    Result<Value> reverseTransformedValue(const Value& value) const override;

    // The titles of the tags, in their order.
    static QStringList titles(const QList<TagEntity*>& tags);
    // One tag per title (found or made; empty titles skipped, duplicates collapsed). In a private
    // child context new tags are made and saved in its parent first.
    static QList<TagEntity*> tagNamesToSet(const QStringList& titles, ManagedObjectContext* context);
};
