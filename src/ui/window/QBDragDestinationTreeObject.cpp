/*
 * Turns a drop of the internal drag type into documents and applies the subclass's change to them.
 * performDrop gets the documents from documentsOfDrop, calls dropActionForDocumentEntity on one
 * after another and saves the context once at the end. An empty result or an exception ends the
 * drop with false, before the save.
 */
#include "ui/window/QBDragDestinationTreeObject.h"

#include "model/DocumentEntity.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"

#include <QMimeData>
#include <QSet>

#include <stdexcept>

void QBDragDestinationTreeObject::dropActionForDocumentEntity(DocumentEntity*)
{
    throw std::logic_error("Implement dropActionForDocumentEntity:");
}

int QBDragDestinationTreeObject::acceptsDrop(const QMimeData* data, ManagedObjectContext*) const
{
    // Checks the type alone, not the content: a drag whose URIs resolve to nothing is accepted
    // here and answered with false by performDrop.
    return data && data->hasFormat(internalPasteboardType) ? DragOperationMove : DragOperationNone;
}

QList<DocumentEntity*> QBDragDestinationTreeObject::documentsOfDrop(const QMimeData* data,
                                                                    ManagedObjectContext* context)
{
    QList<DocumentEntity*> documents;
    if (!data || !context || !data->hasFormat(internalPasteboardType))
        return documents;
    const Result<Value> list = readPlist(data->data(internalPasteboardType));
    if (!list.ok() || !list.value().isArray())
        return documents;
    // Without a coordinator this set stays empty, so no URI passes the check below and the result
    // is empty.
    QSet<QString> stores;
    if (auto coordinator = context->persistentStoreCoordinator())
        for (const auto& store : coordinator->persistentStores())
            stores.insert(store->identifier());
    QList<PropertyValue> uris;
    for (const Value& element : list.value().arrayValue()) {
        if (!element.isString())
            continue;
        const std::optional<ObjectID::URIParts> parts = ObjectID::parseURI(element.stringValue());
        if (parts && stores.contains(parts->storeIdentifier))
            uris.append(PropertyValue(element));
    }
    // The cast drops null results and objects of other kinds; the contains check keeps a document
    // named twice from being changed twice.
    for (ManagedObject* object : context->qzObjectsWithIDs(uris))
        if (auto* document = dynamic_cast<DocumentEntity*>(object); document && !documents.contains(document))
            documents.append(document);
    return documents;
}

bool QBDragDestinationTreeObject::performDrop(const QMimeData* data, ManagedObjectContext* context)
{
    const QList<DocumentEntity*> documents = documentsOfDrop(data, context);
    if (documents.isEmpty())
        return false;
    try {
        for (DocumentEntity* document : documents)
            dropActionForDocumentEntity(document);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Drop on %1 failed: %2"), uid(), QString::fromUtf8(e.what()));
        return false;
    }
    context->qzSaveAndHandleError();
    return true;
}
