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
    Joined joined;
    QList<PdfWritePage> pages;
    std::shared_ptr<const PdfFile> blank;
    for (const QString& source : sources) {
        QFile file(source);
        Result<std::shared_ptr<const PdfFile>> pdf = file.open(QIODevice::ReadOnly)
            ? PdfFile::load(file.readAll())
            : Result<std::shared_ptr<const PdfFile>>(Error::withMessage(file.errorString()));
        if (!pdf || (*pdf)->pageCount() <= 0) {
            joined.skippedSources.append(source);
            continue;
        }
        const int count = (*pdf)->pageCount();
        for (int i = 0; i < count; ++i)
            pages.append(PdfWritePage{*pdf, i, (*pdf)->geometry(i).rotation});  // kept as it is
        if (duplex && count % 2) {
            if (!blank) {
                const Result<QByteArray> bytes = PdfWriter::blankPage(ExportPaper::defaultSize());
                if (!bytes)
                    return bytes.error();
                Result<std::shared_ptr<const PdfFile>> loaded = PdfFile::load(*bytes);
                if (!loaded)
                    return loaded.error();
                blank = *loaded;
            }
            pages.append(PdfWritePage{blank, 0});
        }
    }
    if (pages.isEmpty())
        return joined;
    const Result<QByteArray> bytes = PdfWriter::write(pages);
    if (!bytes)
        return bytes.error();
    if (const Result<void> saved = writeFileAtomically(target, *bytes); !saved)
        return saved.error();
    joined.pages = int(pages.size());
    return joined;
}
