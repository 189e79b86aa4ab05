#pragma once
// Shared helpers of the benchmark programs: each prints one line per figure,
// "<figure>: <value> <unit>", and "<figure> ratio: <value>" for ours against a reference run
// side by side (below 1 is faster). Small sizes by default; --full runs the full sizes.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

// mimalloc's heap walk, there when the program is linked with it.
extern "C" {
struct mi_heap_s;
using mi_heap_t = mi_heap_s;
struct mi_heap_area_t {
    void* blocks;
    std::size_t reserved;
    std::size_t committed;
    std::size_t used;
    std::size_t block_size;
    std::size_t full_block_size;
};
using mi_block_visit_fun = bool(const mi_heap_t*, const mi_heap_area_t*, void*, std::size_t, void*);
mi_heap_t* mi_heap_get_default() __attribute__((weak));
bool mi_heap_visit_blocks(const mi_heap_t* heap, bool visitAllBlocks, mi_block_visit_fun* visitor, void* arg)
    __attribute__((weak));
}

namespace bench {

// Runs the main thread's event loop until `done` answers true or `timeout` has passed; answers the
// last value of `done`.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline bool fullRun(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--full") == 0)
            return true;
    return false;
}

// Seconds taken by `work`, run once.
template <typename F>
double seconds(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void figure(const std::string& name, double value, const std::string& unit)
{
    std::printf("%s: %.6g %s\n", name.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

inline void ratio(const std::string& name, double ours, double reference)
{
    std::printf("%s ratio: %.3f\n", name.c_str(), reference > 0 ? ours / reference : 0.0);
    std::fflush(stdout);
}

// Bytes the program's allocator has handed out on this thread and not taken back: mimalloc's
// count of its used blocks where the program runs on it, else glibc's.
inline std::size_t heapBytesInUse()
{
    if (mi_heap_get_default && mi_heap_visit_blocks) {
        std::size_t used = 0;
        mi_heap_visit_blocks(
            mi_heap_get_default(), false,
            [](const mi_heap_t*, const mi_heap_area_t* area, void*, std::size_t, void* sum) {
                *static_cast<std::size_t*>(sum) += area->used * area->block_size;
                return true;
            },
            &used);
        return used;
    }
    return mallinfo2().uordblks;
}

// Resident memory of this process in kilobytes (Linux).
inline long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

}  // namespace bench
