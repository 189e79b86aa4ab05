#pragma once

#include "ui/window/QBTreeObject.h"

// A year or a period of the journal.
class QBJournalTreeObject : public QBTreeObject {
    QB_TREE_OBJECT(QBJournalTreeObject)
public:
    using QBTreeObject::QBTreeObject;
};
