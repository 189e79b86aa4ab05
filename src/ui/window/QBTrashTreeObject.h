#pragma once

#include "ui/window/QBDragDestinationTreeObject.h"

// The trash; a drop moves documents there and changes nothing else.
class QBTrashTreeObject : public QBDragDestinationTreeObject {
    QB_TREE_OBJECT(QBTrashTreeObject)
public:
    using QBDragDestinationTreeObject::QBDragDestinationTreeObject;

    void dropActionForDocumentEntity(DocumentEntity* document) override;
};
