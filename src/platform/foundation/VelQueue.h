#pragma once

#include <functional>

// The base framework's shortcuts to the main queue.
class VelQueue {
public:
    VelQueue() = delete;

    // True on the main thread.
    static bool isMain();

    // Runs the block on the main queue. With async false the caller waits until it has run; on the
    // main thread it then runs at once. With async true it is queued, also from the main thread.
    static void main(std::function<void()> block, bool async);
};
