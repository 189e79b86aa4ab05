#include "sync/SyncConflictRule.h"

#include "sync/SyncFieldHistory.h"
#include "sync/SyncRemoteLog_p.h"

#include "platform/foundation/VelLogger.h"

#include <array>

SyncConflictOutcome decideConflict(std::optional<std::int64_t> history, std::int64_t version,
                                   const QString& localClientId, const QString& remoteClientId)
{
    if (!history || *history < version)
        return SyncConflictOutcome::remoteIsNewer;
    if (*history > version)
        return SyncConflictOutcome::localIsNewer;
    return localClientId < remoteClientId ? SyncConflictOutcome::localWinsTie : SyncConflictOutcome::remoteWinsTie;
}

namespace {

// The first 12 characters of a client id as a number that sorts like the text: the base32
// alphabet is in ascending character order, and 12 characters of 5 bits fit 60 bits. Nothing for
// a text that is not a client id.
std::optional<std::int64_t> clientRank(const QString& clientId)
{
    // The digit of each character of "0123456789abcdefghjkmnpqrtuvwxyz", -1 for the others.
    static constexpr auto digits = [] {
        std::array<signed char, 128> table{};
        table.fill(-1);
        constexpr char alphabet[] = "0123456789abcdefghjkmnpqrtuvwxyz";
        for (int i = 0; i < 32; ++i)
            table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return table;
    }();
    if (clientId.size() < 12)
        return std::nullopt;
    std::int64_t rank = 0;
    for (qsizetype i = 0; i < 12; ++i) {
        const char16_t c = clientId.at(i).unicode();
        const int digit = c < 128 ? digits[c] : -1;
        if (digit < 0)
            return std::nullopt;
        rank = rank * 32 + digit;
    }
    return rank;
}

QString writerVersionKey(const QString& key)
{
    return key + QStringLiteral("@v");
}

QString writerKey(const QString& key)
{
    return key + QStringLiteral("@c");
}

}  // namespace

bool changeNewerAsHistory(const QString& key, SyncConflictRecord& record)
{
    const std::optional<std::int64_t> history = record.history ? record.history->version(key) : std::nullopt;
    SyncConflictOutcome outcome = decideConflict(history, record.version, record.localClientId, record.remoteClientId);
    // A tie goes to the lower id of the two clients that wrote the values, and the local value
    // need not be this machine's own: it may have come from a third machine at the same version.
    // Comparing this machine's id instead would let machines end apart once three of them wrote
    // one field under one version. The writer of a remote value is recorded beside its version;
    // without such a record for the current version the local value is this machine's.
    if (outcome == SyncConflictOutcome::localWinsTie || outcome == SyncConflictOutcome::remoteWinsTie) {
        std::optional<std::int64_t> localWriter = clientRank(record.localClientId);
        if (record.history && record.history->version(writerVersionKey(key)) == history)
            if (const std::optional<std::int64_t> writer = record.history->version(writerKey(key)))
                localWriter = writer;
        const std::optional<std::int64_t> remoteWriter = clientRank(record.remoteClientId);
        if (localWriter && remoteWriter && *localWriter != *remoteWriter)
            outcome = *localWriter < *remoteWriter ? SyncConflictOutcome::localWinsTie : SyncConflictOutcome::remoteWinsTie;
    }
    const bool log = !record.quiet;
    const QString field = log ? record.entity + QLatin1Char('.') + key : QString();

    switch (outcome) {
    case SyncConflictOutcome::localIsNewer:
        if (log)
            syncDebug(QStringLiteral("✅ Local value is newer for ") + field);
        return false;
    case SyncConflictOutcome::localWinsTie:
    case SyncConflictOutcome::remoteWinsTie:
        if (log)
            logWarn(QStringLiteral("💥 Conflict detected for %1 for #%2 at time %3"), field, record.uid, record.version);
        if (outcome == SyncConflictOutcome::localWinsTie) {
            if (log)
                syncDebug(QStringLiteral("✅ Local value wins for ") + field);
            return false;
        }
        if (log)
            syncDebug(QStringLiteral("✅ Remote value wins for ") + field);
        break;
    case SyncConflictOutcome::remoteIsNewer:
        break;
    }

    if (log)
        syncDebug(QStringLiteral("✅ Remote value is used for ") + field);
    if (record.history) {
        record.history->setVersion(key, record.version);
        if (const std::optional<std::int64_t> writer = clientRank(record.remoteClientId)) {
            record.history->setVersion(writerVersionKey(key), record.version);
            record.history->setVersion(writerKey(key), *writer);
        } else {
            record.history->remove(writerVersionKey(key));
            record.history->remove(writerKey(key));
        }
    }
    if (record.affectedKeys)
        record.affectedKeys->insert(key);
    return true;
}
