#pragma once

#include <memory>

class QBMigrationPrompter;

// Installs the sync engine that every library opened from now on gets (SyncDataObserverCRDT,
// wired to its collector, writer, reader and folder presenter). Every program that opens
// libraries calls this once at start-up; without it a library opens without sync.
void installSyncEngine();

// Makes the offer to migrate an old library the one that libraries make when they meet one: the
// prompter (the window layer's alert and save panel) asks, the migration runs in the background
// and the result opens through the shared library controller. nullptr removes the offer.
void installMigrationOffer(std::shared_ptr<QBMigrationPrompter> prompter);
