#pragma once

// Work over the pages of a document spread over a few threads, so the text of a long document
// is read in parallel (a file gives each thread a reader of its own). The calling thread works
// along and gets the results in page order.

#include "pdf/SmartPDFPage.h"

#include <QList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <memory>

// The engine's threads; with the calling thread they match the readers a file keeps.
QThreadPool& smartPDFWorkers();

template <typename Result, typename Function>
QList<Result> mapPages(const QList<std::shared_ptr<SmartPDFPage>>& pages, Function function)
{
    if (pages.size() < 2) {
        QList<Result> results;
        for (const std::shared_ptr<SmartPDFPage>& page : pages)
            results.append(function(page));
        return results;
    }
    return QtConcurrent::blockingMapped<QList<Result>>(&smartPDFWorkers(), pages, function);
}
