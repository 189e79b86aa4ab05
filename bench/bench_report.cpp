// The formatted report on generated documents: time to the first page, to the whole pagination
// and to the written PDF, the longest main-thread step, and a title change, against the same rows
// as a QTextDocument HTML table printed to QPdfWriter in the same run.
//   bench_report [--full] [--out DIR]
// --full: 10,000 documents (2,000 by default). --out DIR keeps DIR/report.pdf.

#include "BenchLibrary.h"
#include "BenchSupport.h"

#include "export/ExportColumns.h"
#include "export/print/ZPPrintDocumentView.h"
#include "export/print/ZPPrintPageView.h"
#include "model/DocumentEntity.h"
#include "model/WorkspaceRelatedEntity.h"
#include "ui/export/QBReportController.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <cstring>

namespace {

// The longest stretch the main thread spent away from its event loop: a zero timer notes the
// gaps between its turns.
class Heartbeat {
public:
    Heartbeat()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = m_clock.nsecsElapsed() / 1e6;
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start(0);
    }
    void reset()
    {
        m_last = m_clock.nsecsElapsed() / 1e6;
        m_longest = 0;
    }
    double longest() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_longest = 0;
};

bool spinUntil(const std::function<bool()>& condition)
{
    return bench::spinUntil(condition, std::chrono::minutes(10));
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = bench::fullRun(argc, argv) ? 10000 : 2000;
    QString outDir;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--out") == 0)
            outDir = QString::fromLocal8Bit(argv[i + 1]);
    WorkspaceRelatedEntity::setDefaultCurrencyLookup([](const ManagedObjectContext*) { return QStringLiteral("EUR"); });
    ZPPrintPaperCatalogue::install(std::make_shared<ZPPrintFixedPaperCatalogue>());

    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("library.sqlite"));
    bench::generate(store, count, 300, 20, 30);
    auto context = bench::openContext(store);
    QList<DocumentEntity*> documents;
    for (ManagedObject* object : context->qzFetch(DocumentEntity::entityName()).value_or(QList<ManagedObject*>()))
        if (auto* document = dynamic_cast<DocumentEntity*>(object))
            documents.append(document);
    std::fprintf(stderr, "report of %d documents\n", int(documents.size()));

    QBReportController controller;
    controller.setLibrary(nullptr, nullptr);
    controller.setShowSum(true);
    QCoreApplication::processEvents();
    Heartbeat heartbeat;

    // First page and pagination, from the new set of documents on.
    QElapsedTimer timer;
    heartbeat.reset();
    timer.start();
    controller.setDocuments(documents);
    spinUntil([&] { return controller.printDocument() && controller.printDocument()->hasPages(); });
    const double firstPage = timer.nsecsElapsed() / 1e6;
    ZPPrintDocument* document = controller.printDocument();
    spinUntil([&] { return document->documentView()->isCompleted(); });
    const double paginate = timer.nsecsElapsed() / 1e6;
    const int pages = static_cast<int>(document->documentView()->pages().size());

    // The write, on the document's own thread.
    const QString file = dir.filePath(QStringLiteral("report.pdf"));
    bool written = false;
    timer.restart();
    document->writeToURL(file, [&](Result<void> outcome) {
        written = true;
        if (!outcome)
            std::fprintf(stderr, "write failed: %s\n", qPrintable(outcome.error().message));
    });
    spinUntil([&] { return written; });
    const double write = timer.nsecsElapsed() / 1e6;
    const double stepMax = heartbeat.longest();

    // A title change: re-paginated from the rows already made.
    timer.restart();
    controller.setTitleString(QStringLiteral("Report %1").arg(count));
    spinUntil([&] { return controller.printDocument() != document && controller.printDocument()->hasPages(); });
    const double retitle = timer.nsecsElapsed() / 1e6;

    // The reference: the same rows and columns as an HTML table through QTextDocument.
    const Value::Array visible = ExportColumns::visibleColumns(controller.columns());
    QElapsedTimer reference;
    reference.start();
    QString html = QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"5\"><tr>");
    for (const Value& column : visible)
        html += QStringLiteral("<th>%1</th>").arg(escaped(column.value(QStringLiteral("title")).stringValue()));
    html += QStringLiteral("</tr>");
    for (const Value::Dictionary& row : controller.printDocument()->sections().first()->values()) {
        html += QStringLiteral("<tr>");
        for (const Value& column : visible)
            html += QStringLiteral("<td>%1</td>").arg(escaped(row.value(column.value(QStringLiteral("id")).stringValue()).stringValue()));
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    {
        QTextDocument text;
        text.setDefaultFont(controller.baseFont());
        text.setHtml(html);
        QPdfWriter writer(dir.filePath(QStringLiteral("reference.pdf")));
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        text.print(&writer);
    }
    const double referenceMs = reference.nsecsElapsed() / 1e6;

    std::fprintf(stderr, "pages: %d\n", pages);
    bench::figure("report first page", firstPage, "ms");
    bench::figure("report paginate", paginate, "ms");
    bench::figure("report step max", stepMax, "ms");
    bench::figure("report write", write, "ms");
    bench::figure("report retitle", retitle, "ms");
    bench::ratio("report", paginate + write, referenceMs);
    if (!outDir.isEmpty()) {
        QDir().mkpath(outDir);
        QFile::remove(QDir(outDir).filePath(QStringLiteral("report.pdf")));
        QFile::copy(file, QDir(outDir).filePath(QStringLiteral("report.pdf")));
    }
    return 0;
}
