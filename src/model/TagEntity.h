#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QList>

class DocumentEntity;

// A tag; its `title` is the tag text, kept as it was made.
class TagEntity : public EntityClass<TagEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("TagEntity"); }

    // The documents carrying the tag (a to-many relation with a singular name).
    QList<DocumentEntity*> document() const;
    void setDocument(const QList<DocumentEntity*>& documents);
    void addDocumentObject(DocumentEntity* document);
    void removeDocumentObject(DocumentEntity* document);

    // Runs of blanks and punctuation become one "-", "-" is trimmed at both ends, the result is
    // lower-cased: «Travel, Costs 2024» gives «travel-costs-2024»; a failure gives "".
    static QString normalizeTagString(const QString& text);
};
