#pragma once

// The main-queue rule of page edits: every edit of a managed document runs on the main queue,
// directly when the caller is already there, else synchronously, so the caller goes on only
// after its edit is done. A thread that the main thread is waiting for must therefore never
// edit pages: its edit would wait for the main thread, which waits for it.

#include <functional>

// True on the main thread, in an operation of the main operation queue and in a block of the
// main dispatch queue.
bool isMainQueue();

// Runs the block at once when isMainQueue(), else on the main queue, returning after it ran.
void syncOnMainQueue(const std::function<void()>& block);
