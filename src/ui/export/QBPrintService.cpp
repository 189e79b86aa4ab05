/*
 * Prints a PDF file by showing a print dialog, turning the chosen settings into a QBPrintJob and
 * giving that to a job sink. The dialog runner and the sink can be replaced; both sit in static
 * slots behind one mutex, and printPdf() falls back to defaults when a slot is empty. A sink says
 * whether it may run on a worker, which decides the thread that submits. The paths through
 * printPdf() end in one shared finish function, which removes the file if asked and reports the
 * outcome.
 */
#include "ui/export/QBPrintService.h"

#include "platform/pdf/PdfFile.h"
#include "ui/kit/QBLocalize.h"

#include <QCoreApplication>
#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QThreadPool>
#include <QWidget>

#ifdef VANTEO_HAVE_CUPS
#include <cups/cups.h>
#endif

#include <mutex>

namespace {

std::mutex& serviceMutex()
{
    static std::mutex mutex;
    return mutex;
}
QBPrintService::DialogRunner& runnerSlot()
{
    static QBPrintService::DialogRunner runner;
    return runner;
}
std::shared_ptr<QBPrintJobSink>& sinkSlot()
{
    static std::shared_ptr<QBPrintJobSink> sink;
    return sink;
}

#ifdef VANTEO_HAVE_CUPS
class CupsJobSink : public QBPrintJobSink {
public:
    Result<int> submit(const QBPrintJob& job) override
    {
        cups_option_t* options = nullptr;
        // cupsAddOption() can move the array and returns its new length, so the count and the
        // array's address go through each call.
        int count = 0;
        for (const auto& [name, value] : job.cupsOptions())
            count = cupsAddOption(name.toUtf8().constData(), value.toUtf8().constData(), count, &options);
        // Named byte arrays keep the pointers valid until cupsPrintFile() returns.
        const QByteArray printer = job.printerName.toUtf8();
        const QByteArray file = QFile::encodeName(job.file);
        const QByteArray title = job.title.toUtf8();
        const int id = cupsPrintFile(printer.constData(), file.constData(), title.constData(), count, options);
        cupsFreeOptions(count, options);
        // CUPS returns 0 when no job was made; the reason is then read on the same thread,
        // straight after the failed call.
        if (id <= 0)
            return Error::withMessage(QString::fromUtf8(cupsLastErrorString()));
        return id;
    }
};
#endif

// Without CUPS: every page drawn by Poppler at the printer's resolution.
class RenderingJobSink : public QBPrintJobSink {
public:
    // Keeps QPrinter and the painting on the thread that called printPdf()'s dialog answer.
    bool runsOnWorker() const override { return false; }
    Result<int> submit(const QBPrintJob& job) override
    {
        QFile file(job.file);
        if (!file.open(QIODevice::ReadOnly))
            return Error::withMessage(file.errorString());
        Result<std::shared_ptr<const PdfFile>> pdf = PdfFile::load(file.readAll());
        if (!pdf)
            return pdf.error();
        QPrinter printer(QPrinterInfo::printerInfo(job.printerName), QPrinter::HighResolution);
        printer.setDocName(job.title);
        printer.setCopyCount(job.copies);
        printer.setPageOrientation(job.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
        // Declared after the printer, so on an early return the painter is destroyed, and its
        // painting ended, before the printer goes.
        QPainter painter;
        if (!painter.begin(&printer))
            return Error::withMessage(localize(QStringLiteral("The printer could not be opened.")));
        const int pages = (*pdf)->pageCount();
        bool first = true;
        for (int i = 0; i < pages; ++i) {
            const int number = i + 1;
            // Ranges are inclusive and count from 1, while the PDF's page index counts from 0. No
            // ranges means the whole file.
            if (!job.pageRanges.isEmpty()) {
                bool wanted = false;
                for (const auto& [from, to] : job.pageRanges)
                    wanted = wanted || (number >= from && number <= to);
                if (!wanted)
                    continue;
            }
            const QRectF target = printer.pageLayout().paintRectPixels(printer.resolution());
            const QSizeF box = (*pdf)->geometry(i).mediaBox.size();
            // PDF boxes are in points, 72 to the inch: a 595 x 842 page at 600 dpi becomes about
            // 4958 x 7017 pixels. It is shrunk when larger than the printable area, and enlarged
            // only with fitToPage.
            QSizeF size = box * (printer.resolution() / 72.0);
            if (job.fitToPage || size.width() > target.width() || size.height() > target.height())
                size.scale(target.size(), Qt::KeepAspectRatio);
            Result<QImage> image = (*pdf)->render(i, 0, size.toSize());
            if (!image)
                return image.error();
            // A new page starts only between printed pages, so pages outside the ranges leave no
            // blank sheets.
            if (!first)
                printer.newPage();
            first = false;
            painter.drawImage(QPointF(0, 0), *image);
        }
        painter.end();
        // There is no queue number to give here; printPdf() looks only at whether the result holds
        // a value.
        return 1;
    }
};

void defaultDialog(QWidget* parent, QPrinter& printer, std::function<void(bool)> answer)
{
    // The dialog keeps a plain pointer to the printer. In printPdf() the answer holds the shared
    // printer, and the connection holds the answer while the dialog exists.
    auto* dialog = new QPrintDialog(&printer, parent);
    dialog->setOption(QAbstractPrintDialog::PrintToFile, true);
    dialog->setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog->setOption(QAbstractPrintDialog::PrintShowPageSize, true);
    dialog->setOption(QAbstractPrintDialog::PrintCollateCopies, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The finished signal comes for acceptance and rejection alike, so closing the dialog either
    // way gives an answer.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer](int result) { answer(result == QDialog::Accepted); });
    dialog->open();
}

}  // namespace

// Translates the job into CUPS option names and values. Copies below 1 count as 1, and options
// that do not apply are left out so the queue's own defaults hold for them.
QList<QPair<QString, QString>> QBPrintJob::cupsOptions() const
{
    QList<QPair<QString, QString>> options;
    options.append({QStringLiteral("copies"), QString::number(std::max(1, copies))});
    if (!pageRanges.isEmpty()) {
        QStringList ranges;
        // A range of one page is written as a single number: {1, 3} and {5, 5} give "1-3,5".
        for (const auto& [from, to] : pageRanges)
            ranges.append(from == to ? QString::number(from) : QStringLiteral("%1-%2").arg(from).arg(to));
        options.append({QStringLiteral("page-ranges"), ranges.join(QLatin1Char(','))});
    }
    options.append({QStringLiteral("sides"), sides});
    if (!media.isEmpty())
        options.append({QStringLiteral("media"), media});
    // Without automatic rotation the orientation is what the dialog says.
    if (!autoRotate)
        options.append({QStringLiteral("orientation-requested"), landscape ? QStringLiteral("4") : QStringLiteral("3")});
    if (fitToPage)
        options.append({QStringLiteral("fit-to-page"), QStringLiteral("true")});
    return options;
}

void QBPrintService::setDialogRunner(DialogRunner runner)
{
    std::lock_guard lock(serviceMutex());
    runnerSlot() = std::move(runner);
}

void QBPrintService::setJobSink(std::shared_ptr<QBPrintJobSink> sink)
{
    std::lock_guard lock(serviceMutex());
    sinkSlot() = std::move(sink);
}

std::shared_ptr<QBPrintJobSink> QBPrintService::defaultJobSink()
{
#ifdef VANTEO_HAVE_CUPS
    return std::make_shared<CupsJobSink>();
#else
    return std::make_shared<RenderingJobSink>();
#endif
}

// Reads the printer's settings after the dialog into a plain value, so a worker can submit the job
// without touching the QPrinter.
QBPrintJob QBPrintService::jobForPrinter(const QPrinter& printer, const QString& file, const QString& title,
                                         const QBPrintOptions& options)
{
    QBPrintJob job;
    job.file = file;
    job.printerName = printer.printerName();
    job.title = title;
    job.copies = printer.copyCount();
    // The printer's ranges are taken only when the dialog chose a page range; otherwise the list
    // stays empty, which means all pages.
    if (printer.printRange() == QPrinter::PageRange) {
        for (const QPageRanges::Range& range : printer.pageRanges().toRangeList())
            job.pageRanges.append({range.from, range.to});
    }
    switch (printer.duplex()) {
    // Automatic duplex is treated as turning on the long edge; modes not named here print on one
    // side.
    case QPrinter::DuplexLongSide:
    case QPrinter::DuplexAuto:
        job.sides = QStringLiteral("two-sided-long-edge");
        break;
    case QPrinter::DuplexShortSide:
        job.sides = QStringLiteral("two-sided-short-edge");
        break;
    default:
        job.sides = QStringLiteral("one-sided");
    }
    const QPageSize size = printer.pageLayout().pageSize();
    job.media = size.key();
    job.landscape = printer.pageLayout().orientation() == QPageLayout::Landscape;
    job.fitToPage = options.fitToPage;
    job.autoRotate = options.autoRotate;
    return job;
}

// Returns once the dialog runner does, so the completion usually comes later, but a missing file
// is reported before the return.
void QBPrintService::printPdf(const QString& file, QObject* parentWindow, const QString& jobTitle,
                              const QBPrintOptions& options, QBReport::PrintCompletion completion)
{
    // Exactly once, and the file marked for removal goes with it.
    auto finish = std::make_shared<std::function<void(QBPrintOutcome, QString)>>(
        [file, options, completion = std::move(completion)](QBPrintOutcome outcome, const QString& message) mutable {
            // Removal happens for cancelled and failed prints as well, and before the completion
            // runs, so the completion must not expect the file to exist.
            if (options.removeAfter)
                QFile::remove(file);
            if (completion) {
                // The completion is emptied before it is called, so a repeated or nested finish
                // cannot report twice.
                auto call = std::move(completion);
                completion = nullptr;
                call(outcome, message);
            }
        });
    if (!QFile::exists(file)) {
        (*finish)(QBPrintOutcome::Failed, localize(QStringLiteral("The file to print is missing.")));
        return;
    }
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(jobTitle);
    // The dialog starts with the paper and orientation of the file's first page.
    {
        QFile in(file);
        // A file that cannot be read or has no pages leaves the printer's own paper in place; the
        // dialog still opens.
        if (in.open(QIODevice::ReadOnly)) {
            if (Result<std::shared_ptr<const PdfFile>> pdf = PdfFile::load(in.readAll()); pdf && (*pdf)->pageCount() > 0) {
                const QSizeF box = (*pdf)->geometry(0).mediaBox.size();
                if (!box.isEmpty()) {
                    const bool landscape = box.width() > box.height();
                    // The page size is stored upright and the orientation set separately: an 842 x
                    // 595 page becomes 595 x 842 paper in landscape.
                    const QSizeF portrait = landscape ? box.transposed() : box;
                    printer->setPageSize(QPageSize(portrait, QPageSize::Point));
                    printer->setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
                }
            }
        }
    }
    DialogRunner runner;
    std::shared_ptr<QBPrintJobSink> sink;
    {
        // Copies are taken under the lock and used after it is released, so neither a dialog nor a
        // submission holds up the setters. A sink replaced meanwhile lives on until this job is
        // done.
        std::lock_guard lock(serviceMutex());
        runner = runnerSlot();
        sink = sinkSlot();
    }
    if (!runner)
        runner = defaultDialog;
    if (!sink)
        sink = defaultJobSink();
    QWidget* parent = qobject_cast<QWidget*>(parentWindow);
    runner(parent, *printer, [printer, sink, file, jobTitle, options, finish](bool accepted) {
        if (!accepted) {
            (*finish)(QBPrintOutcome::Cancelled, QString());
            return;
        }
        // Output to a PDF file needs no sink, since the file already is a PDF. QFile::copy()
        // refuses to overwrite, which is why an existing target is removed first.
        if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
            const QString target = printer->outputFileName();
            QFile::remove(target);
            if (QFile::copy(file, target))
                (*finish)(QBPrintOutcome::Printed, QString());
            else
                (*finish)(QBPrintOutcome::Failed,
                          localize(QStringLiteral("The file could not be written to \"%1\".")).arg(target));
            return;
        }
        const QBPrintJob job = jobForPrinter(*printer, file, jobTitle, options);
        // This sink works on the current thread, so the outcome is reported before the dialog's
        // answer returns.
        if (!sink->runsOnWorker()) {
            const Result<int> id = sink->submit(job);
            (*finish)(id ? QBPrintOutcome::Printed : QBPrintOutcome::Failed, id ? QString() : id.error().message);
            return;
        }
        QObject* context = QCoreApplication::instance();
        // The file must stay in place until submit() returns, so finish runs only afterwards. It
        // is queued to the application object's thread, where the completion can use the user
        // interface.
        QThreadPool::globalInstance()->start([sink, job, finish, context] {
            const Result<int> id = sink->submit(job);
            const QString message = id ? QString() : id.error().message;
            const bool printed = bool(id);
            QMetaObject::invokeMethod(context, [finish, printed, message] {
                (*finish)(printed ? QBPrintOutcome::Printed : QBPrintOutcome::Failed, message);
            }, Qt::QueuedConnection);
        });
    });
}
