#include "ui/window/QBSenderTreeObject.h"

#include "model/DocumentEntity.h"
#include "model/DocumentEntityRelations.h"
#include "model/SenderEntity.h"

void QBSenderTreeObject::dropActionForDocumentEntity(DocumentEntity* document)
{
    // The unassigned node has no object ID and clears the value; a node whose entity is gone
    // changes nothing.
    if (objectID() && !entity())
        return;
    DocumentEntityRelations::setSmartSender(document, dynamic_cast<SenderEntity*>(entity()), true, true);
}
