#pragma once

// Reads the documents the dashboard sums, off the main thread: a private context of its own on
// the store's coordinator (it sees what is saved) fetches the handed IDs in batches, with their
// category, contact and tags, and copies what the calculation needs. With `taxValues` the
// documents' tax values per rate come along, from one fetch of the tax values matched to the
// documents by ID. Documents that are gone meanwhile are left out.

#include "ui/window/QBDashboardModel.h"

#include <QList>

#include <functional>
#include <memory>

class PersistentStoreCoordinator;

struct QBDashboardData {
    QList<QBDashboardDocument> documents;  // in the order of the IDs
    QList<QBDashboardTag> tags;            // every tag of the library
};

class QBDashboardReader {
public:
    QBDashboardReader() = delete;

    // Batches of this many IDs keep each fetch's ID list short enough for the store's SQL.
    static constexpr qsizetype batchSize = 500;

    // `cancelled` is asked between batches; a cancelled read answers what it has so far.
    static QBDashboardData read(const std::shared_ptr<PersistentStoreCoordinator>& coordinator,
                                const QList<ObjectID>& ids, const QString& defaultCurrency, bool taxValues,
                                const std::function<bool()>& cancelled = {});
};
