#pragma once

#include "ui/window/QBTreeObject.h"

class DocumentEntity;

// A node that takes documents dragged inside the application and changes each of them.
//
// Only the application's own drag type is taken, and only object URIs of this library's store
// are resolved (any program can put that type on a drag). A drop that resolves no document
// changes nothing and answers false.
class QBDragDestinationTreeObject : public QBTreeObject {
    QB_TREE_OBJECT(QBDragDestinationTreeObject)
public:
    using QBTreeObject::QBTreeObject;

    // The node's change to one dropped document; this class itself throws.
    virtual void dropActionForDocumentEntity(DocumentEntity* document);

    int acceptsDrop(const QMimeData* data, ManagedObjectContext* context) const override;
    bool performDrop(const QMimeData* data, ManagedObjectContext* context) override;

    // The documents of the internal drag type that belong to the context's store.
    static QList<DocumentEntity*> documentsOfDrop(const QMimeData* data, ManagedObjectContext* context);
};
