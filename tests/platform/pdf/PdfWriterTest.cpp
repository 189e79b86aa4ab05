// Writing PDF files from pages of loaded files, checked by reading them back and by two
// independent tools (qpdf --check, pdftotext).
#include "platform/pdf/PdfWriter.h"

#include "support/LogRecorder.h"
#include "pdf/PdfFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTimeZone>

using namespace fixtures;

namespace {

// Null stands for a file that could not be loaded. The reason is dropped, so callers assert on the
// pointer before they use it.
std::shared_ptr<const PdfFile> load(const QByteArray& data)
{
    Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(data);
    return file ? file.value() : nullptr;
}

// Joins the words of every line with single spaces, so a comparison doesn't depend on where lines
// break or how wide the gaps are. A page whose text can't be read isn't handled here: value()
// expects a result.
QString textOf(const PdfFile& file, int page)
{
    QStringList words;
    const QList<PdfTextLine> lines = file.text(page).value();
    for (const PdfTextLine& line : lines)
        for (const PdfTextWord& word : line.words)
            words.append(word.text);
    return words.join(QLatin1Char(' '));
}

// Encodes in memory at quality 90. JPEG is lossy, so these bytes stand for the same picture but do
// not decode to exactly its pixels.
QByteArray jpegOf(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return data;
}

}  // namespace

TEST(PdfWriterTest, PagesInAnyOrderWithRotations)
{
    // This page already carries a rotation of its own, which shows whether a requested rotation
    // replaces it or is added to it.
    Page turned = textPage({"page two"});
    turned.rotate = 90;
    const std::shared_ptr<const PdfFile> a = load(pdf({textPage({"page one"}), turned, textPage({"page three"})}));
    const std::shared_ptr<const PdfFile> b = load(pdf({textPage({"other file"})}));
    ASSERT_TRUE(a && b);

    // Each entry is file, zero-based page and rotation. The rotation is the final one, brought
    // into 0 to 270: -90 becomes 270, 450 becomes 90, and the page already turned by 90 stays at
    // 90 instead of reaching 180. The third page of the first file is used twice.
    const QList<PdfWritePage> pages = {{a, 2, 0}, {b, 0, -90}, {a, 1, 90}, {a, 0, 0}, {a, 2, 450}};
    const Result<QByteArray> data = PdfWriter::write(pages);
    ASSERT_TRUE(data) << data.error().message.toStdString();

    QByteArray report;
    EXPECT_TRUE(qpdfAccepts(data.value(), &report)) << report.toStdString();
    const std::optional<QString> text = pdftotext(data.value());
    ASSERT_TRUE(text);
    const QStringList order = {"page three", "other file", "page two", "page one", "page three"};
    // The search for each text starts behind the previous hit, which checks the order as well as
    // the presence. Stepping on by one also makes the last "page three" match its second
    // occurrence, not the first one again.
    qsizetype at = 0;
    for (const QString& expected : order) {
        at = text->indexOf(expected, at);
        EXPECT_GE(at, 0) << expected.toStdString();
        ++at;
    }

    const std::shared_ptr<const PdfFile> back = load(data.value());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->pageCount(), 5);
    const QList<int> rotations = {0, 270, 90, 0, 90};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(back->geometry(i).rotation, rotations[i]) << i;
        EXPECT_EQ(textOf(*back, i), order[i]) << i;
    }
    // The same pages give the same bytes.
    EXPECT_EQ(PdfWriter::write(pages).value(), data.value());
}

// Puts what can go with a page into one file: its own annotations, added ones, document
// information and an attachment. Reading back uses the project's loader, and qpdf for the
// attachment.
TEST(PdfWriterTest, InformationAttachmentsAndAnnotations)
{
    Page linked = textPage({"linked"});
    linked.annotations = {"/Type /Annot /Subtype /Link /Rect [72 700 200 720] /Border [0 0 0]"};
    const std::shared_ptr<const PdfFile> source
        = load(pdf({linked}, Options{.attachmentName = "factur-x.xml", .attachmentContent = "<Invoice/>"}));
    Page noted = textPage({"noted"});
    noted.annotations = {"/Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (note)"};
    const std::shared_ptr<const PdfFile> other = load(pdf({noted}));
    ASSERT_TRUE(source && other);

    PdfWritePage page{source, 0, 0};
    // One annotation comes from a different file and must be copied across. The other is the link
    // that the page brings along itself.
    page.addedAnnotations = {PdfAnnotation{other, other->annotations(0).first()},
                             PdfAnnotation{source, source->annotations(0).first()}};  // already there
    PdfWriteOptions options;
    // The offset is given in seconds, so 7200 is two hours ahead of UTC. QDateTime compares
    // instants, so the date read back may state the same moment in another offset.
    const QDateTime created(QDate(2024, 5, 1), QTime(8, 15), QTimeZone(7200));
    // The title has letters outside ASCII, so it tests the string encoding too. The last entry is
    // an integer, which is expected to be left out while the strings and the date are written.
    options.info = {{QStringLiteral("Title"), QStringLiteral("Quittung für Müller")},
                    {QStringLiteral("Producer"), QStringLiteral("Billvane/1.0")},
                    {QStringLiteral("CreationDate"), created},
                    {QStringLiteral("Pages"), 3}};
    options.attachmentsFrom = source;
    const Result<QByteArray> data = PdfWriter::write({page}, options);
    ASSERT_TRUE(data);
    EXPECT_TRUE(qpdfAccepts(data.value()));

    const std::shared_ptr<const PdfFile> back = load(data.value());
    ASSERT_TRUE(back);
    const Value::Dictionary info = back->info();
    EXPECT_EQ(info.value(QStringLiteral("Title")).stringValue(), QStringLiteral("Quittung für Müller"));
    EXPECT_EQ(info.value(QStringLiteral("Producer")).stringValue(), QStringLiteral("Billvane/1.0"));
    EXPECT_EQ(info.value(QStringLiteral("CreationDate")).dateValue(), created);
    EXPECT_FALSE(info.contains(QStringLiteral("Pages")));

    const QList<PdfAnnotationRef> annotations = back->annotations(0);
    // Two rather than three: the page's own link comes first, then the added note. The link handed
    // in again is not doubled.
    ASSERT_EQ(annotations.size(), 2);
    EXPECT_EQ(annotations[0].subtype, QStringLiteral("Link"));
    EXPECT_EQ(annotations[1].subtype, QStringLiteral("Text"));

    const std::optional<QByteArray> attachments
        = runTool(QStringLiteral("qpdf"), {QStringLiteral("--list-attachments"), QStringLiteral("{in}")}, data.value());
    ASSERT_TRUE(attachments);
    EXPECT_TRUE(attachments->contains("factur-x.xml")) << attachments->toStdString();
    const std::optional<QByteArray> xml = runTool(
        QStringLiteral("qpdf"), {QStringLiteral("--show-attachment=factur-x.xml"), QStringLiteral("{in}")}, data.value());
    ASSERT_TRUE(xml);
    EXPECT_EQ(*xml, QByteArray("<Invoice/>"));
}

TEST(PdfWriterTest, AttachmentsAreRebuiltFromTheirDataOnly)
{
    // A name tree of embedded files that leads into the page tree carries nothing along.
    QByteArray strange = pdf({textPage({"page"})});
    // The replacement depends on the fixture's exact wording and on object 2 being the page tree.
    // QByteArray::replace changes nothing if the text isn't found, so a change to the fixture's
    // catalog must be followed here or the case tests an ordinary file.
    strange.replace("/Type /Catalog /Pages 2 0 R", "/Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 2 0 R >>");
    // An embedded-file entry that refers to the page among its values loses the reference.
    QByteArray referring = pdf({textPage({"page"})}, Options{.attachmentName = "a.xml", .attachmentContent = "<a/>"});
    // As above, the text must match the fixture. The inserted bytes also move everything behind
    // them, so stored offsets past this point no longer fit and loading has to cope with that.
    referring.replace("/Type /Filespec", "/Type /Filespec /Page 7 0 R /Kids [2 0 R]");
    for (const QByteArray& data : {strange, referring}) {
        LogRecorder quiet;
        const std::shared_ptr<const PdfFile> source = load(data);
        ASSERT_TRUE(source);
        PdfWriteOptions options;
        options.attachmentsFrom = source;
        const Result<QByteArray> written = PdfWriter::write({{source, 0, 0}}, options);
        ASSERT_TRUE(written);
        EXPECT_TRUE(qpdfAccepts(written.value()));
        const std::shared_ptr<const PdfFile> back = load(written.value());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->pageCount(), 1);
    }
    // The two load calls give separate file objects, so the attachment's source need not be the
    // object the page comes from. Losing the stray references must not cost the attachment its
    // content.
    const Result<QByteArray> kept = PdfWriter::write({{load(referring), 0, 0}}, PdfWriteOptions{.attachmentsFrom = load(referring)});
    EXPECT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--show-attachment=a.xml"), QStringLiteral("{in}")}, kept.value()),
              QByteArray("<a/>"));
}

TEST(PdfWriterTest, OverlaysAreDrawnOverThePage)
{
    const std::shared_ptr<const PdfFile> source = load(pdf({textPage({"printed"})}));
    ASSERT_TRUE(source);
    PdfWritePage page{source, 0, 0};
    // Content that changes the graphics state must not reach the overlay.
    page.overlay = "BT /" + PdfWriter::overlayFontName + " 10 Tf 72 400 Td (overlaid) Tj ET";
    // The same page is written twice, so the overlay has to appear on each copy.
    const Result<QByteArray> data = PdfWriter::write({page, page});
    ASSERT_TRUE(data);
    EXPECT_TRUE(qpdfAccepts(data.value()));
    const std::shared_ptr<const PdfFile> back = load(data.value());
    ASSERT_TRUE(back);
    for (int i = 0; i < 2; ++i) {
        const QList<PdfTextLine> lines = back->text(i).value();
        // The page's own line comes first and the overlay's second. The overlay's x of 72 is the
        // one set by its Td operator, which holds only if it starts from an unchanged coordinate
        // system.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[1].words.first().text, QStringLiteral("overlaid"));
        EXPECT_NEAR(lines[1].words.first().box.x(), 72, 0.01);
    }
    // The source page itself is unchanged.
    EXPECT_EQ(textOf(*load(PdfWriter::write({{source, 0, 0}}).value()), 0), QStringLiteral("printed"));
}

TEST(PdfWriterTest, NoPagesMakesAValidEmptyFile)
{
    const Result<QByteArray> data = PdfWriter::write({});
    ASSERT_TRUE(data);
    EXPECT_TRUE(qpdfAccepts(data.value()));
    const std::shared_ptr<const PdfFile> back = load(data.value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pageCount(), 0);

    LogRecorder quiet;
    // The file just read back has no page 0, so this is an index out of range. The next call
    // covers a missing file. Both make the whole write fail.
    EXPECT_FALSE(PdfWriter::write({PdfWritePage{back, 0, 0}}));
    EXPECT_FALSE(PdfWriter::write({PdfWritePage{nullptr, 0, 0}}));
}

TEST(PdfWriterTest, CopiesPagesOutOfEncryptedFiles)
{
    // With an empty user password the file opens without asking, while its content is still
    // encrypted and printing is restricted. The copied page must come out as readable text.
    const std::optional<QByteArray> restricted = qpdfTransform(
        {"--encrypt", "", "owner", "256", "--print=none", "--", "{in}", "{out}"}, pdf({textPage({"secret total"})}));
    ASSERT_TRUE(restricted);
    const std::shared_ptr<const PdfFile> source = load(*restricted);
    ASSERT_TRUE(source);
    const Result<QByteArray> data = PdfWriter::write({{source, 0, 0}});
    ASSERT_TRUE(data);
    EXPECT_TRUE(qpdfAccepts(data.value()));
    // If pdftotext fails, the empty fallback makes the comparison fail too. Trimming removes the
    // line and page breaks the tool puts after the text.
    EXPECT_EQ(pdftotext(data.value()).value_or(QString()).trimmed(), QStringLiteral("secret total"));
}

TEST(PdfWriterTest, ImagePages)
{
    QImage colours(40, 20, QImage::Format_RGB32);
    colours.fill(Qt::red);
    // Columns 0 to 19 stay red and 20 to 39 turn blue, so a mirrored or shifted picture shows up
    // when it is drawn.
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x)
            colours.setPixelColor(x, y, Qt::blue);
    QImage grey(30, 30, QImage::Format_Grayscale8);
    grey.fill(128);
    // Green with an alpha of 0: if the transparency were lost, the page would show green instead
    // of white.
    QImage clear(10, 10, QImage::Format_ARGB32);
    clear.fill(QColor(0, 255, 0, 0));

    // An empty jpeg means that none is offered and the pixels themselves are stored.
    // expectedInFile is searched for in the raw output, so it must be a name that stands there
    // uncompressed.
    struct Case {
        const char* name;
        QImage image;
        QSizeF points;
        QByteArray jpeg;
        QByteArray expectedInFile;
    };
    const QByteArray jpeg = jpegOf(colours);
    const QList<Case> cases = {
        {"colours", colours, QSizeF(80, 40), {}, "/DeviceRGB"},
        {"grey", grey, QSizeF(30, 30), {}, "/DeviceGray"},
        {"transparent", clear, QSizeF(10, 10), {}, "/SMask"},
        {"its own JPEG", colours, QSizeF(80, 40), jpeg, "/DCTDecode"},
    };
    for (const Case& c : cases) {
        const Result<QByteArray> data = PdfWriter::imagePage(c.image, c.points, c.jpeg);
        ASSERT_TRUE(data) << c.name;
        EXPECT_TRUE(qpdfAccepts(data.value())) << c.name;
        EXPECT_TRUE(data->contains(c.expectedInFile)) << c.name;
        const std::shared_ptr<const PdfFile> page = load(data.value());
        ASSERT_TRUE(page) << c.name;
        EXPECT_EQ(page->geometry(0).mediaBox, QRectF(QPointF(0, 0), c.points)) << c.name;
    }
    // The JPEG bytes are embedded unchanged.
    EXPECT_TRUE(PdfWriter::imagePage(colours, QSizeF(80, 40), jpeg).value().contains(jpeg));
    // A JPEG that is not the image's own is not used.
    EXPECT_FALSE(PdfWriter::imagePage(grey, QSizeF(30, 30), jpeg).value().contains("/DCTDecode"));

    // The 40 pixels of the image cover 80 points, drawn here at one pixel a point. Drawn x 10
    // therefore falls on image column 5, which is red, and x 70 on column 35, which is blue; both
    // lie well away from the edge at 40.
    const QImage drawn = load(PdfWriter::imagePage(colours, QSizeF(80, 40)).value())->render(0, 0, QSize(80, 40)).value();
    EXPECT_EQ(drawn.pixelColor(10, 20), QColor(Qt::red));
    EXPECT_EQ(drawn.pixelColor(70, 20), QColor(Qt::blue));
    const QImage overWhite = load(PdfWriter::imagePage(clear, QSizeF(10, 10)).value())->render(0, 0, QSize(10, 10)).value();
    EXPECT_EQ(overWhite.pixelColor(5, 5), QColor(Qt::white));

    // An image without pixels and a page without width are refused. NaN needs its own case because
    // every ordering comparison with it is false, so a test for "not above zero" written as <= 0
    // would let it through.
    EXPECT_FALSE(PdfWriter::imagePage(QImage(), QSizeF(10, 10)));
    EXPECT_FALSE(PdfWriter::imagePage(colours, QSizeF(0, 10)));
    EXPECT_FALSE(PdfWriter::imagePage(colours, QSizeF(qQNaN(), 10)));
}

TEST(PdfWriterTest, PdfAMarking)
{
    const std::shared_ptr<const PdfFile> source = load(pdf({textPage({"archived"})}));
    PdfWriteOptions options;
    // The ampersand is there for the XML metadata, where it has to be escaped as &amp; to keep the
    // packet well formed.
    options.info = {{QStringLiteral("Title"), QStringLiteral("A & B")}, {QStringLiteral("Producer"), QStringLiteral("Billvane/1.0")}};
    options.pdfA = true;
    const Result<QByteArray> data = PdfWriter::write({{source, 0, 0}}, options);
    ASSERT_TRUE(data);
    EXPECT_TRUE(qpdfAccepts(data.value()));
    EXPECT_TRUE(data->startsWith("%PDF-1.7"));
    // These searches read the raw bytes, so the metadata has to be stored uncompressed. GTS_PDFA1
    // is the output intent's name in part 2 as well; the 1 in it is not the part number.
    EXPECT_TRUE(data->contains("<pdfaid:part>2</pdfaid:part>"));
    EXPECT_TRUE(data->contains("<rdf:li xml:lang=\"x-default\">A &amp; B</rdf:li>"));
    EXPECT_TRUE(data->contains("/GTS_PDFA1"));
    // Without the option the same page gets no PDF/A identification.
    EXPECT_FALSE(PdfWriter::write({{source, 0, 0}}).value().contains("pdfaid"));
}
