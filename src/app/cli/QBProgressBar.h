#pragma once

#include <QElapsedTimer>
#include <QString>

class QIODevice;

// A one-line progress bar for a terminal: drawn only when enabled (the caller enables it when
// its output is a terminal) and once the work has taken longer than `delayMs`, so that short runs
// print nothing. finish() clears the line.
class QBProgressBar {
public:
    QBProgressBar(QIODevice& output, bool enabled, int delayMs = 700);

    void update(qint64 done, qint64 total);
    void finish();

    // The line for the counts at the given width of the bar, e.g. "Importing [=====     ] 5/10".
    static QString line(qint64 done, qint64 total, int width);

private:
    QIODevice& m_output;
    bool m_enabled;
    int m_delayMs;
    QElapsedTimer m_clock;
    qsizetype m_drawn = 0;
    QString m_last;
};
