// Writing PDF files object by object as sources are read from their files: checked by reading
// the output back and with independent tools (qpdf, pdftotext, pdfimages).
#include "platform/pdf/PdfStreamWriter.h"
#include "platform/pdf/PdfWriter.h"

#include "pdf/PdfFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

using namespace fixtures;

namespace {

bool save(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

QString pageText(const QString& pdf, int page)
{
    return run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
                                             pdf, QStringLiteral("-")});
}

// The images pdfimages finds, as (page, object number), forms' images included.
QList<QPair<int, int>> imagesOf(const QString& pdf)
{
    QList<QPair<int, int>> images;
    const QStringList lines = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines.mid(2)) {
        const QStringList columns = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (columns.size() > 10)
            images.append({columns[0].toInt(), columns[10].toInt()});
    }
    return images;
}

QSet<int> objectsOf(const QList<QPair<int, int>>& images)
{
    QSet<int> objects;
    for (const auto& image : images)
        objects.insert(image.second);
    return objects;
}

// Two pages of 300 × 400 that take their media box, their quarter turn and their resources (a
// font and an image) from the page tree, so both show the same image object.
QByteArray inheritingPdf()
{
    Builder b;
    const int catalog = b.add({});
    const int tree = b.add({});
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int image = b.add(Builder::stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                                            "/BitsPerComponent 8",
                                            QByteArray("\x00\xff", 2)));
    QByteArray kids;
    for (int p = 1; p <= 2; ++p) {
        const int content = b.add(Builder::stream("", text(20, 300, "Erbe " + QByteArray::number(p), "F1", 24)
                                                          + "q 60 0 0 30 20 20 cm /Im1 Do Q\n"));
        kids += QByteArray::number(b.add("<< /Type /Page /Parent " + QByteArray::number(tree) + " 0 R /Contents "
                                         + QByteArray::number(content) + " 0 R >>"))
                + " 0 R ";
    }
    b.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count 2 /MediaBox [0 0 300 400] /Rotate 90 /Resources << /Font << /F1 "
                    + QByteArray::number(font) + " 0 R >> /XObject << /Im1 " + QByteArray::number(image) + " 0 R >> >> >>");
    b.set(catalog, "<< /Type /Catalog /Pages " + QByteArray::number(tree) + " 0 R >>");
    return b.build(catalog, 0);
}

// The files of a folder other than those named: what a writer left behind.
QStringList leftovers(const QTemporaryDir& dir, const QStringList& known)
{
    QStringList names = QDir(dir.path()).entryList(QDir::Files);
    for (const QString& name : known)
        names.removeAll(name);
    return names;
}

}  // namespace

// Sources of every build come through with their pages as they were: inherited attributes on
// the pages, objects out of object streams, an encrypted file (no user password) decrypted, and
// each source's shared image written once.
TEST(PdfStreamWriterTest, JoinedSourcesKeepTheirPagesWhateverTheirStructure)
{
    const QByteArray plain = inheritingPdf();
    const struct {
        const char* name;
        std::optional<QByteArray> bytes;
        const char* version;
    } cases[] = {
        {"plain", plain, "%PDF-1.4"},
        {"object streams", qpdfTransform({"--object-streams=generate", "{in}", "{out}"}, plain), "%PDF-1.5"},
        {"encrypted, no user password", qpdfTransform({"--encrypt", "", "owner", "256", "--", "{in}", "{out}"}, plain), "%PDF-1.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.bytes);
        QTemporaryDir dir;
        const QString source = dir.filePath("source.pdf");
        ASSERT_TRUE(save(source, *c.bytes));
        if (std::string(c.name) == "object streams") {
            ASSERT_TRUE(c.bytes->contains("/ObjStm"));
        }

        const QString target = dir.filePath("joined.pdf");
        const Result<PdfJoined> joined = PdfWriter::joinFiles(target, {source, source});
        ASSERT_TRUE(joined) << joined.error().message.toStdString();
        EXPECT_EQ(joined->pages, 4);

        int status = -1;
        const QString check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), target}, &status);
        EXPECT_EQ(status, 0) << check.toStdString();
        EXPECT_TRUE(check.contains(QStringLiteral("File is not encrypted"))) << check.toStdString();
        const QByteArray written = contents(target);
        EXPECT_TRUE(written.startsWith(c.version)) << written.left(8).toStdString();

        const Result<std::shared_ptr<const PdfFile>> out = PdfFile::load(written);
        ASSERT_TRUE(out) << out.error().message.toStdString();
        ASSERT_EQ((*out)->pageCount(), 4);
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ((*out)->geometry(p).mediaBox, QRectF(0, 0, 300, 400)) << p;
            EXPECT_EQ((*out)->geometry(p).rotation, 90) << p;
            EXPECT_TRUE(pageText(target, p + 1).contains(QStringLiteral("Erbe %1").arg(p % 2 + 1))) << p;
        }
        // One image object for both pages of each source; the two readings of the file are two
        // sources.
        const QList<QPair<int, int>> images = imagesOf(target);
        ASSERT_EQ(images.size(), 4);
        EXPECT_EQ(images[0].second, images[1].second);
        EXPECT_EQ(images[2].second, images[3].second);
        EXPECT_NE(images[0].second, images[2].second);
    }
}

// A source that cannot be read is refused with its reason, before anything of it is written:
// the output goes on without it. A writer never finished leaves no file.
TEST(PdfStreamWriterTest, RefusedSourcesLeaveTheOutputAsItWas)
{
    QTemporaryDir dir;
    const QByteArray good = inheritingPdf();
    const QString goodPath = dir.filePath("good.pdf");
    ASSERT_TRUE(save(goodPath, good));
    const std::optional<QByteArray> locked = qpdfTransform({"--encrypt", "user", "owner", "256", "--", "{in}", "{out}"}, good);
    ASSERT_TRUE(locked);
    const struct {
        const char* name;
        QByteArray bytes;  // no file when empty
        const char* reason;
    } cases[] = {
        {"locked.pdf", *locked, "needs a password"},
        {"broken.pdf", "%PDF-1.4 broken", "cannot be read"},
        {"short.pdf", good.left(good.lastIndexOf("startxref")), "is cut short"},
        {"missing.pdf", {}, "cannot be read"},
    };
    QStringList files = {QStringLiteral("good.pdf")};
    for (const auto& c : cases)
        if (!c.bytes.isEmpty()) {
            ASSERT_TRUE(save(dir.filePath(c.name), c.bytes));
            files.append(c.name);
        }

    const QString target = dir.filePath("out.pdf");
    {
        Result<std::unique_ptr<PdfStreamWriter>> writer = PdfStreamWriter::create(target);
        ASSERT_TRUE(writer) << writer.error().message.toStdString();
        ASSERT_TRUE((*writer)->appendFile(goodPath));
        for (const auto& c : cases) {
            const Result<int> refused = (*writer)->appendFile(dir.filePath(c.name));
            ASSERT_FALSE(refused) << c.name;
            const QString message = refused.error().message;
            EXPECT_TRUE(message.contains(QString::fromLatin1(c.name)) && message.contains(QString::fromLatin1(c.reason)))
                << c.name << ": " << message.toStdString();
            EXPECT_FALSE((*writer)->failed()) << c.name;
        }
        const Result<int> again = (*writer)->appendFile(goodPath, QSizeF(200, 100));
        ASSERT_TRUE(again) << again.error().message.toStdString();
        EXPECT_EQ(*again, 2);
        EXPECT_EQ((*writer)->pageCount(), 4);
        EXPECT_TRUE(leftovers(dir, files).size() <= 1) << "only the file being written";
        EXPECT_FALSE(QFile::exists(target)) << "nothing is in place before the end";
        const Result<void> finished = (*writer)->finish({{QStringLiteral("Title"), Value(QStringLiteral("Übersicht"))}});
        ASSERT_TRUE(finished) << finished.error().message.toStdString();
    }
    int status = -1;
    const QString check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), target}, &status);
    EXPECT_EQ(status, 0) << check.toStdString();
    const Result<std::shared_ptr<const PdfFile>> out = PdfFile::load(contents(target));
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)->pageCount(), 4);
    EXPECT_EQ((*out)->info().value(QStringLiteral("Title")).stringValue(), QStringLiteral("Übersicht"));
    EXPECT_TRUE(pageText(target, 4).contains(QStringLiteral("Erbe 2")));
    EXPECT_EQ(leftovers(dir, files), QStringList{QStringLiteral("out.pdf")});

    // Dropped unfinished, with pages written: nothing stays behind.
    const QString dropped = dir.filePath("dropped.pdf");
    {
        Result<std::unique_ptr<PdfStreamWriter>> writer = PdfStreamWriter::create(dropped);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->appendFile(goodPath));
        ASSERT_FALSE((*writer)->appendFile(dir.filePath("locked.pdf")));
    }
    EXPECT_EQ(leftovers(dir, files), QStringList{QStringLiteral("out.pdf")});
    // With no source readable, joining puts no file in place either.
    const Result<PdfJoined> none = PdfWriter::joinFiles(dropped, {dir.filePath("locked.pdf"), dir.filePath("broken.pdf")});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->pages, 0);
    EXPECT_EQ(none->skipped.size(), 2);
    EXPECT_EQ(leftovers(dir, files), QStringList{QStringLiteral("out.pdf")});
}

namespace {

// An overlay of `pages` pages for placeFiles, each with the text "Stempel" and an image, in the
// fixture's resources (fonts and the image the pages share).
QByteArray overlayPdf(int pages)
{
    QList<Page> list;
    for (int p = 0; p < pages; ++p) {
        list.append(textPage({"Stempel " + QByteArray::number(p + 1)}));
        list.back().content += "q 8 0 0 4 10 10 cm /Im1 Do Q\n";
    }
    return pdf(list);
}

}  // namespace

// Placed pages turn a source page by its inherited /Rotate; what a source's pages share and what
// an overlay's pages share are each written once.
TEST(PdfStreamWriterTest, PlacedPagesKeepInheritedAttributesAndShareWhatTheirSourcesShare)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("source.pdf");
    ASSERT_TRUE(save(source, inheritingPdf()));
    const QString target = dir.filePath("placed.pdf");
    const auto overlays = [](qsizetype, const QList<int>& counts) -> Result<QByteArray> {
        int pages = 0;
        for (int count : counts)
            pages += std::max(count, 0);
        return overlayPdf(pages);
    };
    const Result<PdfJoined> placed
        = PdfWriter::placeFiles(target, {source, QString(), source}, QSizeF(595, 842), QRectF(50, 50, 500, 700), overlays, true);
    ASSERT_TRUE(placed) << placed.error().message.toStdString();
    // 2, 1 for the file-less source and its blank, 2.
    EXPECT_EQ(placed->pages, 6);

    int status = -1;
    const QString check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), target}, &status);
    EXPECT_EQ(status, 0) << check.toStdString();
    const Result<std::shared_ptr<const PdfFile>> out = PdfFile::load(contents(target));
    ASSERT_TRUE(out);
    ASSERT_EQ((*out)->pageCount(), 6);
    const struct {
        int page;
        const char* source;
        const char* stamp;
    } pages[] = {{1, "Erbe 1", "Stempel 1"}, {2, "Erbe 2", "Stempel 2"}, {3, nullptr, "Stempel 3"},
                 {4, nullptr, nullptr},      {5, "Erbe 1", "Stempel 4"}, {6, "Erbe 2", "Stempel 5"}};
    for (const auto& p : pages) {
        EXPECT_EQ((*out)->geometry(p.page - 1).rotation, 0) << p.page;
        EXPECT_EQ((*out)->geometry(p.page - 1).mediaBox, QRectF(0, 0, 595, 842)) << p.page;
        const QString text = pageText(target, p.page);
        if (p.source) {
            EXPECT_TRUE(text.contains(QString::fromLatin1(p.source))) << p.page << ": " << text.toStdString();
        } else {
            EXPECT_FALSE(text.contains(QStringLiteral("Erbe"))) << p.page;
        }
        if (p.stamp) {
            EXPECT_TRUE(text.contains(QString::fromLatin1(p.stamp))) << p.page << ": " << text.toStdString();
        } else {
            EXPECT_TRUE(text.trimmed().isEmpty()) << p.page << ": " << text.toStdString();
        }
    }
    // The source page of 300 × 400 turned a quarter is 400 wide: fitted into the 500 wide frame
    // unscaled, its text runs down the page.
    const QString boxes = run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                                            QStringLiteral("-l"), QStringLiteral("1"), target, QStringLiteral("-")});
    bool found = false;
    for (const QString& line : boxes.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral(">Erbe<")))
            continue;
        auto attribute = [&line](const char* name) {
            const QString key = QString::fromLatin1(name) + QStringLiteral("=\"");
            const int at = int(line.indexOf(key)) + int(key.size());
            return line.mid(at, line.indexOf(QLatin1Char('"'), at) - at).toDouble();
        };
        found = true;
        EXPECT_GT(attribute("yMax") - attribute("yMin"), attribute("xMax") - attribute("xMin")) << line.toStdString();
    }
    EXPECT_TRUE(found) << boxes.toStdString();

    // The overlay's image on every stamped page, one object; each source's image on its two
    // pages, one object per source.
    const QList<QPair<int, int>> images = imagesOf(target);
    QMap<int, QSet<int>> objectsByPage;
    for (const auto& image : images)
        objectsByPage[image.first].insert(image.second);
    EXPECT_EQ(objectsOf(images).size(), 3) << run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), target}).toStdString();
    EXPECT_EQ(objectsByPage[1], objectsByPage[2]);
    EXPECT_EQ(objectsByPage[5], objectsByPage[6]);
    EXPECT_EQ(objectsByPage[1].size(), 2);
    EXPECT_EQ(objectsByPage[3].size(), 1);
    EXPECT_NE(objectsByPage[1], objectsByPage[5]);
    EXPECT_TRUE(objectsByPage[3].intersects(objectsByPage[1]) && objectsByPage[3].intersects(objectsByPage[5]));
}

// A source that goes away after the first runs are written fails the whole file: the half
// written output is dropped and the file already at the target stays as it was.
TEST(PdfStreamWriterTest, AFailureWhileWritingLeavesTheOldFileAlone)
{
    QTemporaryDir dir;
    const QByteArray sourceBytes = pdf({textPage({"Beleg"})});
    QStringList sources;
    QStringList files = {QStringLiteral("placed.pdf")};
    for (int i = 0; i < 600; ++i) {
        const QString name = QStringLiteral("s%1.pdf").arg(i);
        ASSERT_TRUE(save(dir.filePath(name), sourceBytes));
        sources.append(dir.filePath(name));
        files.append(name);
    }
    const QString target = dir.filePath("placed.pdf");
    ASSERT_TRUE(save(target, "old export"));
    int runs = 0;
    const auto overlays = [&](qsizetype first, const QList<int>& counts) -> Result<QByteArray> {
        ++runs;
        // The second run starts after the first run's pages are written out.
        if (first > 0)
            QFile::remove(sources[550]);
        return overlayPdf(int(counts.size()));
    };
    const Result<PdfJoined> placed = PdfWriter::placeFiles(target, sources, QSizeF(595, 842), QRectF(50, 50, 500, 700), overlays);
    ASSERT_FALSE(placed);
    EXPECT_TRUE(placed.error().message.contains(QStringLiteral("s550.pdf"))) << placed.error().message.toStdString();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(contents(target), "old export");
    files.removeAll(QStringLiteral("s550.pdf"));
    EXPECT_TRUE(leftovers(dir, files).isEmpty()) << leftovers(dir, files).join(' ').toStdString();
}

// Real invoices (embedded fonts, metadata, attachments, object streams among them) keep every
// page's text, joined and placed.
TEST(PdfStreamWriterTest, RealInvoicesKeepTheirTextJoinedAndPlaced)
{
    REQUIRE_SHARED_CORPUS();
    QStringList sources;
    const QDir corpus(testsupport::sharedCorpusDir() + QStringLiteral("/zugferd-v1"));
    for (const QString& name : corpus.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        sources.append(corpus.filePath(name));
    ASSERT_FALSE(sources.isEmpty());
    QList<int> pageCounts;
    QStringList texts;  // each source page's words, white space dropped
    const auto words = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s+"))); };
    for (const QString& source : sources) {
        const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(contents(source));
        ASSERT_TRUE(file) << source.toStdString();
        pageCounts.append((*file)->pageCount());
        for (int p = 1; p <= (*file)->pageCount(); ++p)
            texts.append(words(pageText(source, p)));
    }

    QTemporaryDir dir;
    const QString joined = dir.filePath("joined.pdf");
    const Result<PdfJoined> joinedResult = PdfWriter::joinFiles(joined, sources);
    ASSERT_TRUE(joinedResult) << joinedResult.error().message.toStdString();
    EXPECT_TRUE(joinedResult->skipped.isEmpty());
    ASSERT_EQ(joinedResult->pages, texts.size());

    const QString placed = dir.filePath("placed.pdf");
    const auto overlays = [](qsizetype, const QList<int>& counts) -> Result<QByteArray> {
        int pages = 0;
        for (int count : counts)
            pages += std::max(count, 0);
        return overlayPdf(pages);
    };
    const Result<PdfJoined> placedResult = PdfWriter::placeFiles(placed, sources, QSizeF(595, 842), QRectF(50, 50, 500, 700), overlays);
    ASSERT_TRUE(placedResult) << placedResult.error().message.toStdString();
    ASSERT_EQ(placedResult->pages, texts.size());

    for (const QString& output : {joined, placed}) {
        int status = -1;
        const QString check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), output}, &status);
        EXPECT_EQ(status, 0) << output.toStdString() << ": " << check.toStdString();
        for (int p = 0; p < texts.size(); ++p) {
            QString text = words(pageText(output, p + 1));
            QString expected = texts[p];
            if (output == placed) {
                const QString stamp = QStringLiteral("Stempel%1").arg(p + 1);
                EXPECT_TRUE(text.contains(stamp)) << p;
                text.remove(stamp);
                // Scaled into the frame, a page's columns may be read in another order: the
                // same characters must be there.
                std::sort(text.begin(), text.end());
                std::sort(expected.begin(), expected.end());
            }
            EXPECT_EQ(text, expected) << output.toStdString() << ", page " << p + 1;
        }
    }
}
