#pragma once

// What an engine of an open library is made of besides itself: the collector and the writer of
// local changes, the reader of remote ones, the deleted-objects table and the folder presenter.
// wireSyncEngine() installs them into the engine's hooks; installSyncEngine() does that for every
// engine it makes.
//
// The engine is made before the library's store opens, so the collector is made with the first
// change notification of the main context (whose context it names). The parts hold no reference
// to the engine that would keep it alive; the engine holds them through its hooks.

#include <memory>

class SyncDataObserverCRDT;

void wireSyncEngine(const std::shared_ptr<SyncDataObserverCRDT>& engine);
