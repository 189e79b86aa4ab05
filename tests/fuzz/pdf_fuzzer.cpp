// Reads arbitrary bytes as a PDF. Loading either fails cleanly or gives a file whose pages can be
// measured, read, drawn and written; what is written must load again with as many pages.
#include "platform/pdf/PdfFile.h"
#include "platform/pdf/PdfWriter.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "pdf_fuzzer: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Result<std::shared_ptr<const PdfFile>> loaded = PdfFile::load(input);
    if (!loaded)
        return 0;
    const std::shared_ptr<const PdfFile>& file = loaded.value();
    (void)file->info();

    // Bounds the work for a file with very many pages. The count check at the end uses this capped
    // number: a file of 20 pages is written with 8.
    const int pages = std::min(file->pageCount(), 8);
    QList<PdfWritePage> parts;
    for (int i = 0; i < pages; ++i) {
        const PdfPageGeometry g = file->geometry(i);
        // The scale below divides by the longer side, so sides above zero are needed there too.
        check(g.mediaBox.width() > 0 && g.mediaBox.height() > 0, "a page without a media box");
        check(g.mediaBox.contains(g.cropBox), "a crop box outside the media box");
        if (Result<QList<PdfTextLine>> text = file->text(i)) {
            for (const PdfTextLine& line : text.value())
                for (const PdfTextWord& word : line.words)
                    check(word.unitBoxes.size() == word.text.size(), "a word without a box for each unit");
        }
        // Fits the longer side to about 48 pixels to keep drawing cheap. A 96 by 192 page gets
        // scale 0.25 and 24 by 48 pixels; a very thin page would round down to 0, hence the
        // minimum of 1.
        const double scale = 48.0 / std::max(g.mediaBox.width(), g.mediaBox.height());
        const QSize pixels(std::max(1, int(g.mediaBox.width() * scale)), std::max(1, int(g.mediaBox.height() * scale)));
        // Asks for the sides swapped, 48 by 24 in that example, to go with the extra quarter turn.
        // Failing to draw is allowed, but an image must have exactly the size asked for.
        if (Result<QImage> image = file->render(i, g.rotation + 90, pixels.transposed()))
            check(image->size() == pixels.transposed(), "a drawing of another size");
        (void)file->annotations(i);
        // Turns each page differently and past a full circle: page index 5 with no rotation of its
        // own is written with 450 degrees.
        PdfWritePage part{file, i, g.rotation + 90 * i};
        part.overlay = "BT /" + PdfWriter::overlayFontName + " 8 Tf 10 10 Td (x) Tj ET";
        parts.append(part);
    }
    PdfWriteOptions options;
    options.info = file->info();
    options.attachmentsFrom = file;
    // A refusal to write is accepted; only data that was written must load again.
    if (const Result<QByteArray> written = PdfWriter::write(parts, options)) {
        const Result<std::shared_ptr<const PdfFile>> again = PdfFile::load(written.value());
        check(again.ok(), "written data does not load");
        check(again.value()->pageCount() == pages, "written data has another page count");
    }
    return 0;
}
