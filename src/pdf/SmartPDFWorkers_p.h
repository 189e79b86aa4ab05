#pragma once

// Work over the pages of a document spread over a few threads, so the text of a long document
// is read in parallel (a file gives each thread a reader of its own). The calling thread works
// along and gets the results in page order.
//
// Everything the work owns stays with the caller: the function, the pages and the results are
// only borrowed by the workers, and when mapPages returns no worker touches them any more. A
// worker that dropped the last reference to a page would otherwise close its file later, on its
// own thread, possibly while the process is already tearing down the PDF libraries.

#include "pdf/SmartPDFPage.h"

#include <QList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The engine's threads; with the calling thread they match the readers a file keeps. They are
// joined when the application object goes away, before the libraries' own statics do.
QThreadPool& smartPDFWorkers();

namespace smart_pdf_detail {

// Calls work(0) .. work(count - 1) on the workers and the calling thread and returns when every
// call has returned; the first exception thrown is thrown again here, and the calls not yet
// begun by then are left out.
void forEachIndex(qsizetype count, const std::function<void(qsizetype)>& work);

}  // namespace smart_pdf_detail

template <typename Result, typename Function>
QList<Result> mapPages(const QList<std::shared_ptr<SmartPDFPage>>& pages, Function function)
{
    QList<Result> results;
    results.reserve(pages.size());
    if (pages.size() < 2) {
        for (const std::shared_ptr<SmartPDFPage>& page : pages)
            results.append(function(page));
        return results;
    }
    std::vector<std::optional<Result>> made(static_cast<size_t>(pages.size()));
    smart_pdf_detail::forEachIndex(pages.size(), [&](qsizetype i) {
        made[static_cast<size_t>(i)].emplace(function(pages.at(i)));
    });
    for (std::optional<Result>& one : made)
        results.append(std::move(*one));
    return results;
}
