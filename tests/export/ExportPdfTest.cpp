/*
 * Joins small PDFs through ExportPdf::writeJoinedPDF in a temporary folder and reads the result
 * back. makePdf builds the sources with PdfWriter, readPdf reloads the joined file so that page
 * count, sizes and rotation can be compared, and qpdfCheck has the external qpdf tool judge its
 * structure. The paper size given to ExportPaper is shared state: the test that needs it installs
 * it before joining and hands in an empty one at the end.
 */
#include "export/ExportPdf.h"

#include "platform/pdf/PdfFile.h"
#include "platform/pdf/PdfWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A PDF of `count` pages of the size, the second page turned by 90 degrees.
QString makePdf(const QTemporaryDir& dir, const QString& name, int count, QSizeF size = {200, 300})
{
    // One blank page is made and loaded once; the written pages all point to its page 0 and differ
    // only in rotation. Turning a page leaves its media box alone, so the second page still
    // measures 200 × 300 when read back.
    const Result<QByteArray> blank = PdfWriter::blankPage(size);
    EXPECT_TRUE(blank);
    const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(*blank);
    EXPECT_TRUE(file);
    QList<PdfWritePage> pages;
    for (int i = 0; i < count; ++i)
        pages.append(PdfWritePage{*file, 0, i == 1 ? 90 : 0});
    const Result<QByteArray> bytes = PdfWriter::write(pages);
    EXPECT_TRUE(bytes);
    const QString path = dir.filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    // The destructor of out closes the file on return, so the bytes are flushed before a caller
    // uses the path.
    out.write(*bytes);
    return path;
}

// Null stands for both a file that cannot be opened and one that does not load, so callers assert
// on the pointer first.
std::shared_ptr<const PdfFile> readPdf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(f.readAll());
    return file ? *file : nullptr;
}

int qpdfCheck(const QString& path)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    qpdf.waitForFinished(60000);
    // The exit code means something only after a normal exit; a crash becomes -1 so that it cannot
    // pass for qpdf's 0.
    return qpdf.exitStatus() == QProcess::NormalExit ? qpdf.exitCode() : -1;
}

}  // namespace

TEST(ExportPdfTest, JoinsReadableSourcesWithDuplexBlanks)
{
    // A4 in points. The blank pages added for duplex take this size, which sets them apart from
    // the source pages.
    ExportPaper::install([] { return QSizeF(595.276, 841.89); });
    QTemporaryDir dir;
    const QString three = makePdf(dir, "three.pdf", 3);
    const QString two = makePdf(dir, "two.pdf", 2, {100, 100});
    QFile broken(dir.filePath("broken.pdf"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("%PDF-1.4 not really");
    broken.close();
    const QString missing = dir.filePath("missing.pdf");

    struct Case {
        bool duplex;
        QList<QSizeF> sizes;  // of the output pages
    };
    const QSizeF a4(595.276, 841.89);
    // With duplex, the three pages of the first source get one A4 blank, so the next source starts
    // on page 5, a front side; its two pages are even and need none: 3 + 1 + 2 = 6. Without duplex
    // it is 3 + 2 = 5.
    const std::vector<Case> cases = {
        {true, {{200, 300}, {200, 300}, {200, 300}, a4, {100, 100}, {100, 100}}},
        {false, {{200, 300}, {200, 300}, {200, 300}, {100, 100}, {100, 100}}},
    };
    for (const Case& c : cases) {
        const QString target = dir.filePath(c.duplex ? "duplex.pdf" : "simplex.pdf");
        const Result<ExportPdf::Joined> joined = ExportPdf::writeJoinedPDF(target, {broken.fileName(), three, missing, two}, c.duplex);
        ASSERT_TRUE(joined);
        EXPECT_EQ(joined->pages, c.sizes.size());
        // Unreadable and absent sources are reported alike, in the order they were passed.
        EXPECT_EQ(joined->skippedSources, (QStringList{broken.fileName(), missing}));
        const std::shared_ptr<const PdfFile> out = readPdf(target);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->pageCount(), c.sizes.size());
        for (int i = 0; i < out->pageCount(); ++i) {
            EXPECT_NEAR(out->geometry(i).mediaBox.width(), c.sizes[i].width(), 0.01) << i;
            EXPECT_NEAR(out->geometry(i).mediaBox.height(), c.sizes[i].height(), 0.01) << i;
        }
        EXPECT_EQ(out->geometry(1).rotation, 90);  // pages go in unchanged
        EXPECT_EQ(out->geometry(0).rotation, 0);
        EXPECT_EQ(qpdfCheck(target), 0);
    }
    ExportPaper::install({});
}

TEST(ExportPdfTest, NothingReadableWritesNothing)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("none.pdf");
    // Having nothing to join counts as success with zero pages, not as an error, whether the
    // sources are unreadable or the list is empty.
    const Result<ExportPdf::Joined> joined = ExportPdf::writeJoinedPDF(target, {dir.filePath("missing.pdf")}, true);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->pages, 0);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(ExportPdf::writeJoinedPDF(target, {}, false));

    // A target that cannot be written fails.
    const QString source = makePdf(dir, "one.pdf", 1);
    // A plain file stands where the target's folder would have to be. The source is readable, so
    // the failure comes from writing.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(ExportPdf::writeJoinedPDF(dir.filePath("file/out.pdf"), {source}, false));
}

// The target exists beforehand and must be replaced by the joined file. The closing count of three
// files stands for three.pdf, cut.pdf and joined.pdf; a temporary file left by the writer would
// make it four.
TEST(ExportPdfTest, CutShortSourcesAreSkippedAndTheOldFileStaysUntilTheNewOneIsWhole)
{
    QTemporaryDir dir;
    const QString three = makePdf(dir, "three.pdf", 3);
    QFile whole(three);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile cut(dir.filePath("cut.pdf"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // The first half keeps the PDF header but loses the end of the file, where the trailer lies.
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();

    const QString target = dir.filePath("joined.pdf");
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // The same file twice gives its pages twice; the cut one gives none.
    const Result<ExportPdf::Joined> joined = ExportPdf::writeJoinedPDF(target, {three, cut.fileName(), three}, false);
    ASSERT_TRUE(joined) << joined.error().message.toStdString();
    EXPECT_EQ(joined->pages, 6);
    EXPECT_EQ(joined->skippedSources, QStringList{cut.fileName()});
    EXPECT_EQ(qpdfCheck(target), 0);
    const std::shared_ptr<const PdfFile> out = readPdf(target);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pageCount(), 6);
    // Nothing is left beside the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}
