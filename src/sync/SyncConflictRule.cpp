#include "sync/SyncConflictRule.h"

#include "sync/SyncFieldHistory.h"
#include "sync/SyncRemoteLog_p.h"

#include "platform/foundation/VelLogger.h"

SyncConflictOutcome decideConflict(std::optional<std::int64_t> history, std::int64_t version,
                                   const QString& localClientId, const QString& remoteClientId)
{
    if (!history || *history < version)
        return SyncConflictOutcome::remoteIsNewer;
    if (*history > version)
        return SyncConflictOutcome::localIsNewer;
    return localClientId < remoteClientId ? SyncConflictOutcome::localWinsTie : SyncConflictOutcome::remoteWinsTie;
}

bool changeNewerAsHistory(const QString& key, SyncConflictRecord& record)
{
    const std::optional<std::int64_t> history = record.history ? record.history->version(key) : std::nullopt;
    const SyncConflictOutcome outcome =
        decideConflict(history, record.version, record.localClientId, record.remoteClientId);
    const QString field = record.entity + QLatin1Char('.') + key;
    const bool log = !record.quiet;

    switch (outcome) {
    case SyncConflictOutcome::localIsNewer:
        if (log)
            syncDebug(QStringLiteral("✅ Local value is newer for ") + field);
        return false;
    case SyncConflictOutcome::localWinsTie:
    case SyncConflictOutcome::remoteWinsTie:
        if (log)
            logWarn(QStringLiteral("💥 Conflict detected for %1 for #%2 at time %3")
                        .arg(field, record.uid)
                        .arg(record.version));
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
    if (record.history)
        record.history->setVersion(key, record.version);
    if (record.affectedKeys)
        record.affectedKeys->insert(key);
    return true;
}
