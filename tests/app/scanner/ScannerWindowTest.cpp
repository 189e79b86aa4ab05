// The scanner window on a real library: pages from the feeder become documents, a failing page
// keeps the pages before it, closing while a scan runs asks first, the two commands rebuild the
// window, and a scan with no library open is dropped with a message.

#include "app/scanner/ScannerCommands.h"
#include "app/scanner/ScannerTestSupport.h"
#include "app/scanner/ScannerWindowController.h"

#include "app/cli/QBAppStartup.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "pdf/SmartPDFDocument.h"
#include "model/library/LibraryTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "support/LogRecorder.h"
#include "ui/kit/QBAlert.h"

#include <QFont>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include <atomic>
#include <thread>

using namespace librarytest;
using namespace scantest;

namespace {

// Counts the pages the scan view hands over before they go on to the library.
class CountingCommands : public ScannerCommands {
public:
    int handedOver = 0;
    void handleScanData(const QByteArray& data) override
    {
        ++handedOver;
        ScannerCommands::handleScanData(data);
    }
};

class ScannerWindowTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        saneConfigFolder();
        QBAppStartup::installServices();
        QBAlert::setResponder([this](const QBAlert& alert) {
            alerts.append(alert.messageText);
            return answers.isEmpty() ? int(QBAlert::firstButtonReturn) : answers.takeFirst();
        });
        folder = createLibrary();
        library = open(folder);
        ASSERT_TRUE(library);
        ASSERT_TRUE(waitForImports());
    }

    void TearDown() override
    {
        commands.reset();
        // Windows that were retired go once their scans stopped.
        testsupport::spinFor(std::chrono::milliseconds(50));
        QBAlert::setResponder({});
        library.reset();
        LibraryTest::TearDown();
    }

    bool waitForImports()
    {
        QBImport* import = library ? library->import() : nullptr;
        return !import || testsupport::spinUntil([import] { return import->importQueue().operationCount() == 0; },
                                                 std::chrono::seconds(120));
    }

    // The pages handed over reach the import's queue a turn after the scan ends, so the queue can
    // be empty before they are in it: waits until the library holds `count` documents, then for
    // the queue to be empty again.
    bool waitForDocuments(qsizetype count)
    {
        return testsupport::spinUntil([this, count] { return documents().size() >= count; }, std::chrono::seconds(120))
            && waitForImports();
    }

    QList<DocumentEntity*> documents()
    {
        QList<DocumentEntity*> list;
        for (ManagedObject* object : library->moc()->qzFetch(DocumentEntity::entityName()).value_or(QList<ManagedObject*>()))
            list.append(static_cast<DocumentEntity*>(object));
        return list;
    }

    // Opens the window with the command and waits until it has opened the test device.
    VelScanViewController* openScanner(bool detailed)
    {
        if (detailed)
            commands->doImportFromScannerWithFileMode();
        else
            commands->doImportFromScanner();
        ScannerWindowController* controller = commands->scannerWindowController();
        EXPECT_NE(controller, nullptr);
        if (!controller)
            return nullptr;
        VelScanViewController* view = controller->scanViewController();
        EXPECT_TRUE(waitUntilReady(*view));
        return view;
    }

    // A small, quick feeder scan.
    static void feederSettings(VelScanViewController* view)
    {
        ASSERT_TRUE(choose(view->view(), "scanSource", QStringLiteral("Automatic Document Feeder")));
        ASSERT_TRUE(choose(view->view(), "scanMode", QVariantList{QStringLiteral("Gray"), false}));
        ASSERT_TRUE(choose(view->view(), "scanResolution", 50));
    }

    static bool waitUntilIdle(VelScanViewController* view)
    {
        return testsupport::spinUntil([view] { return !view->busy(); }, std::chrono::seconds(120));
    }

    std::unique_ptr<CountingCommands> commands = std::make_unique<CountingCommands>();
    QString folder;
    std::shared_ptr<QBBillvaneLibrary> library;
    QStringList alerts;
    QList<int> answers;
};

// The feeder's pages all look alike, and the import takes a page it already has as a duplicate:
// each page loses one more pixel of its lines.
void distinctPages(VelScanViewController* view)
{
    for (int page = 1; page < 10; ++page)
        view->setOptionsAfterPages(page, {{QStringLiteral("ppl-loss"), QString::number(page)}});
}

// The test device keeps its options from one opening to the next: every test sets all it relies on.
QList<VelScanOption> quickPicture(const char* picture = "Grid")
{
    return {{QStringLiteral("test-picture"), QString::fromLatin1(picture)},
            {QStringLiteral("ppl-loss"), QStringLiteral("0")},
            {QStringLiteral("read-return-value"), QStringLiteral("Default")},
            {QStringLiteral("read-delay"), QStringLiteral("no")}};
}

QList<VelScanOption> slowPages()
{
    return quickPicture() + QList<VelScanOption>{{QStringLiteral("read-delay"), QStringLiteral("yes")},
                                                 {QStringLiteral("read-delay-duration"), QStringLiteral("200000")}};
}

}  // namespace

TEST_F(ScannerWindowTest, TheFeederGivesOneDocumentPerPageUntilItIsEmpty)
{
    VelScanViewController* view = openScanner(true);
    ASSERT_NE(view, nullptr);
    feederSettings(view);
    view->setExtraOptions(quickPicture());
    distinctPages(view);
    // As the user does: the Scan button.
    auto* scan = view->view()->findChild<QPushButton*>(QStringLiteral("scanButton"));
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([scan] { return scan->isEnabled(); }));
    QTest::mouseClick(scan, Qt::LeftButton);
    EXPECT_TRUE(view->busy());
    EXPECT_FALSE(scan->isEnabled()) << "no second scan while one runs";
    ASSERT_TRUE(waitUntilIdle(view));
    ASSERT_TRUE(waitForImports());
    EXPECT_EQ(commands->handedOver, 10);
    EXPECT_TRUE(waitForDocuments(10));
    const QList<DocumentEntity*> docs = documents();
    ASSERT_EQ(docs.size(), 10);
    for (DocumentEntity* doc : docs) {
        EXPECT_TRUE(doc->originalFilePath().contains(QStringLiteral("image/png")) ||
                    doc->originalFilePath().contains(QStringLiteral(".png")))
            << doc->originalFilePath().toStdString();
        EXPECT_FALSE(doc->filePath().isEmpty());
    }
    // An empty feeder is the end of a batch, not a failure.
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
}

TEST_F(ScannerWindowTest, AFailingPageKeepsThePagesBeforeIt)
{
    const struct {
        const char* name;
        const char* status;
        int expected;
        bool alert;
        // Each case scans other pages, or the import would take them as duplicates.
        const char* picture;
    } cases[] = {
        {"read error after two pages", "SANE_STATUS_IO_ERROR", 2, true, "Grid"},
        {"feeder empty after two pages", "SANE_STATUS_NO_DOCS", 2, false, "Color pattern"},
    };
    int before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder log;
        alerts.clear();
        commands->handedOver = 0;
        VelScanViewController* view = openScanner(true);
        ASSERT_NE(view, nullptr);
        feederSettings(view);
        view->setExtraOptions(quickPicture(c.picture));
        distinctPages(view);
        view->setOptionsAfterPages(2, {{QStringLiteral("ppl-loss"), QStringLiteral("2")},
                                       {QStringLiteral("read-return-value"), QString::fromLatin1(c.status)}});
        view->scan();
        ASSERT_TRUE(waitUntilIdle(view));
        ASSERT_TRUE(waitForImports());
        EXPECT_EQ(commands->handedOver, c.expected);
        EXPECT_TRUE(waitForDocuments(before + c.expected));
        EXPECT_EQ(documents().size(), before + c.expected);
        before = int(documents().size());
        if (c.alert) {
            ASSERT_TRUE(testsupport::spinUntil([this] { return !alerts.isEmpty(); }));
            EXPECT_EQ(alerts, QStringList{QStringLiteral("A page could not be scanned")});
            EXPECT_TRUE(log.messages(VelLogLevel::Error).join(u'\n').contains(QString::fromLatin1(c.status)))
                << log.messages().join(u'\n').toStdString();
        } else {
            testsupport::spinFor(std::chrono::milliseconds(100));
            EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
        }
        // The next case starts with a fresh window (and a fresh feeder).
        commands->scannerWindowController()->window()->close();
        ASSERT_TRUE(testsupport::spinUntil([this] { return commands->scannerWindowController() == nullptr; }));
    }
}

TEST_F(ScannerWindowTest, ClosingWhileBusyAsksAndConfirmingCancelsWithoutImportingMore)
{
    VelScanViewController* view = openScanner(true);
    ASSERT_NE(view, nullptr);
    feederSettings(view);
    // Slow pages: each buffer of data waits a fifth of a second.
    view->setExtraOptions(slowPages());
    distinctPages(view);
    view->scan();
    ASSERT_TRUE(view->busy());
    QPointer<ScannerWindowController> controller = commands->scannerWindowController();
    // The window goes with its controller, which may be as soon as the scan stopped.
    QPointer<QWidget> window = controller->window();

    // Cancel: the window stays, and so does the scan.
    answers = {QBAlert::secondButtonReturn};
    window->close();
    ASSERT_TRUE(testsupport::spinUntil([this] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Scanner busy")});
    testsupport::spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(view->busy());
    EXPECT_EQ(commands->scannerWindowController(), controller.data());

    // Let one page through, then confirm: the window goes at once, the scan stops, nothing more
    // is imported.
    ASSERT_TRUE(testsupport::spinUntil([this] { return commands->handedOver >= 1; }, std::chrono::seconds(120)));
    answers = {QBAlert::firstButtonReturn};
    window->close();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !window || !window->isVisible(); }));
    const int handedOver = commands->handedOver;
    EXPECT_EQ(commands->scannerWindowController(), nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller.isNull(); }, std::chrono::seconds(60)))
        << "the controller stays until the scan stopped, then goes";
    ASSERT_TRUE(waitForImports());
    testsupport::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(commands->handedOver, handedOver);
    EXPECT_LT(handedOver, 10);
    EXPECT_EQ(documents().size(), handedOver);
}

TEST_F(ScannerWindowTest, SwitchingCommandsRebuildsTheWindowAndTheSameCommandKeepsIt)
{
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    VelScanViewController* plain = openScanner(false);
    ASSERT_NE(plain, nullptr);
    QPointer<ScannerWindowController> first = commands->scannerWindowController();
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("ScannerShowFileType")));
    EXPECT_FALSE(plain->view()->findChild<QWidget*>(QStringLiteral("scanDetails"))->isVisibleTo(plain->view()));

    commands->doImportFromScanner();
    EXPECT_EQ(commands->scannerWindowController(), first.data());

    commands->doImportFromScannerWithFileMode();
    ScannerWindowController* detailed = commands->scannerWindowController();
    ASSERT_NE(detailed, nullptr);
    EXPECT_NE(detailed, first.data());
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("ScannerShowFileType")));
    EXPECT_TRUE(detailed->window()->isVisible());
    EXPECT_TRUE(testsupport::spinUntil([&] { return first.isNull(); })) << "the replaced window goes";
    commands->doImportFromScannerWithFileMode();
    EXPECT_EQ(commands->scannerWindowController(), detailed);
    EXPECT_TRUE(detailed->scanViewController()->view()->findChild<QWidget*>(QStringLiteral("scanDetails"))->isVisibleTo(
        detailed->scanViewController()->view()));

    // While a scan runs the switch asks first: Cancel keeps the window and its scan.
    VelScanViewController* view = detailed->scanViewController();
    ASSERT_TRUE(waitUntilReady(*view));
    feederSettings(view);
    view->setExtraOptions(slowPages());
    view->scan();
    ASSERT_TRUE(view->busy());
    answers = {QBAlert::secondButtonReturn};
    commands->doImportFromScanner();
    ASSERT_TRUE(testsupport::spinUntil([this] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Scanner busy")});
    // The answer arrives as a sheet's does, after the call.
    testsupport::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(commands->scannerWindowController(), detailed);
    EXPECT_TRUE(view->busy());
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("ScannerShowFileType")));

    // Confirmed: the scan is cancelled and the window rebuilt in the plain mode.
    QPointer<ScannerWindowController> busyOne = detailed;
    answers = {QBAlert::firstButtonReturn};
    commands->doImportFromScanner();
    ASSERT_TRUE(testsupport::spinUntil([&] { return commands->scannerWindowController() != busyOne.data(); }));
    ASSERT_NE(commands->scannerWindowController(), nullptr);
    EXPECT_FALSE(commands->scannerWindowController()->scanViewController()->showsFileType());
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("ScannerShowFileType")));
    EXPECT_TRUE(testsupport::spinUntil([&] { return busyOne.isNull(); }, std::chrono::seconds(60)));
}

TEST_F(ScannerWindowTest, AScanWithNoLibraryIsDroppedWithAMessage)
{
    library.reset();
    closeAll();
    ASSERT_TRUE(controller.documents().isEmpty());
    VelScanViewController* view = openScanner(false);
    ASSERT_NE(view, nullptr);
    auto* scan = view->view()->findChild<QPushButton*>(QStringLiteral("scanButton"));
    ASSERT_NE(scan, nullptr);
    EXPECT_FALSE(scan->isEnabled()) << "no library, no Scan";

    // A page that arrives all the same (the library closed during the scan) is dropped.
    LogRecorder log;
    QImage page(40, 40, QImage::Format_RGB888);
    page.fill(Qt::white);
    // The pages of one batch get one message, not a sheet each.
    commands->handleScanData(velEncodePng(page));
    commands->handleScanData(velEncodePng(page));
    ASSERT_TRUE(testsupport::spinUntil([this] { return !alerts.isEmpty(); }));
    testsupport::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Open a library to import scans")});
    EXPECT_TRUE(log.messages(VelLogLevel::Warning).join(u'\n').contains(QStringLiteral("dropped")));

    library = open(folder);
    ASSERT_TRUE(library);
    ASSERT_TRUE(waitForImports());
    EXPECT_TRUE(documents().isEmpty());
    // With a library open again, Scan comes back.
    EXPECT_TRUE(testsupport::spinUntil([scan] { return scan->isEnabled(); }));
}

TEST_F(ScannerWindowTest, AScannedPageBecomesARecognisedSelectedDocument)
{
    QImage page(1240, 1754, QImage::Format_RGB888);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(60);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(100, 200), QStringLiteral("INVOICE 4711"));
        painter.drawText(QPoint(100, 320), QStringLiteral("Total EUR 119.00"));
    }
    QString selected;
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("NOTIFICATION_shouldSelectDocumentEntity"), nullptr,
                                                    [&selected](const Notification& n) {
                                                        selected = n.userInfo.value(QStringLiteral("uid")).toString();
                                                    });
    // Handed over off the main thread, the call is reported and goes on.
    LogRecorder log;
    std::thread([&] { commands->handleScanData(velEncodePng(page)); }).join();
    EXPECT_TRUE(log.messages().join(u'\n').contains(QStringLiteral("Code running outside of main thread.")));
    ASSERT_TRUE(testsupport::spinUntil([this] { return !documents().isEmpty(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitForImports());
    ASSERT_TRUE(testsupport::spinUntil([&selected] { return !selected.isEmpty(); }, std::chrono::seconds(60)));
    NotificationCenter::defaultCenter().removeObservers(this);

    const QList<DocumentEntity*> docs = documents();
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs.first()->uid(), selected);
    EXPECT_TRUE(docs.first()->content().contains(QStringLiteral("4711"))) << docs.first()->content().toStdString();
    // The original is the scanned PNG; the PDF carries the recognised text as its text layer.
    const QString original = DocumentEntityAccessors::qzAssetOriginalFileUrl(docs.first()).toLocalFile();
    EXPECT_TRUE(testsupport::readFile(original).startsWith("\x89PNG")) << original.toStdString();
    const std::shared_ptr<SmartPDFDocument> pdf =
        SmartPDFDocument::fromData(testsupport::readFile(DocumentEntityAccessors::qzAssetFileUrl(docs.first()).toLocalFile()));
    ASSERT_TRUE(pdf);
    ASSERT_GE(pdf->pageCount(), 1);
    EXPECT_TRUE(pdf->page(0)->string().value_or(QString()).contains(QStringLiteral("4711")));
}
