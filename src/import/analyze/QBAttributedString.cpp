/*
 * Builds a text together with its attribute runs and looks attributes up by position. Both
 * append() forms add only at the end, which keeps the runs ordered by start; the binary search in
 * attributesAtIndex() depends on that order.
 */
#include "import/analyze/QBAttributedString.h"

#include <algorithm>

QBAttributedString::QBAttributedString(const QString& text, const Attributes& attributes)
{
    append(text, attributes);
}

void QBAttributedString::append(const QString& text, const Attributes& attributes)
{
    if (text.isEmpty())
        return;
    if (!attributes.isEmpty()) {
        // Equal attributes directly behind the last run lengthen it: "ab" then "cd" in one font
        // make a single run of length 4. The text itself is added last, so m_string.size() is
        // still where the new characters start.
        if (!m_runs.isEmpty() && m_runs.last().start + m_runs.last().length == m_string.size()
            && m_runs.last().attributes == attributes)
            m_runs.last().length += text.size();
        else
            m_runs.append(Run{m_string.size(), text.size(), attributes});
    }
    m_string += text;
}

void QBAttributedString::append(const QBAttributedString& other)
{
    // Taken before the text grows, because the other runs count from 0 and must move behind the
    // existing text.
    const qsizetype offset = m_string.size();
    m_string += other.m_string;
    for (Run run : other.m_runs) {
        run.start += offset;
        m_runs.append(std::move(run));
    }
}

QBAttributedString::Attributes QBAttributedString::attributesAtIndex(qsizetype index) const
{
    if (index < 0 || index >= m_string.size())
        return {};
    // The last run starting at or before the index.
    auto after = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                  [](qsizetype i, const Run& run) { return i < run.start; });
    if (after == m_runs.begin())
        return {};
    const Run& run = *(after - 1);
    // The run found may end before the index, which then lies in a gap and has no attributes.
    return index < run.start + run.length ? run.attributes : Attributes();
}

Value QBAttributedString::attribute(const QString& name, qsizetype index) const
{
    return attributesAtIndex(index).value(name);
}
