#pragma once

#include "ui/window/QBDragDestinationTreeObject.h"

// The starred documents; a drop stars them.
class QBStarTreeObject : public QBDragDestinationTreeObject {
    QB_TREE_OBJECT(QBStarTreeObject)
public:
    using QBDragDestinationTreeObject::QBDragDestinationTreeObject;

    void dropActionForDocumentEntity(DocumentEntity* document) override;
};
