/*
 * A dropped document is flagged archived, which the trash predicate selects.
 */
#include "ui/window/QBTrashTreeObject.h"

#include "model/DocumentEntity.h"

void QBTrashTreeObject::dropActionForDocumentEntity(DocumentEntity* document)
{
    document->setArchived(true);
}
