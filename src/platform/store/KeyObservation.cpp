/*
 * Turns rounds of object changes in a context into calls to the observers of single keys.
 * observeKey() has the registry add a watch, which is resolved into the objects and keys its value
 * depends on and then entered in an index from object to watch tokens. When the context reports a
 * round, deliver() finds the touched tokens through the index, resolves again those that pass
 * through relations, and then runs the callbacks. The index has to mirror the targets of the
 * watches, so a watch leaves the index before its targets are replaced and is entered again
 * afterwards.
 */
#include "platform/store/KeyObservation.h"

#include "platform/store/EntityDescription.h"
#include "platform/store/KeyObservation_p.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectContext_p.h"

#include <QStringList>

#include <algorithm>

namespace {

// Deep enough for every chain of dependencies a model declares; guards against cycles through
// relations (an item's owner's items' owner ...).
constexpr int maxDepth = 8;

using Targets = std::vector<std::pair<ManagedObject*, QSet<QString>>>;

// A miss adds an empty set. The reference points into the vector, so a later call that adds
// another object may leave it dangling.
QSet<QString>& keysOf(Targets& targets, ManagedObject* object)
{
    for (auto& [o, keys] : targets)
        if (o == object)
            return keys;
    targets.emplace_back(object, QSet<QString>());
    return targets.back().second;
}

// Adds what the value at the key path of the object is worked out from.
void resolvePath(ManagedObject* object, const QString& keyPath, Targets& targets, Targets& hops, int depth)
{
    // Depths 0 to 8 are resolved, so at most eight steps are followed from the watched object. The
    // null check also ends a path at a to-one relation without a target.
    if (!object || depth > maxDepth || keyPath.isEmpty())
        return;
    const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
    const QString first = dot < 0 ? keyPath : keyPath.left(dot);

    // The key and, transitively, the keys of this object it changes with.
    QSet<QString>& keys = keysOf(targets, object);
    // Worked off as a queue; a key already in the set is skipped, which ends loops such as a
    // depending on b and b on a. Dotted dependencies wait in `through`, because resolving them can
    // grow `targets` while `keys` still points into it.
    QStringList pending{first};
    QStringList through;
    while (!pending.isEmpty()) {
        const QString key = pending.takeFirst();
        if (keys.contains(key))
            continue;
        keys.insert(key);
        for (const QString& dependency : object->keyPathsForValuesAffectingValueForKey(key)) {
            if (dependency.contains(QLatin1Char('.')))
                through.append(dependency);
            else
                pending.append(dependency);
        }
    }

    // Runs even if the first key was in the set already, so "sender.title" and "sender.date" each
    // add their own last key to the sender.
    if (dot >= 0) {
        const QString rest = keyPath.mid(dot + 1);
        const PropertyDescription* p = object->entity() ? object->entity()->propertyNamed(first) : nullptr;
        const RelationshipDescription* r = p ? p->asRelationship() : nullptr;
        if (r) {
            // The relation's key is in `targets` too, where a change of it marks the watch; an
            // entry in `hops` is what makes deliver() resolve the watch again.
            keysOf(hops, object).insert(first);
            const QList<ManagedObject*> next =
                r->isToMany() ? object->objectsForKey(first) : QList<ManagedObject*>{object->objectForKey(first)};
            for (ManagedObject* o : next)
                resolvePath(o, rest, targets, hops, depth + 1);
        }
    }
    for (const QString& path : through)
        resolvePath(object, path, targets, hops, depth + 1);
}

bool touches(const QSet<QString>& watched, const QHash<QString, PropertyValue>& changed)
{
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
        if (watched.contains(it.key()))
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The registry

std::uint64_t KeyObserverRegistry::add(ManagedObject* object, const QString& key, std::function<void()> changed)
{
    const std::uint64_t token = nextToken++;
    Watch& watch = watches[token];
    watch.object = object;
    watch.key = key;
    watch.changed = std::move(changed);
    // index() reads the targets that resolve() fills, so the order is fixed. Tokens count up from
    // 1, which leaves 0 to mean no observation.
    resolve(watch);
    index(token, watch);
    return token;
}

void KeyObserverRegistry::remove(std::uint64_t token)
{
    auto it = watches.find(token);
    if (it == watches.end())
        return;
    // Must precede the erase: the index entries to drop are found through the watch's targets.
    unindex(token, it->second);
    watches.erase(it);
}

void KeyObserverRegistry::resolve(Watch& watch)
{
    watch.targets.clear();
    watch.hops.clear();
    resolvePath(watch.object, watch.key, watch.targets, watch.hops, 0);
}

void KeyObserverRegistry::index(std::uint64_t token, const Watch& watch)
{
    for (const auto& [object, keys] : watch.targets) {
        std::vector<std::uint64_t>& tokens = byObject[object];
        if (std::find(tokens.begin(), tokens.end(), token) == tokens.end())
            tokens.push_back(token);
    }
}

void KeyObserverRegistry::unindex(std::uint64_t token, const Watch& watch)
{
    for (const auto& [object, keys] : watch.targets) {
        auto it = byObject.find(object);
        if (it == byObject.end())
            continue;
        it->second.erase(std::remove(it->second.begin(), it->second.end(), token), it->second.end());
        if (it->second.empty())
            byObject.erase(it);
    }
}

void KeyObserverRegistry::deliver(const ObjectsDidChange& change)
{
    if (watches.empty())
        return;
    std::vector<std::uint64_t> hit;
    // `hit` keeps the order in which watches were found; `seen` keeps a token from entering twice
    // when two objects of one watch change in the same round.
    QSet<std::uint64_t> seen;
    auto mark = [&](std::uint64_t token) {
        if (!seen.contains(token)) {
            seen.insert(token);
            hit.push_back(token);
        }
    };
    // Inserted (an undone deletion), deleted and refreshed objects may differ in every key.
    for (const QList<ManagedObject*>* whole : {&change.inserted, &change.deleted, &change.refreshed})
        for (ManagedObject* object : *whole)
            if (auto it = byObject.find(object); it != byObject.end())
                for (std::uint64_t token : it->second)
                    mark(token);
    for (ManagedObject* object : change.updated) {
        auto it = byObject.find(object);
        if (it == byObject.end())
            continue;
        // Updated objects are matched by key, so a watch on "title" alone is not marked when just
        // "date" changed.
        const QHash<QString, PropertyValue> changed = object->changedValuesForCurrentEvent();
        for (std::uint64_t token : it->second) {
            const Watch& watch = watches.at(token);
            for (const auto& [o, keys] : watch.targets)
                if (o == object && touches(keys, changed)) {
                    mark(token);
                    break;
                }
        }
    }
    // A relation on the way that changed leads to other objects now.
    for (std::uint64_t token : hit) {
        auto it = watches.find(token);
        if (it == watches.end() || it->second.hops.empty())
            continue;
        // unindex() needs the old targets, which resolve() clears; swapped, the token would stay
        // listed under objects no longer watched. This loop ends before the first callback, so
        // callbacks find the index up to date.
        unindex(token, it->second);
        resolve(it->second);
        index(token, it->second);
    }
    // An observer may stop or start observations while told; one stopped meanwhile hears nothing.
    for (std::uint64_t token : hit) {
        auto it = watches.find(token);
        if (it == watches.end())
            continue;
        // Copied because the callback may drop its own handle, which erases the watch and would
        // destroy the function while it runs.
        const std::function<void()> changed = it->second.changed;
        changed();
    }
}

// ---------------------------------------------------------------------------------------------
// The handle

KeyObservation::KeyObservation(std::weak_ptr<KeyObserverRegistry> registry, std::uint64_t token)
    : m_registry(std::move(registry)), m_token(token)
{
}

// The source is left with token 0 and no registry, so its destructor does not stop the observation
// that moved.
KeyObservation::KeyObservation(KeyObservation&& other) noexcept
    : m_registry(std::move(other.m_registry)), m_token(std::exchange(other.m_token, 0))
{
    other.m_registry.reset();
}

KeyObservation& KeyObservation::operator=(KeyObservation&& other) noexcept
{
    // The observation held so far is stopped first. Without the self check, assigning a handle to
    // itself would end its own observation.
    if (this != &other) {
        reset();
        m_registry = std::move(other.m_registry);
        other.m_registry.reset();
        m_token = std::exchange(other.m_token, 0);
    }
    return *this;
}

KeyObservation::~KeyObservation() { reset(); }

void KeyObservation::reset()
{
    // lock() gives null for a default handle and once the registry is gone. Both fields are
    // cleared, so a second reset() does nothing.
    if (auto registry = m_registry.lock())
        registry->remove(m_token);
    m_registry.reset();
    m_token = 0;
}

bool KeyObservation::isActive() const
{
    auto registry = m_registry.lock();
    return registry && registry->contains(m_token);
}

// ---------------------------------------------------------------------------------------------
// The context's side

KeyObservation ManagedObjectContext::observeKey(ManagedObject* object, const QString& key, std::function<void()> changed)
{
    // A null object, one of another context, an empty key or an empty callback gives an inactive
    // handle instead of an error.
    if (!object || object->managedObjectContext() != this || key.isEmpty() || !changed)
        return {};
    // The registry and its one subscription to the context's changes are made with the first
    // observation. The lambda holds the registry weakly, so the subscription does not keep it
    // alive.
    if (!d->keyObservers) {
        d->keyObservers = std::make_shared<KeyObserverRegistry>();
        std::weak_ptr<KeyObserverRegistry> weak = d->keyObservers;
        d->keyObservers->changeObserver = addObjectsDidChangeObserver([weak](const ObjectsDidChange& change) {
            if (auto registry = weak.lock())
                registry->deliver(change);
        });
    }
    const std::uint64_t token = d->keyObservers->add(object, key, std::move(changed));
    return KeyObservation(d->keyObservers, token);
}
