/*
 * Lays out reports of fixture documents and checks the pages, the written PDF and the loader that
 * prepares rows in chunks. The section helper turns each document into a dictionary of formatted
 * texts, adds it to the running sums, and hands all rows to a section built by the report layout.
 * Rendering then repeats a header on each page and adds lines, shading and footers, which the
 * tests read back from the page views. Expected texts depend on the German locale and the fixed A4
 * paper, so both must be in place before a section is made.
 */
#include "PrintFixture.h"

#include "export/ExportColumns.h"
#include "export/ExportFixture.h"
#include "export/print/QBReportLayout.h"
#include "export/print/QBReportRows.h"

#include <QTemporaryDir>

namespace {

// Reports of fixture documents on A4, as the report sheet makes them.
class ReportTest : public ExportFixture {
protected:
    // The locale is set after the base fixture and removed before it, so the two unwind in reverse
    // order. It is what gives amounts a decimal comma and dates the form 05.03.24.
    void SetUp() override
    {
        ExportFixture::SetUp();
        locale.emplace(QStringLiteral("de_DE"));
    }
    void TearDown() override
    {
        locale.reset();
        ExportFixture::TearDown();
    }

    // The rates 19 and 7 are also passed to rowForDocument below; keep the two places in step.
    static Value::Array columns() { return ExportColumns::defaultColumns({Decimal(19), Decimal(7)}, QStringLiteral("EUR")); }

    // The section of the documents' rows, with the sum row when asked.
    std::shared_ptr<QBPrintDocumentSectionDefault> section(const QList<DocumentEntity*>& documents, QBReportOptions options)
    {
        // The options are a copy, so filling in the default columns does not reach the caller's
        // object.
        if (options.columns.isEmpty())
            options.columns = columns();
        auto s = QBReportLayout::makeSection(options, QBReportLayout::baseFont(), ZPPrintPaper::defaultPaper());
        QList<Value::Dictionary> rows;
        QBReportSums sums;
        for (DocumentEntity* document : documents) {
            rows.append(QBReportRows::rowForDocument(document, options.showSign, {Decimal(19), Decimal(7)}, QString()));
            // The sums are taken from the document and not from its formatted row, so they keep
            // their sign even when the rows are shown without one.
            sums.add(document);
        }
        // The sum row has to be the last one, since the tests look for it at the end of the last
        // page.
        if (options.showSum)
            rows.append(QBReportRows::sumRow(sums));
        s->setValues(rows);
        return s;
    }

    // Makes documents with the amounts 10, 11, 12 and so on, where the first and every third after
    // it is a credit. The mix gives the sum both signs to work with.
    QList<DocumentEntity*> documents(int count)
    {
        QList<DocumentEntity*> list;
        for (int i = 0; i < count; ++i) {
            DocumentEntity* d = receipt(QString::number(10 + i).toLatin1().constData(), i % 3 == 0);
            // Padding to four digits keeps one name from being part of another: "Sender1" would
            // also be found in "Sender10", but "Sender0001" is not in "Sender0010". The PDF test
            // searches page texts for these names.
            d->setSender(sender(QStringLiteral("Sender%1").arg(i + 1, 4, 10, QLatin1Char('0'))));
            list.append(d);
        }
        return list;
    }

    FixedPapers papers;
    // An optional lets the locale begin in SetUp and end in TearDown instead of living as long as
    // the fixture object.
    std::optional<ScopedDefaultLocale> locale;
};

}  // namespace

TEST_F(ReportTest, EmptyReports)
{
    {
        ZPPrintDocument document;
        document.setSections({section({}, {})});
        // Without rows there is no page at all, not even one with just the header.
        EXPECT_TRUE(renderFully(document)->pages().isEmpty());
    }
    ZPPrintDocument document;
    QBReportOptions options;
    options.showSum = true;
    document.setSections({section({}, options)});
    ZPPrintDocumentView* view = renderFully(document);
    ASSERT_EQ(view->pages().size(), 1);
    const auto& rows = view->pages()[0]->rows();
    // The sum row counts as content, so an otherwise empty report gets a page with the header and
    // a sum of zero.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0]->isHeader);
    EXPECT_EQ(rows[1]->textForColumnIdentifier(QStringLiteral("amount")), QStringLiteral("0,00"));
}

TEST_F(ReportTest, PagesCarryTitleHeaderShadingAndLines)
{
    QBReportOptions options;
    options.titleString = QStringLiteral("Quarter");
    options.showSum = true;
    ZPPrintDocument document;
    // 150 documents fill more than one page. The count must not leave the sum row alone under the
    // header of the last page, because the shading check below expects an ordinary row there.
    auto s = section(documents(150), options);
    document.setSections({s});
    ZPPrintDocumentView* view = renderFully(document);
    ASSERT_GE(view->pages().size(), 2);
    const auto& first = *view->pages()[0];
    const auto& second = *view->pages()[1];
    EXPECT_DOUBLE_EQ(first.rows()[0]->frame.top(), 50);   // 20 and the title's 30
    EXPECT_DOUBLE_EQ(second.rows()[0]->frame.top(), 20);
    // The title in 16 points above the rows of the first page only.
    const auto titleOf = [](const ZPPrintPageView& page) -> const ZPPrintCellView* {
        // Decorations hold texts and lines in one list, so the type is tested before the string.
        // The pointer returned points into the page and is valid only while the page lives.
        for (const auto& item : page.decorations())
            if (const auto* cell = std::get_if<ZPPrintCellView>(&item); cell && cell->string == "Quarter")
                return cell;
        return nullptr;
    };
    ASSERT_TRUE(titleOf(first));
    EXPECT_DOUBLE_EQ(titleOf(first)->font.pointSizeF(), 16);
    EXPECT_DOUBLE_EQ(titleOf(first)->frame.top(), 20);
    EXPECT_FALSE(titleOf(second));
    for (const auto& page : view->pages()) {
        ASSERT_GE(page->rows().size(), 2);
        const auto& header = *page->rows()[0];
        EXPECT_TRUE(header.isHeader);
        EXPECT_EQ(header.textForColumnIdentifier("provider"), QStringLiteral("Contact"));
        EXPECT_TRUE(std::get<ZPPrintCellView>(header.cells["provider"]).font.bold());
        EXPECT_FALSE(header.backgroundColor);
        // The shading starts again with the darker grey on each page, whatever the last row of the
        // page before had.
        EXPECT_EQ(page->rows()[1]->backgroundColor, QColor::fromRgbF(0.9, 0.9, 0.9));
        // The sum row has no background, so a last page with a single ordinary row above it must
        // skip the lighter grey.
        if (page->rows().size() > 2 && !QBPrintDocumentSectionDefault::isSumRow(page->rows()[2]->values)) {
            EXPECT_EQ(page->rows()[2]->backgroundColor, QColor::fromRgbF(0.98, 0.98, 0.98));
        }
        // A line under every row but the sum row, and the page number at the foot.
        int lines = 0;
        bool footer = false;
        for (const auto& item : page->decorations()) {
            if (const auto* line = std::get_if<ZPPrintFrameView>(&item)) {
                ++lines;
                // Lines are thin filled frames, and their height is the thickness.
                EXPECT_DOUBLE_EQ(line->frame.height(), 0.2);
            } else if (std::get<ZPPrintCellView>(item).string == QStringLiteral("Page %1").arg(page->index() + 1)) {
                // The title is a text among the decorations too, so only the exact page text
                // counts as the footer. The number shown is the index plus one.
                footer = true;
                EXPECT_DOUBLE_EQ(std::get<ZPPrintCellView>(item).frame.top(), 842 - 30);
            }
        }
        const bool hasSum = QBPrintDocumentSectionDefault::isSumRow(page->rows().last()->values);
        // The header has its line as well: a page with a header and 40 ordinary rows has 41 lines,
        // and a sum row added to it leaves the number at 41.
        EXPECT_EQ(lines, page->rows().size() - (hasSum ? 1 : 0));
        EXPECT_TRUE(footer);
    }
    const auto& sumRow = *view->pages().last()->rows().last();
    ASSERT_TRUE(QBPrintDocumentSectionDefault::isSumRow(sumRow.values));
    EXPECT_TRUE(std::get<ZPPrintCellView>(sumRow.cells["amount"]).font.bold());
    EXPECT_FALSE(sumRow.backgroundColor);
}

TEST_F(ReportTest, RowsColumnsAndSums)
{
    DocumentEntity* debit = receipt("119");
    DocumentEntity* credit = receipt("50", true);
    DocumentEntity* foreign = receipt("100", false, "USD");
    foreign->setExchangeRate(Decimal::fromString(u"1.25"));
    // Noon keeps the date well away from midnight, where a shift between time zones could move it
    // to another day.
    foreign->setExchangeRateDate(QDateTime(QDate(2024, 3, 4), QTime(12, 0)));
    // Each of the 400 letters becomes "word ", which makes 2000 characters with a place to break
    // after every word, far more than the row may show.
    debit->setNotes(QString(400, QLatin1Char('x')).replace(QLatin1Char('x'), QStringLiteral("word ")));
    QBReportOptions options;
    options.showSum = true;
    // Affects only the document rows. The sum below must stay signed.
    options.showSign = false;
    ZPPrintDocument document;
    auto s = section({debit, credit, foreign}, options);
    document.setSections({s});
    ZPPrintDocumentView* view = renderFully(document);
    ASSERT_EQ(view->pages().size(), 1);
    const auto& rows = view->pages()[0]->rows();
    // The header, the three documents and the sum.
    ASSERT_EQ(rows.size(), 5);
    // Unsigned rows, a signed sum.
    EXPECT_EQ(rows[1]->textForColumnIdentifier("amount"), QStringLiteral("119,00"));
    EXPECT_EQ(rows[2]->textForColumnIdentifier("amount"), QStringLiteral("50,00"));
    EXPECT_EQ(rows[1]->textForColumnIdentifier("date"), QStringLiteral("05.03.24"));
    // Row values are texts already formatted for the locale, and the rate is filled up to five
    // decimals.
    EXPECT_EQ(rows[3]->values.value("exchangeRate").stringValue(), QStringLiteral("1,25000"));
    EXPECT_EQ(rows[3]->values.value("exchangeRateDate").stringValue(), QStringLiteral("04.03.24"));
    // The expected text is built afresh from the same documents, so this checks that the sum
    // reaches the page unchanged. The sign is pinned separately by the next check: 119 and 100
    // count as negative and outweigh the credit of 50.
    EXPECT_EQ(rows[4]->values.value("amount").stringValue(),
              QBReportRows::sumRow([&] {
                  QBReportSums sums;
                  for (DocumentEntity* d : {debit, credit, foreign})
                      sums.add(d);
                  return sums;
              }()).value("amount").stringValue());
    EXPECT_TRUE(rows[4]->values.value("amount").stringValue().startsWith(QLatin1Char('-')));
    // The long note is cut to 160 points.
    EXPECT_DOUBLE_EQ(rows[1]->frame.height(), 160);
    // Fixed columns 70 wide, all together the inner width 535.
    double total = 0;
    for (const ZPPrintColumn& column : view->pages()[0]->columns()) {
        total += column.width;
        if (column.identifier == "date" || column.identifier == "amount") {
            EXPECT_DOUBLE_EQ(column.width, 70);
        }
        if (column.identifier == "amount") {
            EXPECT_EQ(column.textAlignment, 2);
        }
    }
    // The paper is 595 wide, which leaves 60 for the two sides. The columns that are not fixed
    // share the remainder in fractions, hence the tolerance.
    EXPECT_NEAR(total, 535, 1e-3);
}

TEST_F(ReportTest, ThePdfShowsWhatThePreviewPaginated)
{
    QTemporaryDir dir;
    QBReportOptions options;
    options.showSum = true;
    options.showLandscape = true;
    options.titleString = QStringLiteral("Report 2024");
    ZPPrintDocument document;
    const QList<DocumentEntity*> list = documents(180);
    document.setSections({section(list, options)});
    ZPPrintDocumentView* view = renderFully(document);
    ASSERT_GE(view->pages().size(), 3);
    // The preview shows the page turned, with the sides of A4 swapped.
    EXPECT_EQ(view->pages()[0]->frame().size(), QSizeF(842, 595));
    const QString file = dir.filePath(QStringLiteral("report.pdf"));
    std::optional<Result<void>> saved;
    // Here the pages are complete before the write is queued, so it has no rendering to wait for.
    document.writeToURL(file, [&](Result<void> r) { saved = r; });
    ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
    ASSERT_TRUE(saved->ok()) << saved->error().message.toStdString();

    int code = -1;
    const std::optional<QString> check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), file}, &code);
    EXPECT_EQ(code, 0) << check.value_or(QString()).toStdString();
    EXPECT_EQ(pdfPageCount(file), view->pages().size());
    const QStringList texts = pdfPageTexts(file);
    // Must hold before the loop, which uses page indexes to look up the texts.
    ASSERT_EQ(texts.size(), view->pages().size());
    int found = 0;
    for (const auto& page : view->pages()) {
        const QString& text = texts[page->index()];
        EXPECT_TRUE(text.contains(QStringLiteral("Page %1").arg(page->index() + 1))) << page->index();
        for (const auto& r : page->rows()) {
            const QString contact = r->values.value("provider").stringValue();
            // Headers repeat on each page and the sum row has no contact, so neither can be
            // searched for by name.
            if (r->isHeader || contact.isEmpty())
                continue;
            // Every row lands on the same page in the preview's layout and in the written PDF.
            EXPECT_TRUE(text.contains(contact)) << contact.toStdString() << " on page " << page->index();
            ++found;
        }
    }
    // Guards the skipping above: a document that lost its contact would be passed over silently,
    // but the count would then fall short of 180.
    EXPECT_EQ(found, 180);
    EXPECT_TRUE(texts[0].contains(QLatin1String("Report 2024")));
}

TEST_F(ReportTest, TheLoaderDeliversEveryRowInOrder)
{
    const QList<DocumentEntity*> list = documents(250);
    QBReportRowLoader loader;
    QList<int> chunks;
    bool last = false;
    QObject::connect(&loader, &QBReportRowLoader::rowsArrived, &loader, [&](const QList<Value::Dictionary>& rows, bool end) {
        chunks.append(static_cast<int>(rows.size()));
        // The flag comes with the final chunk, so that chunk must carry rows as well; the size
        // check below rejects an empty closing signal.
        last = end;
    });
    loader.start(list, true, {}, {});
    ASSERT_TRUE(waitFor([&] { return last; }));
    int total = 0;
    for (int size : chunks) {
        EXPECT_GE(size, 1);
        EXPECT_LE(size, QBReportRowLoader::chunkSize);
        total += size;
    }
    EXPECT_EQ(total, 250);
    // 250 rows in three or more chunks show that the work is really divided and not delivered in
    // one piece.
    EXPECT_GE(chunks.size(), 3);
    ASSERT_EQ(loader.rows().size(), 250);
    // The padded number in the name follows the position in the list, so a swapped, missing or
    // repeated row shows up at its index.
    for (int i = 0; i < 250; ++i)
        EXPECT_EQ(loader.rows()[i].value("provider").stringValue(), QStringLiteral("Sender%1").arg(i + 1, 4, 10, QLatin1Char('0')));
    // A new start drops the running one.
    loader.start(list.mid(0, 5), true, {}, {});
    loader.start(list.mid(0, 3), true, {}, {});
    // Clears the flag left by the first run. It can be cleared after start() because the rows
    // arrive later, through the event loop.
    last = false;
    ASSERT_TRUE(waitFor([&] { return last; }));
    EXPECT_EQ(loader.rows().size(), 3);
}
