// The scan view against the virtual test device: every kind of frame gives the pixels scanimage
// gives with the same options.

#include "app/scanner/ScannerTestSupport.h"

#include <QColor>
#include <QVariantList>

#include <memory>

using namespace scantest;

namespace {

// The red, green and blue of every pixel, reduced to 8 bits (16-bit images keep the high byte).
QList<int> channels(const QImage& image)
{
    QList<int> values;
    // Widened before multiplying, so the count is not computed in int.
    values.reserve(qsizetype(image.width()) * image.height() * 3);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Reading through 64-bit colour makes all image formats comparable. An 8-bit 0x80
            // becomes 0x8080 and shifts back to 0x80; a 16-bit 0x12ff gives 0x12. A grey pixel
            // yields three equal values.
            const QRgba64 c = image.pixelColor(x, y).rgba64();
            values.append(c.red() >> 8);
            values.append(c.green() >> 8);
            values.append(c.blue() >> 8);
        }
    }
    return values;
}

// The options every case starts from, so that nothing a case before set lingers on the device.
QList<VelScanOption> baseOptions()
{
    // Cases append their own options to this list, so "ppl-loss" can occur twice, first "0" and
    // then "7", and the later entry has to win.
    return {{QStringLiteral("hand-scanner"), QStringLiteral("no")},
            {QStringLiteral("test-picture"), QStringLiteral("Color pattern")},
            {QStringLiteral("ppl-loss"), QStringLiteral("0")},
            {QStringLiteral("read-limit"), QStringLiteral("no")},
            {QStringLiteral("fuzzy-parameters"), QStringLiteral("no")},
            {QStringLiteral("read-delay"), QStringLiteral("no")},
            {QStringLiteral("read-return-value"), QStringLiteral("Default")}};
}

// One scan described twice, as settings for the view and as arguments for scanimage. Both halves
// must ask for the same thing, or the pixels differ for no fault of the view.
struct PixelCase {
    const char* name;
    QString mode;
    // The second half of the mode control's data: "Gray" with true stands for line art, which
    // scanimage is asked for with depth 1.
    bool lineArt;
    QList<VelScanOption> options;
    QStringList scanimageArguments;
    // scanimage's PNG writer cannot write three-pass or hand-scanner scans; those compare with
    // its PNM output.
    QString format;
    // The expected width in pixels, checked apart from the reference so that both sides cannot be
    // wrong together unnoticed.
    int width;
};

// Left and top at 0, width and height 200, in millimetres.
const QStringList wholeBed = {QStringLiteral("-l"), QStringLiteral("0"), QStringLiteral("-t"), QStringLiteral("0"),
                              QStringLiteral("-x"), QStringLiteral("200"), QStringLiteral("-y"), QStringLiteral("200")};

// Puts the settings shared by all cases first, then the case's own, then the scan area. Source,
// resolution and picture must match what the test chooses in the view.
QStringList args(std::initializer_list<const char*> list, bool geometry = true)
{
    QStringList out = {QStringLiteral("--source"), QStringLiteral("Flatbed"), QStringLiteral("--resolution"),
                       QStringLiteral("50"), QStringLiteral("--test-picture"), QStringLiteral("Color pattern")};
    for (const char* a : list)
        out.append(QString::fromLatin1(a));
    // Left out for the hand scanner, where the geometry options are inactive.
    if (geometry)
        out += wholeBed;
    return out;
}

VelScanOption option(const char* name, const char* value)
{
    return {QString::fromLatin1(name), QString::fromLatin1(value)};
}

}  // namespace

TEST(ScanPixels, EveryFrameKindMatchesScanimage)
{
    const QString color = QStringLiteral("Color");
    const QString gray = QStringLiteral("Gray");
    const QString png = QStringLiteral("png");
    const QString pnm = QStringLiteral("pnm");
    // 200 mm at 50 dpi.
    const int bed = 393;
    // Widths are truncated: 200 / 25.4 * 50 = 393.7 gives 393, seven lost pixels leave 386, and
    // the hand scanner's 110 mm give 216.5, so 216.
    const QList<PixelCase> cases = {
        {"colour", color, false, {}, args({"--mode", "Color"}), png, bed},
        {"grey", gray, false, {}, args({"--mode", "Gray"}), png, bed},
        {"line art", gray, true, {}, args({"--mode", "Gray", "--depth", "1"}), png, bed},
        {"16-bit colour", color, false, {option("depth", "16")}, args({"--mode", "Color", "--depth", "16"}), png, bed},
        {"16-bit grey, bytes swapped", gray, false, {option("depth", "16"), option("invert-endianess", "yes")},
         args({"--mode", "Gray", "--depth", "16", "--invert-endianess=yes"}), png, bed},
        {"three-pass GBR", color, false, {option("three-pass", "yes"), option("three-pass-order", "GBR")},
         args({"--mode", "Color", "--three-pass=yes", "--three-pass-order=GBR"}), pnm, bed},
        {"three-pass BRG", color, false, {option("three-pass", "yes"), option("three-pass-order", "BRG")},
         args({"--mode", "Color", "--three-pass=yes", "--three-pass-order=BRG"}), pnm, bed},
        {"lines wider than the pixels", color, false, {option("ppl-loss", "7")},
         args({"--mode", "Color", "--ppl-loss=7"}), png, bed - 7},
        {"partial reads", color, false, {option("read-limit", "yes"), option("read-limit-size", "1001")},
         args({"--mode", "Color", "--read-limit=yes", "--read-limit-size=1001"}), png, bed},
        {"parameters read after the start", gray, false, {option("fuzzy-parameters", "yes")},
         args({"--mode", "Gray", "--fuzzy-parameters=yes"}), png, bed},
        // Last: it makes the geometry inactive. 11 cm wide, height unknown in advance.
        {"hand scanner", gray, false, {option("hand-scanner", "yes")},
         args({"--mode", "Gray", "--hand-scanner=yes"}, false), pnm, 216},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDelegate delegate;
        // A new controller for each case, so what carries over is the state of the device, which
        // the base options reset.
        auto view = std::make_unique<VelScanViewController>();
        view->setShowsFileType(true);
        view->ensureConfigured();
        view->setDelegate(&delegate);
        // The controls are filled from the device, so choosing a value has to wait for it.
        ASSERT_TRUE(waitUntilReady(*view));
        ASSERT_TRUE(choose(view->view(), "scanMode", QVariantList{c.mode, c.lineArt}));
        ASSERT_TRUE(choose(view->view(), "scanResolution", 50));
        ASSERT_TRUE(choose(view->view(), "scanSource", QStringLiteral("Flatbed")));
        // The base comes first, so that the case's own values are applied over it.
        view->setExtraOptions(baseOptions() + c.options);
        view->scan();
        // The scan must count as busy as soon as it is started; otherwise the wait below would end
        // at once, before a page exists.
        EXPECT_TRUE(view->busy());
        ASSERT_TRUE(testsupport::spinUntil([&] { return !view->busy(); }, std::chrono::seconds(60)));
        ASSERT_EQ(delegate.pages.size(), 1);

        const QImage ours = QImage::fromData(delegate.pages.first(), "PNG");
        ASSERT_FALSE(ours.isNull());
        const QImage reference = scanimage(c.scanimageArguments, c.format);
        ASSERT_FALSE(reference.isNull());
        EXPECT_EQ(ours.width(), c.width);
        // Equal sizes make the flat lists below line up pixel by pixel.
        EXPECT_EQ(ours.size(), reference.size());
        // A picture of one colour would prove little.
        const QList<int> ourValues = channels(ours);
        EXPECT_GT(QSet<int>(ourValues.begin(), ourValues.end()).size(), 1);
        // Compared inside EXPECT_TRUE, so a mismatch prints this sentence instead of list
        // contents. A page of 393 by 393 pixels has 463347 values.
        EXPECT_TRUE(ourValues == channels(reference)) << "pixels differ from scanimage's";
    }
}

// Runs a detailed view first and a plain one after it on the same device, to show that the plain
// one does not inherit the settings left behind.
TEST(ScanPixels, ControlsComeFromTheDeviceAndThePlainModeScansTheWholeBedInColourNear300Dpi)
{
    RecordingDelegate delegate;
    {
        // Lives in its own block, so this controller is destroyed before the plain one is created.
        auto detailed = std::make_unique<VelScanViewController>();
        detailed->setShowsFileType(true);
        detailed->ensureConfigured();
        ASSERT_TRUE(waitUntilReady(*detailed));
        auto* modes = detailed->view()->findChild<QComboBox*>(QStringLiteral("scanMode"));
        QList<QVariant> modeData;
        for (int i = 0; i < modes->count(); ++i)
            modeData.append(modes->itemData(i));
        // The device's own modes, and line art as grey at depth 1 (the device has no line-art mode).
        EXPECT_EQ(modeData, (QList<QVariant>{QVariantList{QStringLiteral("Gray"), false}, QVariantList{QStringLiteral("Color"), false},
                                             QVariantList{QStringLiteral("Gray"), true}}));
        auto* resolutions = detailed->view()->findChild<QComboBox*>(QStringLiteral("scanResolution"));
        ASSERT_GT(resolutions->count(), 1);
        // 300 dpi is the preselected value, not just one of the entries.
        EXPECT_EQ(resolutions->currentData().toInt(), 300);
        // The device goes up to 1200 dpi; the list stops at 600.
        EXPECT_EQ(resolutions->itemData(resolutions->count() - 1).toInt(), 600);
        auto* sources = detailed->view()->findChild<QComboBox*>(QStringLiteral("scanSource"));
        EXPECT_EQ(sources->count(), 2);
        // Leave the device in the detailed mode's other settings: the plain mode sets its own.
        choose(detailed->view(), "scanMode", QVariantList{QStringLiteral("Gray"), true});
        // Kept by mistake, this would give the plain page a width of 393 pixels instead of 2362.
        choose(detailed->view(), "scanResolution", 50);
        // The plain scan must go back to the flatbed, which its check for exactly one page relies
        // on.
        choose(detailed->view(), "scanSource", QStringLiteral("Automatic Document Feeder"));
        detailed->setExtraOptions(baseOptions());
        detailed->scan();
        ASSERT_TRUE(testsupport::spinUntil([&] { return !detailed->busy(); }, std::chrono::seconds(60)));
        // Confirms that the recorder is still empty, so the single page counted later comes from
        // the plain scan.
        ASSERT_EQ(delegate.pages.size(), 0) << "no delegate was set";
    }

    auto plain = std::make_unique<VelScanViewController>();
    plain->ensureConfigured();
    plain->setDelegate(&delegate);
    ASSERT_TRUE(waitUntilReady(*plain));
    // isVisibleTo asks whether the details would show if the view did, so the answer does not
    // depend on the view being on screen.
    EXPECT_FALSE(plain->view()->findChild<QWidget*>(QStringLiteral("scanDetails"))->isVisibleTo(plain->view()));
    // Sets just the picture. Mode, resolution and source are left to the plain mode, since those
    // are what is being tested.
    plain->setExtraOptions({{QStringLiteral("test-picture"), QStringLiteral("Color pattern")}});
    plain->scan();
    // Allows twice the time: 2362 by 2362 pixels are about 36 times as many as 393 by 393.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !plain->busy(); }, std::chrono::seconds(120)));
    ASSERT_EQ(delegate.pages.size(), 1) << "one page from the flatbed";
    const QImage page = QImage::fromData(delegate.pages.first(), "PNG");
    // 200 mm at 300 dpi.
    EXPECT_EQ(page.size(), QSize(2362, 2362));
    // True if at least one pixel has differing channels, which rules out the line art mode chosen
    // before.
    EXPECT_FALSE(page.isGrayscale());
}
