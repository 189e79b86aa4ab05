#pragma once

#include "model/QBBillvaneUtil.h"
#include "model/library/QBHelperFactory.h"

#include <QList>

class DocumentEntity;

// The library's report owner. The export subsystem installs the real one; the plain one shows
// nothing.
class QBReport : public QBBillvaneUtil {
public:
    QBReport() = default;
    ~QBReport() override { detachBeforeRelease(); }

    // Shows the report sheet for the documents; true when it was offered.
    virtual bool reportForPositions(const QList<DocumentEntity*>& documents)
    {
        Q_UNUSED(documents);
        return true;
    }

    using Factory = QBHelperFactory<QBReport>;
};
