#pragma once

#include <QTimer>

#include <functional>

// Timers that run a function: scheduled at once on the current thread's event loop, or made
// stopped (start() schedules them). A repeating timer runs the function until it is stopped or
// deleted; the function lives as long as the timer. The caller owns the timer (a parent may).
QTimer* scheduledTimerWithTimeInterval(double seconds, std::function<void()> block, bool repeats,
                                       QObject* parent = nullptr);
QTimer* timerWithTimeInterval(double seconds, std::function<void()> block, bool repeats, QObject* parent = nullptr);
