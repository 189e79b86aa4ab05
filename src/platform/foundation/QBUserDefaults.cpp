/*
 * Keeps settings in two layers, stored values over registered defaults, and shares the stored ones
 * with other programs through a property list file. A write changes memory at once, marks its key
 * as changed and posts one synchronize() to the main thread, which merges the changed keys into
 * the file's current content. A file watcher calls reload() for writes from outside. These paths
 * compare effective values before and after, and tell() calls the observers of keys that differ.
 * Where both locks are needed, m_fileMutex is taken before m_mutex; observers run with neither
 * held.
 */
#include "platform/foundation/QBUserDefaults.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/VelLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

// The observers live apart from the store and are shared by pointer, so an Observation or a posted
// call that outlives the store finds nothing instead of a dangling object.
struct QBUserDefaultsObservers {
    std::mutex mutex;
    // Starts at 1 because 0 is the token of an emptied Observation and must not match an entry.
    std::uint64_t nextToken = 1;
    struct Entry {
        QString key;
        std::function<void()> changed;
    };
    std::unordered_map<std::uint64_t, Entry> entries;

    // Hands out copies of the callbacks so that they run without the lock and may add or remove
    // observers. The map has no order, so sorting by token tells observers in the order they were
    // added.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> forKeys(const QSet<QString>& keys)
    {
        std::lock_guard lock(mutex);
        std::vector<std::pair<std::uint64_t, std::function<void()>>> out;
        for (const auto& [token, entry] : entries)
            if (keys.contains(entry.key))
                out.emplace_back(token, entry.changed);
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return out;
    }
    bool contains(std::uint64_t token)
    {
        std::lock_guard lock(mutex);
        return entries.count(token) != 0;
    }
};

namespace {

std::mutex standardMutex;

std::shared_ptr<QBUserDefaults> inMemoryWithApplicationDefaults()
{
    auto defaults = std::make_shared<QBUserDefaults>();
    defaults->registerApplicationDefaults();
    return defaults;
}

std::shared_ptr<QBUserDefaults>& installed()
{
    static std::shared_ptr<QBUserDefaults> defaults = inMemoryWithApplicationDefaults();
    return defaults;
}

bool onMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// How long a store waits for another to finish writing; a lock older than the stale time was
// left by a program that died and is taken over.
constexpr int lockWaitMs = 10000;
constexpr int lockStaleMs = 30000;

}  // namespace

// With an empty path nothing is read or written. watch() still makes the agent, which carries
// notices from other threads to the main thread.
QBUserDefaults::QBUserDefaults() : m_observers(std::make_shared<QBUserDefaultsObservers>())
{
    watch();
}

QBUserDefaults::QBUserDefaults(QString path)
    : m_path(std::move(path)), m_observers(std::make_shared<QBUserDefaultsObservers>())
{
    if (QFileInfo::exists(m_path)) {
        const Result<Value> read = readPlistFile(m_path);
        if (read && read->isDictionary()) {
            m_values = read->dictionaryValue();
        } else {
            // Kept for the user to look at; the next write starts a new file.
            const QString aside = qbUnusedFileName(m_path + QStringLiteral(".unreadable"));
            logWarn(QStringLiteral("User defaults unreadable, moved aside to %1"), aside);
            if (!QFile::rename(m_path, aside))
                logError(QStringLiteral("Cannot move the unreadable user defaults aside"));
        }
    }
    // The state reload() compares with. After a move aside it stands for a missing file, so a file
    // that appears later counts as new.
    m_seen = fileState();
    watch();
}

// Deleting the agent first drops the watcher and any posted synchronize(), which holds a bare
// pointer to this store; the direct call then writes what was still waiting.
QBUserDefaults::~QBUserDefaults()
{
    m_agent.reset();
    synchronize();
}

QString QBUserDefaults::defaultPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        folder = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(folder).filePath(QCoreApplication::applicationName().toLower() + QStringLiteral("/defaults.plist"));
}

void QBUserDefaults::watch()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no agent: changes then reach the file only when
    // synchronize() is called or the store is destroyed.
    if (!app)
        return;
    m_agent = std::make_unique<QObject>();
    if (QThread::currentThread() != app->thread()) {
        // Posted work must reach the main thread; the watch needs the thread that runs the loop.
        m_agent->moveToThread(app->thread());
        if (!m_path.isEmpty())
            logWarn(QStringLiteral("User defaults made off the main thread do not pick up other programs' writes"));
        return;
    }
    if (m_path.isEmpty())
        return;
    const QString folder = QFileInfo(m_path).absolutePath();
    if (qbMakeDirs(folder).isEmpty()) {
        logError(QStringLiteral("Cannot make the folder of the user defaults"));
        return;
    }
    auto* watcher = new QFileSystemWatcher(m_agent.get());
    // The folder is watched as well as the file, because the file may not exist yet and can be
    // replaced.
    watcher->addPath(folder);
    if (QFileInfo::exists(m_path))
        watcher->addPath(m_path);
    // This store's own writes end up here as well; reload() recognizes them by m_seen and does
    // nothing.
    const auto changed = [this, watcher] {
        reload();
        // An atomic replacement drops the watch on the old file; watch the new one.
        if (QFileInfo::exists(m_path) && !watcher->files().contains(m_path))
            watcher->addPath(m_path);
    };
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, m_agent.get(), changed);
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, m_agent.get(), changed);
}

QBUserDefaults::FileState QBUserDefaults::fileState() const
{
    struct stat st {};
    if (m_path.isEmpty() || ::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return {};
    // The inode helps to tell a replaced file from the old one when size and time agree.
    return FileState{true, static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<std::uint64_t>(st.st_ino)};
}

Value::Dictionary QBUserDefaults::readFile() const
{
    if (!QFileInfo::exists(m_path))
        return {};
    const Result<Value> read = readPlistFile(m_path);
    if (!read || !read->isDictionary())
        return {};
    return read->dictionaryValue();
}

Value QBUserDefaults::objectForKey(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    if (const auto stored = m_values.constFind(key); stored != m_values.constEnd())
        return *stored;
    return m_registered.value(key);
}

Value::Dictionary QBUserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(m_mutex);
    Value::Dictionary all = m_registered;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

// A null value removes the stored one, so the registered default shows through again. With 3
// registered for "recoPages" and nothing stored, setting 3 stores it but tells nobody, as the
// effective value stays 3.
void QBUserDefaults::setObject(const Value& value, const QString& key)
{
    bool differs = false;
    {
        std::lock_guard lock(m_mutex);
        const auto stored = m_values.constFind(key);
        const Value before = stored != m_values.constEnd() ? *stored : m_registered.value(key);
        if (value.isNull())
            m_values.remove(key);
        else
            m_values.insert(key, value);
        // Marked for a removal too: a key in m_changed without a value in m_values is what makes
        // synchronize() delete it from the file.
        m_changed.insert(key);
        const auto now = m_values.constFind(key);
        differs = !((now != m_values.constEnd() ? *now : m_registered.value(key)) == before);
    }
    scheduleSynchronize();
    if (differs)
        tell({key});
}

// Registered values are not marked as changed, so this call causes no write. Registering a key
// again replaces its default; observers hear of it only if no stored value hides the change.
void QBUserDefaults::registerDefaults(const Value::Dictionary& defaults)
{
    QSet<QString> keys;
    {
        std::lock_guard lock(m_mutex);
        const Value::Dictionary before = m_registered;
        for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
            m_registered.insert(it.key(), it.value());
        keys = differences(m_values, before);
    }
    tell(keys);
}

// Callers hold m_mutex, as this reads the current m_values and m_registered. Effective values are
// compared: removing a stored 3 over a registered 3 is no difference, removing a stored 5 is one.
QSet<QString> QBUserDefaults::differences(const Value::Dictionary& valuesBefore,
                                          const Value::Dictionary& registeredBefore) const
{
    const auto effective = [](const Value::Dictionary& values, const Value::Dictionary& registered, const QString& key) {
        const auto stored = values.constFind(key);
        return stored != values.constEnd() ? *stored : registered.value(key);
    };
    // Keys come from all four dictionaries, because a removed key is found only in the old ones
    // and an added key only in the new ones.
    QSet<QString> keys;
    for (const Value::Dictionary* d : {&valuesBefore, &registeredBefore, &m_values, &m_registered})
        for (auto it = d->constBegin(); it != d->constEnd(); ++it)
            keys.insert(it.key());
    QSet<QString> out;
    for (const QString& key : std::as_const(keys))
        if (!(effective(valuesBefore, registeredBefore, key) == effective(m_values, m_registered, key)))
            out.insert(key);
    return out;
}

void QBUserDefaults::tell(const QSet<QString>& keys)
{
    if (keys.isEmpty())
        return;
    if (!onMainThread()) {
        if (m_agent) {
            // The posted call holds the observers weakly and does not touch the store. It looks
            // them up when it runs, so one removed in between is not called.
            std::weak_ptr<QBUserDefaultsObservers> weak = m_observers;
            QMetaObject::invokeMethod(
                m_agent.get(),
                [weak, keys] {
                    if (auto observers = weak.lock())
                        for (const auto& [token, changed] : observers->forKeys(keys))
                            if (observers->contains(token))
                                changed();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    // An observer may stop another while told; one stopped meanwhile hears nothing.
    for (const auto& [token, changed] : m_observers->forKeys(keys))
        if (m_observers->contains(token))
            changed();
}

void QBUserDefaults::scheduleSynchronize()
{
    if (m_path.isEmpty() || !m_agent)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Many changes in a row share one write: three setObject() calls before the event loop
        // runs post a single synchronize(), since the flag stays set until that call clears it.
        if (m_synchronizeScheduled)
            return;
        m_synchronizeScheduled = true;
    }
    QMetaObject::invokeMethod(m_agent.get(), [this] { synchronize(); }, Qt::QueuedConnection);
}

// If the file held A=1 and B=2, A was set to 5 here and another program wrote B=3, the file ends
// with A=5 and B=3, and observers of B are told. True also means there was nothing to write; after
// a failure the keys stay in m_changed for the next call.
bool QBUserDefaults::synchronize()
{
    if (m_path.isEmpty())
        return true;
    std::unique_lock fileLock(m_fileMutex);
    {
        std::lock_guard lock(m_mutex);
        m_synchronizeScheduled = false;
        if (m_changed.isEmpty())
            return true;
    }
    const QString folder = QFileInfo(m_path).absolutePath();
    if (qbMakeDirs(folder).isEmpty()) {
        logError(QStringLiteral("Cannot make the folder of the user defaults"));
        return false;
    }
    // The lock file covers reading, merging and writing together; without it, two programs could
    // both read the old file and the later write would drop the earlier one's keys.
    QLockFile lockFile(m_path + QStringLiteral(".lock"));
    lockFile.setStaleLockTime(lockStaleMs);
    if (!lockFile.tryLock(lockWaitMs)) {
        logError(QStringLiteral("Cannot write the user defaults: another program holds them"));
        return false;
    }
    // What another program wrote meanwhile stays, except for the keys changed here.
    Value::Dictionary merged = readFile();
    QSet<QString> keys;
    bool written = false;
    {
        std::lock_guard lock(m_mutex);
        for (const QString& key : std::as_const(m_changed)) {
            if (const auto value = m_values.constFind(key); value != m_values.constEnd())
                merged.insert(key, *value);
            else
                merged.remove(key);
        }
        // m_mutex stays held through the write, so no setObject() can slip in a key that
        // m_changed.clear() would then forget.
        const Result<void> result = writePlistFile(m_path, Value(merged));
        if (!result) {
            logError(QStringLiteral("Cannot write the user defaults: %1"), result.error().message);
        } else {
            const Value::Dictionary before = m_values;
            m_values = merged;
            m_changed.clear();
            m_seen = fileState();
            keys = differences(before, m_registered);
            written = true;
        }
    }
    // Both locks go before the observers run, because a callback may itself call synchronize().
    lockFile.unlock();
    fileLock.unlock();
    tell(keys);
    return written;
}

// True means the file had changed since m_seen, not that a value did; observers still hear only of
// differing keys.
bool QBUserDefaults::reload()
{
    if (m_path.isEmpty())
        return false;
    std::unique_lock fileLock(m_fileMutex);
    if (fileState() == m_seen)
        return false;
    QLockFile lockFile(m_path + QStringLiteral(".lock"));
    lockFile.setStaleLockTime(lockStaleMs);
    // Without the lock the read still sees a whole file (writes replace it atomically).
    const bool locked = lockFile.tryLock(lockWaitMs);
    // Taken before the read: a replacement between the two steps leaves an older state in m_seen,
    // so the next reload() reads again. The other order could miss it.
    const FileState state = fileState();
    const Value::Dictionary read = readFile();
    if (locked)
        lockFile.unlock();
    QSet<QString> keys;
    {
        std::lock_guard lock(m_mutex);
        const Value::Dictionary before = m_values;
        Value::Dictionary values = read;
        // Changes not yet written stay; the next write puts them over the other program's.
        for (const QString& key : std::as_const(m_changed)) {
            if (const auto value = m_values.constFind(key); value != m_values.constEnd())
                values.insert(key, *value);
            else
                values.remove(key);
        }
        m_values = values;
        m_seen = state;
        keys = differences(before, m_registered);
    }
    fileLock.unlock();
    tell(keys);
    return true;
}

// The caller has to keep the returned Observation, as its destructor ends the observing.
QBUserDefaults::Observation QBUserDefaults::observeKey(const QString& key, std::function<void()> changed)
{
    if (key.isEmpty() || !changed)
        return {};
    std::lock_guard lock(m_observers->mutex);
    const std::uint64_t token = m_observers->nextToken++;
    m_observers->entries.emplace(token, QBUserDefaultsObservers::Entry{key, std::move(changed)});
    return Observation(m_observers, token);
}

QBUserDefaults::Observation::Observation(std::weak_ptr<QBUserDefaultsObservers> observers, std::uint64_t token)
    : m_observers(std::move(observers)), m_token(token)
{
}

// The source loses its token and pointer, so its destructor does not remove the entry that now
// belongs to this object.
QBUserDefaults::Observation::Observation(Observation&& other) noexcept
    : m_observers(std::move(other.m_observers)), m_token(std::exchange(other.m_token, 0))
{
    other.m_observers.reset();
}

QBUserDefaults::Observation& QBUserDefaults::Observation::operator=(Observation&& other) noexcept
{
    if (this != &other) {
        // Ends what this object observed before, or that entry would stay with no handle to remove
        // it.
        reset();
        m_observers = std::move(other.m_observers);
        other.m_observers.reset();
        m_token = std::exchange(other.m_token, 0);
    }
    return *this;
}

QBUserDefaults::Observation::~Observation() { reset(); }

void QBUserDefaults::Observation::reset()
{
    if (auto observers = m_observers.lock()) {
        std::lock_guard lock(observers->mutex);
        observers->entries.erase(m_token);
    }
    m_observers.reset();
    m_token = 0;
}

bool QBUserDefaults::Observation::isActive() const
{
    auto observers = m_observers.lock();
    return observers && observers->contains(m_token);
}

std::shared_ptr<QBUserDefaults> QBUserDefaults::standard()
{
    std::lock_guard lock(standardMutex);
    return installed();
}

void QBUserDefaults::setStandard(std::shared_ptr<QBUserDefaults> defaults)
{
    std::lock_guard lock(standardMutex);
    // A null argument installs a fresh in-memory store with the application defaults, so
    // standard() has a store to answer.
    installed() = defaults ? std::move(defaults) : inMemoryWithApplicationDefaults();
}

void QBUserDefaults::registerApplicationDefaults(const QString& shortVersion)
{
    registerDefaults(applicationDefaults());
    // A lower-case "b" anywhere counts: "2.1b3" registers "Beta" as true, "2.1" does not register
    // it.
    if (shortVersion.contains(QLatin1Char('b')))
        registerDefaults({{QStringLiteral("Beta"), Value(true)}});
}

Value::Dictionary QBUserDefaults::applicationDefaults()
{
    Value::Dictionary defaults;
    const auto flag = [&defaults](const char* key, bool value) { defaults.insert(QString::fromLatin1(key), Value(value)); };
    const auto number = [&defaults](const char* key, int value) { defaults.insert(QString::fromLatin1(key), Value(value)); };
    flag("DashboardAmountsNet", false);
    flag("ExportCSV", false);
    flag("ExportJSON", false);
    flag("ExportPDF", true);
    flag("ExportPDFFormatted", true);
    flag("ExportXLS", true);
    flag("QBPDFAutoScales", true);
    number("QBPDFDisplayMode", 1);
    flag("PaymentDateSignificant", false);
    flag("ReminderActive", true);
    number("ReminderEndOf", 0);
    number("ReminderPeriod", 0);
    flag("ShowUnconfirmed", false);
    flag("recoCurrency", true);
    number("recoPages", 3);
    flag("recoPlainNumbers", false);
    flag("showBank", true);
    flag("showCategory", true);
    flag("showNotes", true);
    flag("showPayment", true);
    flag("showReference", false);
    flag("showSender", true);
    flag("showTags", true);
    flag("showTax", true);
    flag("showTitle", false);
    flag("showWindowTitle", true);
    // The help pages' address (scheme and host): none until the user gives one, and help buttons
    // stay hidden while it is empty.
    defaults.insert(QStringLiteral("QBHelpBaseURL"), Value(QString()));
    // Exchange rates work out of the box: the central bank's public euro reference rates
    // (QBExchangeRate's service type "ecb" and its base address).
    defaults.insert(QStringLiteral("QBExchangeRateServiceType"), Value(QStringLiteral("ecb")));
    defaults.insert(QStringLiteral("QBExchangeRateServiceURL"),
                    Value(QStringLiteral("https://www.ecb.europa.eu/stats/eurofxref/")));
    return defaults;
}
