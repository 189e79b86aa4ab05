/*
 * Joins PDF files through PdfWriter and decides which paper size its blank pages get. The size
 * matters only for duplex, so the installed paper source is not asked otherwise. That source is
 * shared by all threads and guarded by one mutex.
 */
#include "export/ExportPdf.h"

#include "model/QBGlobal.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/VelLogger.h"
#include "platform/pdf/PdfFile.h"
#include "platform/pdf/PdfWriter.h"

#include <QFile>
#include <QMutex>

namespace {

QMutex paperMutex;
ExportPaper::Source& paperSource()
{
    static ExportPaper::Source source;
    return source;
}

}  // namespace

void ExportPaper::install(Source source)
{
    const QMutexLocker lock(&paperMutex);
    paperSource() = std::move(source);
}

QSizeF ExportPaper::defaultSize()
{
    Source source;
    {
        // Only the copy is made under the lock. The source runs after its release, so a slow one
        // does not block install(), and one that calls install() cannot deadlock on this
        // non-recursive mutex.
        const QMutexLocker lock(&paperMutex);
        source = paperSource();
    }
    if (source)
        if (const QSizeF size = source(); size.isValid() && !size.isEmpty())
            return size;
    return QBGlobal::defaultPaperSize().size();
}

Result<ExportPdf::Joined> ExportPdf::writeJoinedPDF(const QString& target, const QStringList& sources, bool duplex)
{
    // Streamed: the sources are read from their files as the output is written to its file.
    const Result<PdfJoined> written = PdfWriter::joinFiles(target, sources, duplex ? std::optional<QSizeF>(ExportPaper::defaultSize()) : std::nullopt);
    if (!written)
        return written.error();
    Joined joined;
    joined.pages = written->pages;
    joined.skippedSources = written->skipped;
    return joined;
}
