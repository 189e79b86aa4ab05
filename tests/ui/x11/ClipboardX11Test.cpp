// The pasteboard exchange through the real X clipboard: what we copy is read back by another
// program (xclip) in each of our forms, and a file list another program puts there becomes an
// import of that file. xclip runs asynchronously while the event loop serves the selection.

#include "import/pipeline/ImportFixture.h"

#include "export/QBExportServices.h"
#include "import/QBPasteboardHelper.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace importtest;

namespace {

// An xclip run; the event loop keeps turning while it waits, so our clipboard can answer it.
struct Xclip {
    QByteArray out;
    bool finished = false;
};

Xclip readClipboard(const QString& type)
{
    QProcess process;
    process.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                            QStringLiteral("clipboard"), QStringLiteral("-t"), type});
    Xclip run;
    if (!process.waitForStarted(10000))
        return run;
    run.finished = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000);
    if (!run.finished)
        process.kill();
    process.waitForFinished(5000);
    run.out = process.readAllStandardOutput();
    return run;
}

bool x11Available()
{
    return QGuiApplication::platformName() == QLatin1String("xcb")
        && !QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty();
}

}  // namespace

class ClipboardX11Test : public ImportTest {
protected:
    void SetUp() override
    {
        if (!x11Available())
            GTEST_SKIP() << "needs an X display and xclip (the test command runs these under xvfb-run)";
        ImportTest::SetUp();
        installExportServices();
    }
    void TearDown() override
    {
        if (!x11Available())
            return;
        QGuiApplication::clipboard()->clear();
        ImportTest::TearDown();
    }
};

TEST_F(ClipboardX11Test, AnotherProgramReadsEveryFormWeCopied)
{
    const QByteArray pdf = textPdf(QStringLiteral("Müller Bürobedarf GmbH"), QStringLiteral("14.03.2024"),
                                   QStringLiteral("123,45 €"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("in/a.pdf")), pdf));
    ASSERT_EQ(importPaths({path(QStringLiteral("in/a.pdf"))}).imported, 1);
    const QList<DocumentEntity*> selection = documents();
    ASSERT_EQ(selection.size(), 1);

    auto* mime = new QBPasteboardMimeData;
    QBPasteboardHelper::fillPasteboard(*mime, selection);
    QMap<QString, QByteArray> expected;
    for (const QString& type : {QBPasteboardHelper::flavour1Type, QBPasteboardHelper::flavour2Type,
                                QBPasteboardHelper::flavour3Type, QBPasteboardHelper::internalType,
                                QBPasteboardHelper::textType}) {
        SCOPED_TRACE(type.toStdString());
        ASSERT_TRUE(mime->hasFormat(type));
        expected.insert(type, mime->data(type));
        ASSERT_FALSE(expected.value(type).isEmpty());
    }
    QGuiApplication::clipboard()->setMimeData(mime);  // the clipboard owns it now

    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const Xclip read = readClipboard(it.key());
        ASSERT_TRUE(read.finished);
        EXPECT_EQ(read.out, it.value());
    }

    // The file list is made when a program asks for it: files with the promised names and the
    // PDFs' bytes.
    const Xclip uris = readClipboard(QBPasteboardHelper::uriListType);
    ASSERT_TRUE(uris.finished);
    const QStringList files = QBPasteboardHelper::filePaths(uris.out);
    ASSERT_EQ(files.size(), 1) << uris.out.toStdString();
    EXPECT_TRUE(files.first().endsWith(QStringLiteral(".pdf"))) << files.first().toStdString();
    EXPECT_EQ(readFile(files.first()), assetBytes(selection.first()->filePath()));
}

TEST_F(ClipboardX11Test, AFileListAnotherProgramCopiedIsImported)
{
    const QByteArray pdf = textPdf(QStringLiteral("Schreibwaren Huber"), QStringLiteral("02.04.2024"),
                                   QStringLiteral("50,00 €"));
    const QString file = path(QStringLiteral("out/Rechnung Huber.pdf"));
    ASSERT_TRUE(writeFile(file, pdf));

    // xclip stays in the foreground (-quiet) and serves the clipboard until it is stopped.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-i"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-t"),
                                          QBPasteboardHelper::uriListType});
    ASSERT_TRUE(xclip.waitForStarted(10000));
    xclip.write(QUrl::fromLocalFile(file).toEncoded() + "\r\n");
    xclip.closeWriteChannel();
    const auto offered = [] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasFormat(QBPasteboardHelper::uriListType);
    };
    EXPECT_TRUE(QTest::qWaitFor(offered, 30000));

    const QBMimePasteboard pasteboard(QGuiApplication::clipboard()->mimeData(), QBPasteboard::Kind::General);
    EXPECT_FALSE(pasteboard.writtenByThisProcess());
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(pasteboard, library.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return documents().size() == 1; }, 60000));
    waitForQueue();
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(assetBytes(documents().first()->filePath()), pdf);

    xclip.kill();
    xclip.waitForFinished(5000);
}
