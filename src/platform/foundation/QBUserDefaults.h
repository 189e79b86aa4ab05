#pragma once

#include "platform/foundation/Value.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
struct QBUserDefaultsObservers;

// The program's user defaults: application-wide preferences under text keys, shared by the
// window, the command line and the library code below them.
//
// A store made with a path keeps its values in that property-list file (by default
// "$XDG_CONFIG_HOME/<application>/defaults.plist"); one made without keeps them in memory.
// Registered defaults answer for keys without a stored value and are never written.
//
// Values set are kept in memory and written by synchronize(), which also runs by itself in the
// event-loop turn after a change and when the store goes. Writing merges: under the file lock
// ("defaults.plist.lock") the file is read again and only the keys this store changed are replaced
// or removed, so programs running at the same time keep each other's changes; the file is
// replaced atomically. Another program's writes are picked up while the event loop runs: the
// store watches the file's folder (an atomic replacement drops a watch on the file itself) and
// reads the file again, under the lock, when it changed. A file that cannot be read is moved aside
// (".unreadable") when the store is made, so nothing of it is lost and the store starts empty.
//
// Safe to use from any thread. Observers are told on the main thread: at once when the value
// changed there, in the next turn when another thread changed it.
class QBUserDefaults {
public:
    // A store in memory.
    QBUserDefaults();
    // A store in the property-list file at the path.
    explicit QBUserDefaults(QString path);
    virtual ~QBUserDefaults();

    QBUserDefaults(const QBUserDefaults&) = delete;
    QBUserDefaults& operator=(const QBUserDefaults&) = delete;

    // The file of the program's store in the user's configuration folder.
    static QString defaultPath();
    // The store's file; empty for a store in memory.
    QString path() const { return m_path; }

    // The stored value of the key, else its registered default; null when it has neither.
    virtual Value objectForKey(const QString& key) const;
    // A null value removes the stored value (the registered default answers again).
    virtual void setObject(const Value& value, const QString& key);
    // Every key's value: the stored ones over the registered defaults.
    Value::Dictionary dictionaryRepresentation() const;
    // Writes the changes to the file (merging, see above); true when nothing was left unwritten.
    virtual bool synchronize();

    // Missing means NO, 0 or an empty text.
    bool boolForKey(const QString& key) const { return objectForKey(key).boolValue(false); }
    void setBool(bool value, const QString& key) { setObject(Value(value), key); }
    std::int64_t integerForKey(const QString& key) const { return objectForKey(key).integerValue(0); }
    void setInteger(std::int64_t value, const QString& key) { setObject(Value(value), key); }
    QString stringForKey(const QString& key) const { return objectForKey(key).stringValue(); }

    // Defaults for keys without a stored value; a later registration of a key replaces the
    // earlier default.
    void registerDefaults(const Value::Dictionary& defaults);
    // The keys the program registers when it starts, with their defaults.
    static Value::Dictionary applicationDefaults();
    // Registers the application's defaults, and "Beta" YES when the short version text holds a "b".
    void registerApplicationDefaults(const QString& shortVersion = QString());

    // One observation of a key (observeKey()). Move-only; destroying it or reset() stops it.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        ~Observation();
        void reset();
        bool isActive() const;

    private:
        friend class QBUserDefaults;
        Observation(std::weak_ptr<QBUserDefaultsObservers> observers, std::uint64_t token);
        std::weak_ptr<QBUserDefaultsObservers> m_observers;
        std::uint64_t m_token = 0;
    };
    // Tells `changed` when the key's value (stored or registered) changes: set here, by another
    // store on the same file, or by another program.
    [[nodiscard]] Observation observeKey(const QString& key, std::function<void()> changed);

    // Reads the file again when it changed since this store last read or wrote it, and tells the
    // observers of the keys whose values changed; what the folder watch runs. True when it read.
    bool reload();

    // The store in use: one in memory with the application's defaults registered, until the
    // program installs its persistent one.
    static std::shared_ptr<QBUserDefaults> standard();
    // nullptr puts a new store in memory back.
    static void setStandard(std::shared_ptr<QBUserDefaults> defaults);

private:
    struct FileState {
        bool exists = false;
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileState&) const = default;
    };
    FileState fileState() const;
    Value::Dictionary readFile() const;
    // The keys whose effective values differ between the two states.
    QSet<QString> differences(const Value::Dictionary& valuesBefore, const Value::Dictionary& registeredBefore) const;
    void tell(const QSet<QString>& keys);
    void scheduleSynchronize();
    void watch();

    const QString m_path;
    mutable std::mutex m_mutex;
    // Serialises synchronize() and reload() of this store (the file lock does so between stores).
    std::mutex m_fileMutex;
    Value::Dictionary m_values;
    Value::Dictionary m_registered;
    // Keys set or removed since the last write.
    QSet<QString> m_changed;
    FileState m_seen;
    bool m_synchronizeScheduled = false;
    std::shared_ptr<QBUserDefaultsObservers> m_observers;
    // Lives on the main thread: receives the folder watch's signals and the posted work.
    std::unique_ptr<QObject> m_agent;
};
