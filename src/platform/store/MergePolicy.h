#pragma once

// How a save settles objects whose stored values changed after the saving context read them.
enum class MergePolicy {
    Error,                      // the save fails with a merge conflict and nothing is written
    MergeByPropertyStoreTrump,  // per property: a value changed in the store wins over the context's
    MergeByPropertyObjectTrump, // per property: a value changed in the context wins over the store's
    Overwrite,                  // the context's whole object replaces the stored one
    Rollback,                   // the context's changes to conflicting objects are dropped
};
