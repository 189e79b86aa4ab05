#pragma once

#include "ui/window/QBDragDestinationTreeObject.h"

// A category (or the documents without one); a drop sets the category.
class QBCategoryTreeObject : public QBDragDestinationTreeObject {
    QB_TREE_OBJECT(QBCategoryTreeObject)
public:
    using QBDragDestinationTreeObject::QBDragDestinationTreeObject;
    QString image() const override { return QStringLiteral("CategoryTemplate"); }
    QString settingsViewControllerClass() const override { return QStringLiteral("QBSettingsCategoryViewController"); }

    void dropActionForDocumentEntity(DocumentEntity* document) override;
};
