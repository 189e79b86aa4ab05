#pragma once

#include "model/QBBillvaneUtil.h"
#include "model/library/QBHelperFactory.h"

// The library's tracked-folder controller. The import subsystem installs the real one; the plain
// one tracks nothing.
class QBSources : public QBBillvaneUtil {
public:
    QBSources() = default;
    ~QBSources() override { detachBeforeRelease(); }

    // Starts watching every active tracked folder of the library.
    virtual void startAll() {}

    using Factory = QBHelperFactory<QBSources>;
};
