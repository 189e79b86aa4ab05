#pragma once

#include "ui/window/QBTreeObject.h"

// A group header of the source list (journal, contacts, categories, tags).
class QBGroupTreeObject : public QBTreeObject {
    QB_TREE_OBJECT(QBGroupTreeObject)
public:
    using QBTreeObject::QBTreeObject;
};
