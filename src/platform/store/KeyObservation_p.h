#pragma once

// The per-context registry behind ManagedObjectContext::observeKey().

#include "platform/store/ChangeNotifications.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class ManagedObject;
class ManagedObjectContext;

struct KeyObserverRegistry {
    // One observation: the object and key asked for, and every object and key its value is
    // worked out from (the key itself, what it changes with, and the objects reached through
    // relations on the way), worked out anew when one of the relations on the way changes.
    struct Watch {
        ManagedObject* object = nullptr;
        QString key;
        std::function<void()> changed;
        std::vector<std::pair<ManagedObject*, QSet<QString>>> targets;
        // Relations through which other objects are watched: a change of one re-resolves.
        std::vector<std::pair<ManagedObject*, QSet<QString>>> hops;
    };

    std::uint64_t nextToken = 1;
    std::unordered_map<std::uint64_t, Watch> watches;
    // The watches that look at each object.
    std::unordered_map<const ManagedObject*, std::vector<std::uint64_t>> byObject;
    std::uint64_t changeObserver = 0;

    std::uint64_t add(ManagedObject* object, const QString& key, std::function<void()> changed);
    void remove(std::uint64_t token);
    bool contains(std::uint64_t token) const { return watches.count(token) != 0; }
    // Tells the observers whose values one round of changes touched, each once.
    void deliver(const ObjectsDidChange& change);

private:
    void resolve(Watch& watch);
    void index(std::uint64_t token, const Watch& watch);
    void unindex(std::uint64_t token, const Watch& watch);
};
