/*
 * Checks text recognition against pages whose text and positions are known exactly. The scan
 * fixtures set the lines on a PDF page and draw it as an image; OcrEngine::recognize returns lines
 * with text, box and confidence, and the tests compare these with the source. The other tests
 * cover images and options at the edges, and several threads recognising at once. Each test uses
 * the fixture below, which skips it when the models are not installed.
 */
#include "platform/ocr/OcrEngine.h"

#include "platform/ocr/ScanFixtures.h"

#include <gtest/gtest.h>

#include <QDir>

#include <thread>
#include <vector>

namespace {

// Returns the first line that contains the text, or null. The pointer leads into page.lines, so it
// holds only while that page lives unchanged.
const OcrLine* lineContaining(const OcrPage& page, const QString& text)
{
    for (const OcrLine& line : page.lines)
        if (line.text.contains(text))
            return &line;
    return nullptr;
}

class OcrEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the tests themselves need not ask
        // again.
        if (!OcrEngine::available())
            GTEST_SKIP() << "the German and English recognition models are not installed";
    }
};

// The lines are given as a function, so the page is built when the test runs and not when it is
// registered. The name becomes part of the test's name and may hold only letters, digits and
// underscores.
struct InvoiceCase {
    const char* name;
    QList<scans::TextLine> (*lines)();
    const char* language;
    // Text the recognition must read, and the line of the source (index) it stands on.
    QList<std::pair<QString, int>> expected;
};

class OcrInvoiceTest : public OcrEngineTest, public testing::WithParamInterface<InvoiceCase> {};

TEST_P(OcrInvoiceTest, readsValuesAtTheirPlacesAndTellsTheLanguage)
{
    const InvoiceCase& c = GetParam();
    const QList<scans::TextLine> source = c.lines();
    // Drawn at 300 dpi with specks on 0.2 percent of the pixels. The fixed seed puts them in the
    // same places on every run.
    const QImage scan = scans::scanOf(source, 300, 0.2, 7);
    ASSERT_FALSE(scan.isNull()) << "pdftoppm is needed to make the scans";

    const Result<OcrPage> page = OcrEngine::recognize(scan);
    ASSERT_TRUE(page.ok()) << page.error().message.toStdString();
    EXPECT_EQ(page->imageSize, scan.size());
    EXPECT_EQ(page->language, QString::fromLatin1(c.language));

    // Source positions are in points, 72 to the inch, and boxes in pixels, so one point is about
    // 4.17 pixels here.
    const double scale = 300.0 / 72.0;
    for (const auto& [text, index] : c.expected) {
        SCOPED_TRACE(text.toStdString());
        const OcrLine* line = lineContaining(*page, text);
        ASSERT_NE(line, nullptr);
        EXPECT_GT(line->confidence, 0.5);
        EXPECT_LE(line->confidence, 1.0);
        // The line's box holds the baseline of its source line and its left edge (a label and
        // its amount may be read as one line).
        const scans::TextLine& s = source[index];
        // For the amount at x 400 and baseline 300 the box must start at pixel 1675 or before,
        // reach at least 1666.7 to the right, and enclose height 1250, with 2 pixels to spare at
        // the bottom.
        EXPECT_LE(line->box.left(), s.x * scale + 2 * scale);
        EXPECT_GE(line->box.right(), s.x * scale);
        EXPECT_LE(line->box.top(), s.baseline * scale);
        EXPECT_GE(line->box.bottom() + 2, s.baseline * scale);
        // For 12-point text the limit is 75 pixels. Baselines lie at least 20 points, or 83
        // pixels, apart, so a box that swallowed a neighbouring line fails.
        EXPECT_LE(line->box.height(), 1.5 * s.size * scale);
    }
}

// The numbers are indexes from 0 into the lists in the scan fixtures, where a label and its amount
// are separate entries. Adding or moving a line there means changing them here.
INSTANTIATE_TEST_SUITE_P(
    Invoices, OcrInvoiceTest,
    testing::Values(InvoiceCase{"German",
                                scans::germanInvoice,
                                "deu",
                                {{QStringLiteral("14.03.2024"), 3},
                                 {QStringLiteral("1.234,56"), 9},
                                 {QStringLiteral("DE89 3704 0044 0532 0130 00"), 11},
                                 {QStringLiteral("Müller Bürobedarf"), 1}}},
                    InvoiceCase{"English",
                                scans::englishReceipt,
                                "eng",
                                {{QStringLiteral("03/14/2024"), 3},
                                 {QStringLiteral("$89.90"), 9},
                                 {QStringLiteral("GB29 NWBK 6016 1331 9268 19"), 11}}}),
    [](const testing::TestParamInfo<InvoiceCase>& info) { return std::string(info.param.name); });

TEST_F(OcrEngineTest, emptyAndTinyAndOversizedImages)
{
    EXPECT_FALSE(OcrEngine::recognize(QImage()).ok());

    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::white);
    const Result<OcrPage> one = OcrEngine::recognize(pixel);
    // A single pixel is a valid image: it succeeds with no lines and no language, unlike the null
    // image above.
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one->imageSize, QSize(1, 1));
    EXPECT_TRUE(one->lines.isEmpty());
    EXPECT_TRUE(one->language.isEmpty());

    // A blank page is recognised without lines.
    QImage blank(800, 600, QImage::Format_Grayscale8);
    blank.fill(255);
    const Result<OcrPage> none = OcrEngine::recognize(blank);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->lines.isEmpty());

    // Refused by its size alone, before any work.
    QImage wide(OcrEngine::maxSide + 1, 1, QImage::Format_Grayscale8);
    ASSERT_FALSE(wide.isNull());
    EXPECT_FALSE(OcrEngine::recognize(wide).ok());

    // The same blank page succeeded above without options, so both failures come from the options
    // alone.
    EXPECT_FALSE(OcrEngine::recognize(blank, OcrOptions{{}, 0}).ok());
    EXPECT_FALSE(OcrEngine::recognize(blank, OcrOptions{{QStringLiteral("xxx")}, 0}).ok());
}

TEST_F(OcrEngineTest, threadsRecogniseInParallelWithTheSameResults)
{
    const QImage german = scans::scanOf(scans::germanInvoice(), 200);
    const QImage english = scans::scanOf(scans::englishReceipt(), 200);
    ASSERT_FALSE(german.isNull());
    // Both pages are read once with no other thread at work, as the measure for the parallel runs.
    const Result<OcrPage> germanAlone = OcrEngine::recognize(german);
    const Result<OcrPage> englishAlone = OcrEngine::recognize(english);
    ASSERT_TRUE(germanAlone.ok() && englishAlone.ok());

    constexpr int threadCount = 4;
    // Sized before the threads start, so each one writes only to its own slot and no lock is
    // needed. A failed recognition leaves its slot empty, which is asserted after the join.
    std::vector<std::optional<OcrPage>> results(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([&, i] {
            Result<OcrPage> page = OcrEngine::recognize(i % 2 ? english : german);
            if (page.ok())
                results[i] = *page;
        });
    // Each engine thread runs alone: no OpenMP teams on top of the recognising threads.
    int mostThreads = 0;
    for (int n = 0; n < 50; ++n) {
        // Linux lists one directory per thread here, and the count includes "." and "..", hence
        // the 2. Fifty looks, 20 ms apart, watch for about a second.
        mostThreads = std::max<int>(mostThreads, int(QDir(QStringLiteral("/proc/self/task")).count()) - 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Joined before the first assertion that follows, since an early return with running threads
    // would end the whole process.
    for (std::thread& t : threads)
        t.join();
    // Allows 8: the four workers, the main thread and a few to spare. A team of threads inside
    // each worker would soon go beyond that.
    EXPECT_LE(mostThreads, threadCount + 4);

    for (int i = 0; i < threadCount; ++i) {
        ASSERT_TRUE(results[i].has_value());
        const OcrPage& alone = i % 2 ? *englishAlone : *germanAlone;
        // Equal counts are asserted first, because the loop uses one index for both lists.
        ASSERT_EQ(results[i]->lines.size(), alone.lines.size());
        for (qsizetype l = 0; l < alone.lines.size(); ++l) {
            EXPECT_EQ(results[i]->lines[l].text, alone.lines[l].text);
            EXPECT_EQ(results[i]->lines[l].box, alone.lines[l].box);
        }
    }
}

}  // namespace
