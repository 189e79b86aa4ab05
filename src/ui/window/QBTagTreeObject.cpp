/*
 * A dropped document gets this node's tag, or loses all its tags when the node has no object ID.
 */
#include "ui/window/QBTagTreeObject.h"

#include "model/DocumentEntity.h"
#include "model/DocumentEntityRelations.h"
#include "model/TagEntity.h"

void QBTagTreeObject::dropActionForDocumentEntity(DocumentEntity* document)
{
    // A node that has an object ID but yields no tag entity changes nothing, so an unresolved tag
    // does not clear the document's tags.
    if (auto* tag = dynamic_cast<TagEntity*>(entity()))
        document->addTagsObject(tag);
    else if (!objectID())
        DocumentEntityRelations::removeAllTags(document);
}
