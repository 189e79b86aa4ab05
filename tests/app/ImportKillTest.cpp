// A `vanteo import` of 300 documents stopped with SIGKILL at several points and run again to
// the end: the machine that imported and a second machine that opens the library folder
// afterwards (each a real process with private folders of its own) hold the same documents with
// the same values, each once.

#include "pdf/PdfFixtures.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

#include <gtest/gtest.h>

namespace {

constexpr int documentCount = 300;

// The private folders of one machine: the program's data, settings, caches and temporary files.
QProcessEnvironment machineEnvironment(const QString& root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const QString folder = QDir(root).filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QString::fromLatin1(name), folder);
    }
    return env;
}

struct ProgramRun {
    bool finished = false;  // ended by itself
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// How many files a folder holds, all levels down: the library folder grows with every document
// the import commits, so this tells how far a run has come whatever the machine's speed.
int filesBelow(const QString& folder)
{
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// When a run is to be stopped: after so much time, or once the library folder has gained so many files.
struct KillPoint {
    int afterMs = 0;
    int afterNewFiles = 0;
    QString library;
};

// Runs the program; with a kill point, kills it with SIGKILL once that point is reached.
ProgramRun runProgram(const QString& machineRoot, const QStringList& arguments, std::optional<KillPoint> kill = std::nullopt)
{
    QProcess process;
    process.setProcessEnvironment(machineEnvironment(machineRoot));
    process.start(QStringLiteral(VANTEO_PROGRAM), arguments);
    ProgramRun run;
    if (!process.waitForStarted(30000))
        return run;
    if (kill) {
        const int filesAtStart = kill->afterNewFiles > 0 ? filesBelow(kill->library) : 0;
        const auto reached = [&] {
            if (kill->afterNewFiles > 0)
                return filesBelow(kill->library) - filesAtStart >= kill->afterNewFiles;
            return false;
        };
        QElapsedTimer timer;
        timer.start();
        while (process.state() == QProcess::Running && !reached()
               && (kill->afterMs <= 0 || timer.elapsed() < kill->afterMs))
            process.waitForFinished(kill->afterNewFiles > 0 ? 20 : 5);
        if (process.state() == QProcess::Running) {
            process.kill();
            process.waitForFinished(30000);
            run.out = process.readAllStandardOutput();
            run.err = process.readAllStandardError();
            return run;
        }
    }
    process.waitForFinished(240000);
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// What a machine holds, as its own export writes it: uid to the document's values.
QMap<QString, Value> documentsOf(const QString& machineRoot, const QString& library, QString* problem)
{
    QMap<QString, Value> documents;
    const ProgramRun run = runProgram(machineRoot, {QStringLiteral("export"), QStringLiteral("--library"), library,
                                             QStringLiteral("--format"), QStringLiteral("json")});
    if (!run.finished || run.code != 0) {
        *problem = QStringLiteral("export failed: ") + QString::fromUtf8(run.err);
        return documents;
    }
    if (run.err.contains("was dropped"))
        *problem = QStringLiteral("the export left work behind: ") + QString::fromUtf8(run.err);
    const Result<Value> parsed = parseJson(run.out);
    if (!parsed || !parsed->value(QStringLiteral("items")).isArray()) {
        *problem = QStringLiteral("export is no JSON");
        return documents;
    }
    for (const Value& item : parsed->value(QStringLiteral("items")).arrayValue()) {
        Value::Dictionary values = item.dictionaryValue();
        // The time a document was added travels in whole seconds.
        values.insert(QStringLiteral("dateAdded"), Value(values.value(QStringLiteral("dateAdded")).stringValue().left(19)));
        const QString uid = values.value(QStringLiteral("id")).stringValue();
        if (documents.contains(uid))
            *problem = QStringLiteral("uid %1 twice").arg(uid);
        documents.insert(uid, Value(std::move(values)));
    }
    return documents;
}

}  // namespace

TEST(ImportKill, KilledImportsRunAgainLeaveBothMachinesWithEveryDocumentOnceAndItsValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in"));
    ASSERT_TRUE(QDir().mkpath(in));
    for (int i = 0; i < documentCount; ++i) {
        const QByteArray page = fixtures::pdf({fixtures::textPage(
            {QByteArray("Shop number ") + QByteArray::number(i), QByteArray("Invoice ") + QByteArray::number(1000 + i),
             QByteArray("Date: ") + QByteArray::number(i % 28 + 1).rightJustified(2, '0') + ".03.2025",
             QByteArray("Total EUR ") + QByteArray::number(10 + i) + "," + QByteArray::number(i % 100).rightJustified(2, '0')})});
        ASSERT_TRUE(writeFileAtomically(QDir(in).filePath(QStringLiteral("r%1.pdf").arg(i, 3, 10, QLatin1Char('0'))), page).ok());
    }
    const QString library = dir.filePath(QStringLiteral("Shared.billvane"));
    const QString machineA = dir.filePath(QStringLiteral("machineA"));
    const QString machineB = dir.filePath(QStringLiteral("machineB"));
    const QStringList import = {QStringLiteral("import"), QStringLiteral("--library"), library, in};

    // Stopped at several points of the import, each run taking up where the last one died: once
    // while it opens the library, then each time after a few more documents have been committed.
    const KillPoint killPoints[] = {{250, 0, library}, {0, 10, library}, {0, 40, library}, {0, 90, library}};
    for (const KillPoint& point : killPoints) {
        SCOPED_TRACE(point.afterMs ? QStringLiteral("%1 ms").arg(point.afterMs).toStdString()
                                   : QStringLiteral("%1 new files").arg(point.afterNewFiles).toStdString());
        const ProgramRun killed = runProgram(machineA, import, point);
        EXPECT_FALSE(killed.finished) << "the import ended before it was stopped: " << killed.out.toStdString();
    }
    const ProgramRun last = runProgram(machineA, import);
    ASSERT_TRUE(last.finished) << last.err.toStdString();
    EXPECT_EQ(last.code, 0) << last.out.toStdString() << last.err.toStdString();
    // Nothing the run handed to its main queue is left behind when it ends.
    EXPECT_FALSE(last.err.contains("was dropped")) << last.err.toStdString();

    QString problem;
    const QMap<QString, Value> onA = documentsOf(machineA, library, &problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    const QMap<QString, Value> onB = documentsOf(machineB, library, &problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();

    EXPECT_EQ(onA.size(), documentCount);
    QSet<QString> assets;
    for (const Value& d : onA) {
        EXPECT_FALSE(d.value(QStringLiteral("title")).stringValue().isEmpty());
        EXPECT_FALSE(d.value(QStringLiteral("date")).stringValue().isEmpty()) << d.description().toStdString();
        EXPECT_FALSE(d.value(QStringLiteral("amounts")).value(QStringLiteral("gross")).stringValue().isEmpty())
            << d.description().toStdString();
        const QString asset = d.value(QStringLiteral("assetUrl")).stringValue();
        EXPECT_FALSE(assets.contains(asset.section(QLatin1Char('/'), -1))) << "a file imported twice: " << asset.toStdString();
        assets.insert(asset.section(QLatin1Char('/'), -1));
    }
    ASSERT_EQ(onB.keys(), onA.keys());
    int differing = 0;
    for (auto it = onA.constBegin(); it != onA.constEnd(); ++it) {
        if (onB.value(it.key()) == it.value())
            continue;
        if (++differing <= 3)
            ADD_FAILURE() << "document " << it.key().toStdString() << "\non A: " << it.value().description().toStdString()
                          << "\non B: " << onB.value(it.key()).description().toStdString();
    }
    EXPECT_EQ(differing, 0);
}
