#pragma once

#include "ui/window/QBDragDestinationTreeObject.h"

// A contact (or the documents without one); a drop sets the contact.
class QBSenderTreeObject : public QBDragDestinationTreeObject {
    QB_TREE_OBJECT(QBSenderTreeObject)
public:
    using QBDragDestinationTreeObject::QBDragDestinationTreeObject;
    QString settingsViewControllerClass() const override { return QStringLiteral("QBSettingsSenderViewController"); }

    void dropActionForDocumentEntity(DocumentEntity* document) override;
};
