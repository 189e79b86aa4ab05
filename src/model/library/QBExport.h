#pragma once

#include "model/QBBillvaneUtil.h"
#include "model/library/QBHelperFactory.h"

#include <QList>

class DocumentEntity;
class QObject;

// The library's export owner. The export subsystem installs the real one; the plain one exports
// nothing.
class QBExport : public QBBillvaneUtil {
public:
    QBExport() = default;
    ~QBExport() override { detachBeforeRelease(); }

    // Shows the export options for the documents on `parentWindow` (a window of the interface;
    // nullptr: the library's own window) and exports them when confirmed; true when it was
    // offered.
    virtual bool exportForPositions(const QList<DocumentEntity*>& documents, QObject* parentWindow = nullptr)
    {
        Q_UNUSED(documents);
        Q_UNUSED(parentWindow);
        return true;
    }

    using Factory = QBHelperFactory<QBExport>;
};
