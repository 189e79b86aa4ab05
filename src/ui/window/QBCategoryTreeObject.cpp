#include "ui/window/QBCategoryTreeObject.h"

#include "model/DocumentEntity.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntityRelations.h"

void QBCategoryTreeObject::dropActionForDocumentEntity(DocumentEntity* document)
{
    // The unassigned node has no object ID and clears the value; a node whose entity is gone
    // changes nothing.
    if (objectID() && !entity())
        return;
    DocumentEntityRelations::setSmartCategory(document, dynamic_cast<CategoryEntity*>(entity()), true);
}
