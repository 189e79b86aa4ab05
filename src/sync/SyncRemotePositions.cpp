/*
 * Keeps the read positions of the other clients as JSON in one WorkspaceEntity row of the given
 * context. write() encodes the positions and puts them into the row that holder() finds, making
 * the row when there is none; read() takes the same path back through decode(). Nothing is saved
 * here, so new positions last only once the caller saves the context, together with the changes
 * pending there.
 */
#include "sync/SyncRemotePositions.h"

#include "model/WorkspaceEntity.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"

namespace {

const QString indexKey = QStringLiteral("remoteClientIndex");

}  // namespace

WorkspaceEntity* SyncRemotePositions::holder(ManagedObjectContext& moc)
{
    const auto found = moc.qzFetch(WorkspaceEntity::entityName(),
                                   Predicate::withFormat(QStringLiteral("uid == %@"), {PropertyValue(readPositionsUid)}));
    if (!found)
        return nullptr;
    for (ManagedObject* o : *found)
        if (auto* w = dynamic_cast<WorkspaceEntity*>(o); w && !w->isDeleted())
            return w;
    return nullptr;
}

SyncReadPositions SyncRemotePositions::read(ManagedObjectContext& moc)
{
    WorkspaceEntity* w = holder(moc);
    if (!w)
        return {};
    bool ok = false;
    // decode() gives no positions when it fails, so the common return below then means that every
    // client starts at file 0; the flag only serves the warning.
    SyncReadPositions positions = decode(w->keyValueData(), &ok);
    if (!ok)
        logWarn(QStringLiteral("The stored read positions cannot be read; reading every client from its first file"));
    return positions;
}

void SyncRemotePositions::write(ManagedObjectContext& moc, const SyncReadPositions& positions)
{
    WorkspaceEntity* w = holder(moc);
    if (!w) {
        w = WorkspaceEntity::makeWithMOC(&moc);
        if (!w) {
            logError(QStringLiteral("The read positions cannot be kept in the store"));
            return;
        }
        // holder() searches by this uid; a row without it would not be found again, and the next
        // write would make another.
        w->setSilentPrimitiveValue(PropertyValue(readPositionsUid), QStringLiteral("uid"));
    }
    const QByteArray data = encode(positions);
    if (w->keyValueData() != data)
        w->setSilentPrimitiveValue(PropertyValue(data), QStringLiteral("keyValueData"));
}

QByteArray SyncRemotePositions::encode(const SyncReadPositions& positions)
{
    Value::Dictionary index;
    for (auto it = positions.constBegin(); it != positions.constEnd(); ++it)
        index.insert(it.key(), Value(static_cast<long long>(it.value())));
    Value root{Value::Dictionary{}};
    root.insert(indexKey, Value(index));
    return writeJson(root).valueOr(QByteArray("{}"));
}

SyncReadPositions SyncRemotePositions::decode(const QByteArray& data, bool* ok)
{
    SyncReadPositions positions;
    const Result<Value> parsed = parseJson(data);
    // {"remoteClientIndex": {}} is readable and holds no positions, while {} counts as unreadable.
    const bool readable = parsed && parsed->isDictionary() && (*parsed)[indexKey].isDictionary();
    if (ok)
        *ok = readable;
    if (!readable)
        return positions;
    const Value::Dictionary& index = (*parsed)[indexKey].dictionaryValue();
    // Entries are checked one by one: {"a": 3, "b": -1} gives a the position 3 and drops b, which
    // is then read from file 0, while ok stays true.
    for (auto it = index.constBegin(); it != index.constEnd(); ++it)
        if (it.value().isInteger() && it.value().integerValue() >= 0)
            positions.insert(it.key(), it.value().integerValue());
    return positions;
}
