#pragma once

// Installs the sync engine that every library opened from now on gets (SyncDataObserverCRDT).
// Every program that opens libraries calls this once at start-up; without it a library opens
// without sync.
void installSyncEngine();
