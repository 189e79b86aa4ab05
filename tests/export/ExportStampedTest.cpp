/*
 * Writes stamped PDFs with ExportStamped::write and checks them with outside tools: qpdf for
 * structure, pdftotext for text and word positions, pdffonts for fonts. textPdf draws sources with
 * known words, which are then searched for page by page in the output, together with the corner
 * texts of each document. The tests that write stamped files install an A4 size in the shared
 * ExportPaper before the call and hand in an empty one at the end.
 */
#include "export/ExportPdf.h"
#include "export/ExportStamped.h"

#include "platform/pdf/PdfFile.h"

#include <QBuffer>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A PDF of `pages` pages of text, drawn with Qt.
QString textPdf(const QTemporaryDir& dir, const QString& name, int pages, const QString& word)
{
    const QString path = dir.filePath(name);
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one point. Together with the zero margins this makes
    // text positions count in points from the page's corner.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(300, 400), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (int p = 0; p < pages; ++p) {
        // The painter starts on the first page by itself; a newPage() for p = 0 would put an empty
        // page in front.
        if (p)
            writer.newPage();
        QFont font(QStringLiteral("Helvetica"));
        font.setPointSizeF(14);
        painter.setFont(font);
        painter.drawText(QPointF(40, 100), QStringLiteral("%1 %2").arg(word).arg(p + 1));
    }
    // Ending the painter completes the PDF, which has to happen before a caller reads the path.
    painter.end();
    return path;
}

// Returns standard output alone, read as UTF-8. The exit code is optional and becomes -1 after a
// crash, so that it is not taken for success.
QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Null for a file that cannot be opened or loaded.
std::shared_ptr<const PdfFile> readPdf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(f.readAll());
    return file ? *file : nullptr;
}

}  // namespace

TEST(ExportStampedTest, PagesKeepTheirTextInsideAFrameWithCornerTexts)
{
    ExportPaper::install([] { return QSizeF(595.276, 841.89); });
    QTemporaryDir dir;
    const QString three = textPdf(dir, "three.pdf", 3, QStringLiteral("Quittung"));
    const QString two = textPdf(dir, "two.pdf", 2, QStringLiteral("Rechnung"));
    QFile broken(dir.filePath("broken.pdf"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("%PDF-1.4 broken");
    broken.close();

    // Covers three kinds of source: readable, damaged and none. An empty path is not an error and
    // gets a blank page with stamps, while the damaged file is left out and reported by uid. Its
    // text "never" is there so that the output can be searched for it. A nullopt leaves that
    // corner text out.
    const QList<ExportStampedDocument> documents = {
        {"u3", three, {QStringLiteral("Łódź GmbH"), QStringLiteral("2024-03-05"), QStringLiteral("Reisen"), std::nullopt}},
        {"ub", broken.fileName(), {QStringLiteral("never"), std::nullopt, std::nullopt, std::nullopt}},
        {"u2", two, {QStringLiteral("Zweite"), std::nullopt, std::nullopt, QStringLiteral("119,00 EUR")}},
        {"un", QString(), {QStringLiteral("Ohne Datei"), std::nullopt, std::nullopt, std::nullopt}},
    };
    const QString target = dir.filePath("stamped.pdf");
    const Result<ExportStamped::Written> written = ExportStamped::write(target, documents, true);
    ASSERT_TRUE(written) << written.error().message.toStdString();
    // 3 + 1 blank, 2, 1 blank page of the file-less document + 1; nothing for the broken one.
    EXPECT_EQ(written->pages, 8);
    EXPECT_EQ(written->unreadableUids, QStringList{"ub"});

    int status = -1;
    run(QStringLiteral("qpdf"), {QStringLiteral("--check"), target}, &status);
    EXPECT_EQ(status, 0);
    const std::shared_ptr<const PdfFile> out = readPdf(target);
    ASSERT_TRUE(out);
    // The pages are 1 to 3 from three.pdf, 4 its duplex blank, 5 and 6 from two.pdf, 7 the stamped
    // page of the document without a file and 8 its duplex blank. The sources are 300 points wide,
    // so the common width shows that they were placed on the installed paper.
    ASSERT_EQ(out->pageCount(), 8);
    for (int p = 0; p < 8; ++p)
        EXPECT_NEAR(out->geometry(p).mediaBox.width(), 595.276, 0.01) << p;

    auto pageText = [&](int page) {
        // Page numbers for pdftotext start at 1, while geometry() counts from 0. Equal -f and -l
        // values limit the output to one page, and the final "-" sends it to standard output.
        return run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
                                                 QStringLiteral("-enc"), QStringLiteral("UTF-8"), target, QStringLiteral("-")});
    };
    const QString first = pageText(1);
    EXPECT_TRUE(first.contains(QStringLiteral("Quittung 1"))) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("Łódź GmbH"))) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("2024-03-05")));
    EXPECT_TRUE(first.contains(QStringLiteral("Reisen")));
    EXPECT_TRUE(pageText(3).contains(QStringLiteral("Quittung 3")));
    // Trimming is needed because pdftotext ends a page with a form feed even when it has no text.
    EXPECT_TRUE(pageText(4).trimmed().isEmpty()) << "the duplex page stays empty, without stamps";
    EXPECT_TRUE(pageText(6).contains(QStringLiteral("Rechnung 2")));
    EXPECT_TRUE(pageText(6).contains(QStringLiteral("119,00 EUR")));
    EXPECT_TRUE(pageText(7).contains(QStringLiteral("Ohne Datei")));
    EXPECT_FALSE(run(QStringLiteral("pdftotext"), {target, QStringLiteral("-")}).contains(QStringLiteral("never")));

    // Every font is embedded.
    const QStringList fonts = run(QStringLiteral("pdffonts"), {target}).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    // The first two lines of pdffonts are headings and were dropped by mid(2). Without this check
    // an empty list would pass the loop below unnoticed.
    EXPECT_FALSE(fonts.isEmpty());
    for (const QString& line : fonts) {
        const QStringList columns = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ASSERT_GE(columns.size(), 5) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral(" yes "))) << line.toStdString();
    }
    ExportPaper::install({});
}

TEST(ExportStampedTest, FrameMargins)
{
    // The left margin of 56.7 is twice the right one of 28.35; top and bottom are one and a half
    // times it, 42.525. For 595 × 842 that leaves a frame of 509.95 × 756.95. The right and bottom
    // margins are compared with a tolerance because the subtraction can round.
    const QRectF frame = ExportStamped::frameRect({595, 842});
    EXPECT_DOUBLE_EQ(frame.left(), 56.7);
    EXPECT_NEAR(595 - frame.right(), 28.35, 1e-9);
    EXPECT_DOUBLE_EQ(frame.top(), 42.525);
    EXPECT_NEAR(842 - frame.bottom(), 42.525, 1e-9);
}

namespace {

// The box of the first word of a page through pdftotext: x, y, width, height.
QRectF wordBox(const QString& pdf, int page, const QString& word)
{
    // With -bbox pdftotext writes one element per word, with its edges as attributes. Its
    // coordinates are measured in points from the top left corner of the page.
    const QString html = run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QString::number(page),
                                                          QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")});
    for (const QString& line : html.split(QLatin1Char('\n'))) {
        // The enclosing > and < make this a match of the whole word rather than part of a longer
        // one.
        if (!line.contains(QStringLiteral(">") + word + QStringLiteral("<")))
            continue;
        // Reads the number between the quotes after the name: for xMin="20.5" it skips the 6
        // characters of xMin=" and takes the text up to the next quote. The attribute has to be
        // present in the line.
        auto attribute = [&line](const char* name) {
            const QString key = QString::fromLatin1(name) + QStringLiteral("=\"");
            const int at = int(line.indexOf(key)) + int(key.size());
            return line.mid(at, line.indexOf(QLatin1Char('"'), at) - at).toDouble();
        };
        return QRectF(QPointF(attribute("xMin"), attribute("yMin")), QPointF(attribute("xMax"), attribute("yMax")));
    }
    // A word that is not found gives an empty rectangle, which callers must rule out before
    // dividing by its size.
    return {};
}

}  // namespace

TEST(ExportStampedTest, TheCropBoxIsFittedOnlyWhereItLiesInsideTheMediaBox)
{
    ExportPaper::install([] { return QSizeF(595.276, 841.89); });
    QTemporaryDir dir;
    // A wide page, larger than the frame, whose crop box reaches far above it: what shows is the
    // wide page alone.
    const QString path = dir.filePath("wide.pdf");
    {
        // The inner scope destroys the painter and then the writer, so the PDF is complete before
        // its bytes are read.
        QPdfWriter writer(path);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(1000, 500), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        QFont font(QStringLiteral("Helvetica"));
        font.setPointSizeF(20);
        painter.setFont(font);
        painter.drawText(QPointF(20, 40), QStringLiteral("Breit"));
    }
    QByteArray bytes = testsupport::readFile(path);
    const qsizetype media = bytes.indexOf("/MediaBox");
    ASSERT_GE(media, 0);
    // The crop box is put into the page's dictionary as plain text, just before the first
    // /MediaBox. This moves the bytes after it, so the file's cross-reference offsets no longer
    // fit and the loader has to cope with that.
    bytes.insert(media, "/CropBox [0 0 1000 2000] ");
    const QString cropped = dir.filePath("cropped.pdf");
    ASSERT_TRUE(testsupport::writeFile(cropped, bytes));

    const QString target = dir.filePath("out.pdf");
    // No corner texts are given, so the word from the source is the text to be found on the page.
    const Result<ExportStamped::Written> written = ExportStamped::write(target, {{"w", cropped, {}}}, false);
    ASSERT_TRUE(written) << written.error().message.toStdString();
    ASSERT_EQ(written->pages, 1);

    const QRectF before = wordBox(path, 1, QStringLiteral("Breit"));
    const QRectF after = wordBox(target, 1, QStringLiteral("Breit"));
    ASSERT_FALSE(before.isEmpty());
    ASSERT_FALSE(after.isEmpty());
    // The 1000 × 500 page fills the frame's width: scaled by the frame's width over 1000 (the
    // whole crop box, 1000 × 2000, would be scaled by the frame's height over 2000, and smaller).
    const QRectF frame = ExportStamped::frameRect({595.276, 841.89});
    // The frame is 595.276 - 85.05 = 510.226 wide, so the scale is about 0.510. Fitting the whole
    // crop box would give about 756.84 / 2000 = 0.378, far outside the 5 percent allowed below.
    const double scale = frame.width() / 1000;
    EXPECT_NEAR(after.height() / before.height(), scale, 0.05 * scale);
    // The word starts near x = 20 in the source, so it should land near 56.7 + 20 × 0.51, about
    // 67.
    EXPECT_NEAR(after.left(), frame.left() + before.left() * scale, 3);
    ExportPaper::install({});
}

// Many documents are drawn and placed a run at a time: each page keeps its own document's stamps
// and source across the runs, with unreadable and file-less documents among them.
TEST(ExportStampedTest, StampsStayWithTheirPagesAcrossManyDocuments)
{
    ExportPaper::install([] { return QSizeF(595.276, 841.89); });
    QTemporaryDir dir;
    const QString one = textPdf(dir, "one.pdf", 1, QStringLiteral("Beleg"));
    const QString two = textPdf(dir, "two.pdf", 2, QStringLiteral("Zweiseitig"));
    QFile broken(dir.filePath("broken.pdf"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("%PDF-1.4 broken");
    broken.close();

    QList<ExportStampedDocument> documents;
    QList<int> firstPageOf;  // the output page (1-based) where each readable document starts
    int page = 1;
    // Works out the expected page layout alongside the input. Document 0 takes pages 1 and 2,
    // document 1 page 3, document 2 page 4 and document 3 pages 5 and 6.
    for (int i = 0; i < 1200; ++i) {
        const QString tag = QStringLiteral("Nr%1").arg(i);
        // The order of the conditions matters: the damaged file is chosen first, then the empty
        // path, then the two-page file for multiples of 3. The remainder 5 of 97 occurs at 5, 102
        // and so on up to 1169, which makes the 13 unreadable documents expected below.
        QString file = i % 97 == 5 ? broken.fileName() : i % 89 == 7 ? QString() : i % 3 == 0 ? two : one;
        documents.append({tag, file, {tag, std::nullopt, std::nullopt, std::nullopt}});
        if (file == broken.fileName()) {
            // Unreadable documents take no page. The -1 keeps the list's index equal to the
            // document's index.
            firstPageOf.append(-1);
            continue;
        }
        firstPageOf.append(page);
        // A document without a file counts one page, its blank one.
        page += file == two ? 2 : 1;
    }
    const QString target = dir.filePath("many.pdf");
    const Result<ExportStamped::Written> written = ExportStamped::write(target, documents, false);
    ASSERT_TRUE(written) << written.error().message.toStdString();
    // After the loop page is the next free page number, one more than the number written.
    EXPECT_EQ(written->pages, page - 1);
    EXPECT_EQ(written->unreadableUids.size(), 13);

    auto pageText = [&](int p) {
        return run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(p), QStringLiteral("-l"), QString::number(p),
                                                 QStringLiteral("-enc"), QStringLiteral("UTF-8"), target, QStringLiteral("-")});
    };
    // Takes the first documents, number 7 without a file, both sides of 512 and 1024, and the last
    // one. The indexes must not belong to the damaged file, which has no page to look at.
    for (int i : {0, 1, 3, 7, 510, 511, 512, 513, 600, 1023, 1024, 1199}) {
        ASSERT_GT(firstPageOf[i], 0) << i;
        const QString text = pageText(firstPageOf[i]);
        // A tag can be the start of another, as "Nr1" is of "Nr10", so it must be followed by a
        // line end or close the page's text.
        EXPECT_TRUE(text.contains(QStringLiteral("Nr%1\n").arg(i)) || text.trimmed().endsWith(QStringLiteral("Nr%1").arg(i)))
            << i << ": " << text.toStdString();
        // A document without a file has no source text to look for; its stamp alone is checked.
        const QString expected = documents[i].pdfFile.isEmpty() ? QString() : documents[i].pdfFile == two ? QStringLiteral("Zweiseitig 1")
                                                                                                          : QStringLiteral("Beleg 1");
        if (!expected.isEmpty()) {
            EXPECT_TRUE(text.contains(expected)) << i << ": " << text.toStdString();
        }
        // The second page of a document has to carry the same stamp as its first.
        if (documents[i].pdfFile == two) {
            EXPECT_TRUE(pageText(firstPageOf[i] + 1).contains(QStringLiteral("Nr%1").arg(i)));
        }
    }
    int status = -1;
    run(QStringLiteral("qpdf"), {QStringLiteral("--check"), target}, &status);
    EXPECT_EQ(status, 0);
    ExportPaper::install({});
}
