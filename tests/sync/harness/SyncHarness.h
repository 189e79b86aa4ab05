#pragma once

// One seeded run of simulated machines on one library (see SyncHarnessMain.cpp), and the
// replicator that joins replica folders the way a cloud service does: late, out of order,
// truncated first, twice.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <random>

namespace syncharness {

struct HarnessOptions {
    int machines = 3;
    std::uint64_t seed = 1;
    int steps = 40;         // random steps per run before syncing until quiet
    bool replicas = true;   // replica folders joined by the replicator; else one shared folder
    bool verbose = false;
    QString baseFolder;     // where the runs make their folders
};

struct RunOutcome {
    bool converged = false;
    QString detail;  // why not, or a summary
};

RunOutcome runOnce(const HarnessOptions& options, int run);

// Carries the transaction files that each replica's machine wrote into its own client folder to
// every other replica.
class Replicator {
public:
    Replicator(QStringList replicaFolders, std::mt19937_64& random);

    // A client id of the machine that writes into the replica (a machine that lost its store
    // writes under a new one; the files of the old one still travel).
    void setClientId(int replica, const QString& clientId)
    {
        if (!m_clientIds[replica].contains(clientId))
            m_clientIds[replica].append(clientId);
    }

    // Looks for new files and delivers some of those that are due, in random order.
    void step(int now);
    // Delivers everything still on its way (complete files only).
    void flush();
    bool idle() const { return m_pending.isEmpty(); }
    qsizetype delivered() const { return m_delivered; }

private:
    struct Delivery {
        int target = 0;
        QString relative;  // below the library folder
        QByteArray bytes;
        int due = 0;
        bool complete = true;
    };

    void scan(int now);
    void deliver(const Delivery& delivery);

    QStringList m_folders;
    QHash<int, QStringList> m_clientIds;
    std::mt19937_64& m_random;
    QSet<QString> m_seen;              // replica + relative path of files already scheduled
    QSet<QString> m_completeDelivered;  // target + relative path
    QList<Delivery> m_pending;
    qsizetype m_delivered = 0;
};

}  // namespace syncharness
