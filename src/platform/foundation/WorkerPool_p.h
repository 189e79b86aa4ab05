#pragma once

#include <functional>

// The threads behind dispatch and operation queues: a private thread pool that grows when all its
// threads are busy (a queue's block may block its thread on a wait), up to a hard limit of 512
// threads, and lets idle threads go after 30 seconds. The pool is never destroyed, so threads still
// blocked at process exit do not hold the exit up.
class WorkerPool {
public:
    WorkerPool() = delete;

    static void run(std::function<void()> task);
};
