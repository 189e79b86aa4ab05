#pragma once

// The progress of a long piece of work: a total and a completed count of units, and a
// cancelled flag that any thread may set and the work looks at between its steps.

#include <QtGlobal>

#include <atomic>

class Progress {
public:
    qint64 totalUnitCount() const { return m_total.load(); }
    void setTotalUnitCount(qint64 count) { m_total.store(count); }
    qint64 completedUnitCount() const { return m_completed.load(); }
    void setCompletedUnitCount(qint64 count) { m_completed.store(count); }
    bool isCancelled() const { return m_cancelled.load(); }
    void cancel() { m_cancelled.store(true); }

private:
    std::atomic<qint64> m_total{0};
    std::atomic<qint64> m_completed{0};
    std::atomic<bool> m_cancelled{false};
};
