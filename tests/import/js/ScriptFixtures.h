#pragma once

// Stand-in scripts for the bridge, and found content made from lines of text.

#include "import/JavascriptApi.h"
#include "pdf/SmartFoundDocument.h"
#include "platform/js/Gzip.h"

#include "VanteoResources.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

namespace scripts {

// A name no other test uses, so the process-wide script cache holds nothing for it yet.
inline QString uniqueName(const QString& stem)
{
    static std::atomic<int> counter{0};
    return QStringLiteral("test-%1-%2").arg(stem).arg(++counter);
}

// A loader that hands out `source` gzip-compressed and counts how often it was asked.
inline JavascriptApi::ScriptLoader loaderFor(const QString& source, std::shared_ptr<std::atomic<int>> reads = {})
{
    return [source, reads](const QString&) -> Result<QByteArray> {
        if (reads)
            ++*reads;
        return gzipData(source.toUtf8());
    };
}

inline void initResources()
{
    static std::once_flag once;
    std::call_once(once, [] { vanteoInitResources(); });
}

// Found content of one page per entry of `pages`, each a text of lines. Words stand where a
// 6-point-wide monospaced font 10 points high puts them, 14 points from line to line, blanks
// keeping their width; with `recognised` every word carries a confidence.
inline SmartFoundDocument foundFromText(const QStringList& pages, bool recognised = false)
{
    SmartFoundDocument document;
    document.author = QString();
    document.creator = QString();
    document.source = QStringLiteral("pdf");
    QList<SmartFoundPage> out;
    for (const QString& text : pages) {
        SmartFoundPage page;
        page.size = SmartFoundSize{842, 595};
        QList<SmartFoundItem> items;
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype li = 0; li < lines.size(); ++li) {
            const QString& line = lines[li];
            qsizetype i = 0;
            while (i < line.size()) {
                if (line[i] == QLatin1Char(' ')) {
                    ++i;
                    continue;
                }
                qsizetype end = i;
                while (end < line.size() && line[end] != QLatin1Char(' '))
                    ++end;
                SmartFoundItem item;
                item.text = line.mid(i, end - i);
                item.box = SmartFoundBox{20.0 + 6.0 * static_cast<double>(i), 20.0 + 14.0 * static_cast<double>(li),
                                         6.0 * static_cast<double>(end - i), 10.0};
                if (recognised)
                    item.cf = 0.9;
                items.append(item);
                i = end;
            }
        }
        page.items = items;
        out.append(page);
    }
    document.pages = out;
    return document;
}

}  // namespace scripts
