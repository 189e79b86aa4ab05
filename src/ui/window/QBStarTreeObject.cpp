/*
 * A dropped document gets the inbox flag, which the starred node's predicate selects.
 */
#include "ui/window/QBStarTreeObject.h"

#include "model/DocumentEntity.h"

void QBStarTreeObject::dropActionForDocumentEntity(DocumentEntity* document)
{
    document->setInbox(true);
}
