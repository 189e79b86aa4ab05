/*
 * Draws import progress by rewriting one terminal line: update() skips calls that come too early
 * or change nothing, line() builds the text and finish() wipes it.
 */
#include "app/cli/QBProgressBar.h"

#include <QIODevice>

#include <algorithm>

QBProgressBar::QBProgressBar(QIODevice& output, bool enabled, int delayMs)
    : m_output(output), m_enabled(enabled), m_delayMs(delayMs)
{
    m_clock.start();
}

QString QBProgressBar::line(qint64 done, qint64 total, int width)
{
    total = std::max<qint64>(total, 0);
    done = std::clamp<qint64>(done, 0, total);
    // Integer division rounds down: 2 of 3 at width 30 fills 60 / 3 = 20 places. A zero total
    // leaves the bar empty.
    const int filled = total > 0 ? static_cast<int>(done * width / total) : 0;
    return QStringLiteral("Importing [%1%2] %3/%4")
        .arg(QString(filled, QLatin1Char('=')), QString(width - filled, QLatin1Char(' ')))
        .arg(done)
        .arg(total);
}

void QBProgressBar::update(qint64 done, qint64 total)
{
    if (!m_enabled || total <= 0 || m_clock.elapsed() < m_delayMs)
        return;
    const QString text = line(done, total, 30);
    if (text == m_last)
        return;
    m_last = text;
    m_output.write(("\r" + text).toUtf8());
    m_drawn = text.size();
}

void QBProgressBar::finish()
{
    if (m_drawn == 0)
        return;
    // Spaces over the drawn length erase the text; the second return puts the cursor back.
    m_output.write(("\r" + QString(m_drawn, QLatin1Char(' ')) + "\r").toUtf8());
    m_drawn = 0;
    m_last.clear();
}
