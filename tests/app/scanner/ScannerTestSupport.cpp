/*
 * Prepares the scanner library's test device and drives the scan view and the scanimage program
 * against it. The environment registered below calls saneConfigFolder() before the first test and
 * shuts the shared scanner thread down after the last. The folder is set up on the first call
 * only, so the other helpers call it again freely, and scanimage inherits the variable it sets.
 */
#include "app/scanner/ScannerTestSupport.h"

#include "app/scanner/VelScanThread.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

namespace scantest {

namespace {

// Writes the configuration before any test runs and exits the scanner library after the last.
class SaneEnvironment : public ::testing::Environment {
public:
    void SetUp() override { saneConfigFolder(); }
    void TearDown() override { VelScanThread::shared().shutdown(); }
};

// Runs during static initialisation, so the environment is known before RUN_ALL_TESTS; GoogleTest
// takes ownership and deletes it.
const auto* registered = ::testing::AddGlobalTestEnvironment(new SaneEnvironment);

}  // namespace

const QString& saneConfigFolder()
{
    static QTemporaryDir folder;
    // The lambda runs once; later calls return the same path, and the folder is removed when the
    // process ends.
    static const QString path = [] {
        QFile conf(QDir(folder.path()).filePath(QStringLiteral("dll.conf")));
        if (!conf.open(QIODevice::WriteOnly) || conf.write("test\n") < 0)
            ADD_FAILURE() << "cannot write the scanner configuration";
        conf.close();
        // Only this folder: without a trailing colon the system's folders are not read.
        qputenv("SANE_CONFIG_DIR", folder.path().toLocal8Bit());
        return folder.path();
    }();
    return path;
}

bool waitUntilReady(VelScanViewController& view)
{
    saneConfigFolder();
    view.view();
    return testsupport::spinUntil([&view] { return view.isReady(); }, std::chrono::seconds(30));
}

bool choose(QWidget* view, const char* box, const QVariant& data)
{
    auto* combo = view->findChild<QComboBox*>(QString::fromLatin1(box));
    if (!combo)
        return false;
    // findData gives -1 for data no entry has, and the selection then stays as it was.
    const int index = combo->findData(data);
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

QImage scanimage(const QStringList& arguments, const QString& format)
{
    saneConfigFolder();
    QTemporaryDir out;
    const QString file = QDir(out.path()).filePath(QStringLiteral("scan.") + format);
    QProcess process;
    process.start(QStringLiteral("scanimage"),
                  QStringList{QStringLiteral("-d"), QStringLiteral("test:0"), QStringLiteral("--format=") + format,
                              QStringLiteral("-o"), file} +
                      arguments);
    // Also false when the program could not be started, so a missing scanimage is reported here
    // too.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "scanimage did not finish: " << arguments.join(u' ').toStdString();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "scanimage failed: " << arguments.join(u' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    // Loads the pixels into memory before the temporary folder is deleted on return.
    QImage image(file);
    if (image.isNull())
        ADD_FAILURE() << "scanimage wrote no readable image";
    return image;
}

}  // namespace scantest
