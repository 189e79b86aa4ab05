#include "pdf/SmartPDFWorkers_p.h"

#include <QThread>

#include <algorithm>

QThreadPool& smartPDFWorkers()
{
    static QThreadPool* pool = [] {
        auto* workers = new QThreadPool();
        workers->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4) - 1);
        workers->setExpiryTimeout(10000);
        return workers;
    }();
    return *pool;
}
