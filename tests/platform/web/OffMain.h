#pragma once

// Runs work on a thread of its own while the main thread's event loop turns, as an import
// thread runs while the main thread renders.

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

template <typename Work>
auto runOffMain(Work work, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    using Value = decltype(work());
    std::optional<Value> value;
    std::atomic<bool> done{false};
    std::thread thread([&] {
        value.emplace(work());
        done = true;
    });
    testsupport::spinUntil([&] { return done.load(); }, limit);
    thread.join();
    return std::move(*value);
}
