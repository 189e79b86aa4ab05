#pragma once

#include "ui/window/QBDragDestinationTreeObject.h"

// A tag (or the documents without tags); a drop adds the tag, or removes all tags.
class QBTagTreeObject : public QBDragDestinationTreeObject {
    QB_TREE_OBJECT(QBTagTreeObject)
public:
    using QBDragDestinationTreeObject::QBDragDestinationTreeObject;
    QString settingsViewControllerClass() const override { return QStringLiteral("QBSettingsTagViewController"); }

    void dropActionForDocumentEntity(DocumentEntity* document) override;
};
