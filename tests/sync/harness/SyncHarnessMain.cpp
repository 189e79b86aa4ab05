// sync_harness: simulated machines on one library, seeded random edits, sync until quiet, then
// every store must be equal, free of duplicate uids, and hold every edit that no other edit could
// have overruled.
//
//   sync_harness --machines N --runs R --seed S [--mode replica|shared] [--steps K] [--verbose]
//
// Machines run in this process, one after the other, each under its own private folder root
// (see SyncMachine.h). In replica mode every machine has its own copy of the library folder and
// a replicator carries each machine's transaction files to the others late, out of order,
// sometimes truncated first and sometimes twice; in shared mode all machines open one folder.
// Each run prints nothing unless it fails (or --verbose); the last line is "converged: X/R", and
// the exit status is 0 only when every run converged.

#include "sync/harness/SyncHarness.h"

#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/VelLog.h"
#include "sync/SyncServices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool parse(int argc, char** argv, syncharness::HarnessOptions& options, int& runs)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&](long& out) {
            if (i + 1 >= argc)
                return false;
            char* end = nullptr;
            out = std::strtol(argv[++i], &end, 10);
            return end && *end == '\0';
        };
        long value = 0;
        if (arg == "--machines" && next(value) && value >= 1 && value <= 16)
            options.machines = static_cast<int>(value);
        else if (arg == "--runs" && next(value) && value >= 1)
            runs = static_cast<int>(value);
        else if (arg == "--seed" && next(value) && value >= 0)
            options.seed = static_cast<std::uint64_t>(value);
        else if (arg == "--steps" && next(value) && value >= 1)
            options.steps = static_cast<int>(value);
        else if (arg == "--mode" && i + 1 < argc && std::strcmp(argv[i + 1], "replica") == 0) {
            options.replicas = true;
            ++i;
        } else if (arg == "--mode" && i + 1 < argc && std::strcmp(argv[i + 1], "shared") == 0) {
            options.replicas = false;
            ++i;
        } else if (arg == "--verbose")
            options.verbose = true;
        else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vanteo-sync-harness"));

    syncharness::HarnessOptions options;
    int runs = 20;
    if (!parse(argc, argv, options, runs)) {
        std::fprintf(stderr,
                     "usage: sync_harness --machines N --runs R --seed S [--mode replica|shared] [--steps K] [--verbose]\n");
        return 2;
    }

    QTemporaryDir base;
    if (!base.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    options.baseFolder = base.path();
    // Logs and the rest of the private folders of the program itself.
    setPrivateFolderRoot(base.filePath(QStringLiteral("program")));
    if (!options.verbose)
        VelLog::sharedObject()->setMinimumLevel(VelLogLevel::Error);

    // Syncs run when the harness asks for them, never on a timer or a folder event, so a seed
    // always plays the same run.
    auto defaults = std::make_shared<QBUserDefaults>();
    defaults->setBool(true, QStringLiteral("SyncIgnoreFileChanges"));
    defaults->setBool(true, QStringLiteral("SyncIgnoreTimeInterval"));
    defaults->setBool(true, QStringLiteral("SyncIgnoreWindowActive"));
    QBUserDefaults::setStandard(defaults);
    installSyncEngine();

    QElapsedTimer timer;
    timer.start();
    int converged = 0;
    for (int run = 0; run < runs; ++run) {
        const syncharness::RunOutcome outcome = syncharness::runOnce(options, run);
        if (outcome.converged)
            ++converged;
        if (!outcome.converged || options.verbose)
            std::printf("run %d (seed %llu): %s%s%s\n", run, static_cast<unsigned long long>(options.seed),
                        outcome.converged ? "converged" : "FAILED", outcome.detail.isEmpty() ? "" : ": ",
                        outcome.detail.toStdString().c_str());
        std::fflush(stdout);
    }
    std::printf("time: %.2f s\n", static_cast<double>(timer.elapsed()) / 1000.0);
    std::printf("converged: %d/%d\n", converged, runs);
    std::fflush(stdout);
    return converged == runs ? 0 : 1;
}
