// Cost of the value-extraction script: making a bridge for "dump02" (a fresh context evaluating
// the cached script text, as every import and every PDF-view rendering does) and one
// extraction of a receipt page's found content.
//
//   bench_script          50 bridges, 50 extractions of a 60-line page
//   bench_script --full   500 bridges, 500 extractions of a 300-line page

#include "BenchSupport.h"

#include "VanteoResources.h"
#include "import/JavascriptFeaturesAPI.h"
#include "pdf/SmartFoundDocument.h"
#include "platform/js/Gzip.h"
#include "platform/js/JsContext.h"

#include <QCoreApplication>

namespace {

// Builds the found content directly, without a PDF, so no text extraction enters the figures. The
// page has 3 items a line and 9 fixed ones: 189 for 60 lines, 909 for 300.
SmartFoundDocument receiptPage(int lines)
{
    SmartFoundPage page;
    page.size = SmartFoundSize{842, 595};
    QList<SmartFoundItem> items;
    auto add = [&](const QString& text, double x, double y) {
        SmartFoundItem item;
        item.text = text;
        // The width is estimated at 6 units a character: "Artikel" spans 20 to 62 and ends before
        // the number at 70.
        item.box = SmartFoundBox{x, y, 6.0 * static_cast<double>(text.size()), 10};
        items.append(item);
    };
    add(QStringLiteral("Rechnungsdatum"), 20, 20);
    add(QStringLiteral("14.03.2024"), 120, 20);
    for (int i = 0; i < lines; ++i) {
        const double y = 40 + 12.0 * i;
        add(QStringLiteral("Artikel"), 20, y);
        add(QString::number(1000 + i), 70, y);
        // The decimals are padded to two digits, so i = 5 gives 6,05 and i = 98 gives 2,98.
        add(QStringLiteral("%1,%2").arg(1 + i % 97).arg(i % 100, 2, 10, QLatin1Char('0')), 400, y);
    }
    // One row below the last article; the further 12 added for the total leave an empty row
    // between them.
    const double y = 40 + 12.0 * lines;
    add(QStringLiteral("Gesamtbetrag"), 20, y + 12);
    add(QStringLiteral("1.190,00"), 400, y + 12);
    add(QStringLiteral("MwSt"), 20, y + 24);
    add(QStringLiteral("19%"), 60, y + 24);
    add(QStringLiteral("190,00"), 400, y + 24);
    add(QStringLiteral("IBAN"), 20, y + 36);
    add(QStringLiteral("DE89 3704 0044 0532 0130 00"), 60, y + 36);
    page.items = items;
    SmartFoundDocument document;
    document.source = QStringLiteral("pdf");
    document.pages = QList<SmartFoundPage>{page};
    return document;
}

}  // namespace

// The first three figures build on one another: a bare context, a context with the script
// evaluated, and the whole bridge, so their differences show where the time goes.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vanteoInitResources();
    const bool full = bench::fullRun(argc, argv);
    const int runs = full ? 500 : 50;
    const SmartFoundDocument page = receiptPage(full ? 300 : 60);

    const double empty = bench::seconds([&] {
        // The context is also destroyed in each turn, so the figure includes its teardown.
        for (int i = 0; i < runs; ++i)
            JsContext context;
    });
    bench::figure("empty context", empty / runs * 1000, "ms");

    // Loaded and inflated before the timer starts, leaving only evaluation in the figure.
    const QString source = QString::fromUtf8(gunzipData(JavascriptApi::loadScriptResource(QStringLiteral("dump02")).valueOr({})).valueOr({}));
    const double evaluating = bench::seconds([&] {
        for (int i = 0; i < runs; ++i) {
            JsContext context;
            (void)context.evaluate(source);
        }
    });
    bench::figure("context evaluating dump02", evaluating / runs * 1000, "ms");

    { JavascriptFeaturesAPI warm; }  // reads and inflates the script once
    const double making = bench::seconds([&] {
        for (int i = 0; i < runs; ++i)
            JavascriptFeaturesAPI api;
    });
    bench::figure("bridge for dump02", making / runs * 1000, "ms");

    // One bridge serves every extraction, which keeps its construction out of the per-page time.
    JavascriptFeaturesAPI api;
    bool ok = true;
    const double parsing = bench::seconds([&] {
        // The call stands left of "&& ok", so it still runs after an earlier failure, and one
        // failure is enough for exit code 1.
        for (int i = 0; i < runs; ++i)
            ok = JavascriptFeaturesAPI::isSuccess(api.parseFeatures(page, {Decimal(19), Decimal(7)}, QStringLiteral("EUR"))) && ok;
    });
    bench::figure("swiftParseFeatures per page", parsing / runs * 1000, "ms");
    return ok ? 0 : 1;
}
