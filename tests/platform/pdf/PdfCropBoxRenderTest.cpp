// Drawing the crop box of a page, as a viewer shows it: the visible part only, turned, on
// several threads at once from one file.
#include "platform/pdf/PdfFile.h"

#include "pdf/PdfFixtures.h"

#include <gtest/gtest.h>

#include <QColor>

#include <thread>
#include <vector>

using namespace fixtures;

namespace {

std::shared_ptr<const PdfFile> load(const QByteArray& data)
{
    Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(data);
    return file ? file.value() : nullptr;
}

bool dark(const QImage& image, QPoint p) { return QColor(image.pixel(p)).lightness() < 60; }

// A page whose crop box is its upper right quarter, with one black square inside the crop box
// and one outside it.
Page croppedPage(int rotate = 0)
{
    Page page;
    page.mediaBox = "0 0 200 100";
    page.cropBox = "100 50 200 100";
    page.rotate = rotate;
    page.content = "0 0 0 rg 150 60 20 20 re f 0 0 20 20 re f\n";
    return page;
}

}  // namespace

TEST(PdfCropBoxRender, DrawsOnlyTheCropBoxTurnedAsAsked)
{
    const std::shared_ptr<const PdfFile> file = load(pdf({croppedPage(), croppedPage(90)}));
    ASSERT_TRUE(file);
    struct Case {
        int page;
        int rotation;
        QSize pixels;
        QPoint black;  // inside the square that lies in the crop box, as displayed
        QPoint white;
    };
    // The square covers x 50..70, y 20..40 of the upright crop box (100 x 50 points).
    const QList<Case> cases{
        {0, 0, QSize(100, 50), QPoint(60, 30), QPoint(5, 45)},
        {0, 0, QSize(200, 100), QPoint(120, 60), QPoint(10, 90)},
        {0, 90, QSize(50, 100), QPoint(20, 60), QPoint(45, 5)},
        {0, 180, QSize(100, 50), QPoint(40, 20), QPoint(95, 5)},
        {0, 270, QSize(50, 100), QPoint(30, 40), QPoint(5, 95)},
        // The page's own quarter turn, shown as it is displayed.
        {1, 90, QSize(50, 100), QPoint(20, 60), QPoint(45, 5)},
    };
    for (const Case& c : cases) {
        const Result<QImage> image = file->renderCropBox(c.page, c.rotation, c.pixels);
        ASSERT_TRUE(image) << c.rotation;
        EXPECT_EQ(image->size(), c.pixels);
        EXPECT_EQ(image->depth(), 32);
        EXPECT_TRUE(dark(*image, c.black)) << "page " << c.page << " turn " << c.rotation;
        EXPECT_FALSE(dark(*image, c.white)) << "page " << c.page << " turn " << c.rotation;
    }
    // The square outside the crop box is nowhere in the picture.
    const QImage upright = file->renderCropBox(0, 0, QSize(100, 50)).value();
    int darkPixels = 0;
    for (int y = 0; y < upright.height(); ++y)
        for (int x = 0; x < upright.width(); ++x)
            darkPixels += dark(upright, QPoint(x, y)) ? 1 : 0;
    EXPECT_NEAR(darkPixels, 400, 60);

    EXPECT_FALSE(file->renderCropBox(2, 0, QSize(10, 10)));
    EXPECT_FALSE(file->renderCropBox(-1, 0, QSize(10, 10)));
    EXPECT_FALSE(file->renderCropBox(0, 0, QSize(0, 10)));
    EXPECT_FALSE(file->renderCropBox(0, 0, QSize(20000, 20000)));
}

TEST(PdfCropBoxRender, ThreadsDrawTheSameFileAtOnce)
{
    QList<Page> pages;
    for (int i = 0; i < 8; ++i)
        pages.append(croppedPage(i % 2 ? 90 : 0));
    const std::shared_ptr<const PdfFile> file = load(pdf(pages));
    ASSERT_TRUE(file);
    const QImage expected = file->renderCropBox(0, 0, QSize(100, 50)).value();
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round)
                for (int page = 0; page < file->pageCount(); page += 2) {
                    const Result<QImage> image = file->renderCropBox(page, 0, QSize(100, 50));
                    if (!image || image.value() != expected)
                        ++failures[t];
                }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
    // The media-box form still draws the whole page.
    EXPECT_TRUE(file->render(0, 0, QSize(200, 100)));
}
