/*
 * Wraps a function in a QTimer; the scheduled variant builds the stopped one and starts it.
 */
#include "ui/kit/QBBlockTimer.h"

#include <cmath>

QTimer* timerWithTimeInterval(double seconds, std::function<void()> block, bool repeats, QObject* parent)
{
    auto* timer = new QTimer(parent);
    // Rounded to whole milliseconds, negatives becoming 0: 0.0126 s gives 13.
    timer->setInterval(int(std::max(0.0, std::round(seconds * 1000.0))));
    timer->setSingleShot(!repeats);
    // The connection owns the function, so deleting the timer frees it.
    QObject::connect(timer, &QTimer::timeout, timer, [block = std::move(block)] {
        if (block)
            block();
    });
    return timer;
}

QTimer* scheduledTimerWithTimeInterval(double seconds, std::function<void()> block, bool repeats, QObject* parent)
{
    QTimer* timer = timerWithTimeInterval(seconds, std::move(block), repeats, parent);
    timer->start();
    return timer;
}
