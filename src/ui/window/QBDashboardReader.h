#pragma once

// Reads the documents the dashboard sums, off the main thread: a private context of its own on
// the store's coordinator (it sees what is saved, and never holds a change) reads plain columns
// of the saved rows, registering no objects: the handed IDs in batches (a large selection in one
// pass over the documents, matched by ID), with the titles of the categories and contacts; the
// tags come with their memberships from one read of the join table. With `taxValues` the
// documents' tax values per rate come along, from one read of the tax values matched to the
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
    // More batches than this (or IDs of a tenth of the library and more) are read in one pass.
    static constexpr qsizetype onePassBatches = 8;

    // `cancelled` is asked between batches; a cancelled read answers what it has so far.
    static QBDashboardData read(const std::shared_ptr<PersistentStoreCoordinator>& coordinator,
                                const QList<ObjectID>& ids, const QString& defaultCurrency, bool taxValues,
                                const std::function<bool()>& cancelled = {});
};
