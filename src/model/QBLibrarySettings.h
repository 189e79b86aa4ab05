#pragma once

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

// The settings of one library: a key-value dictionary kept in a property-list file inside the
// library folder, so the settings travel with the library. Defaults lie under the stored values
// (a stored value replaces the default of the same name); the whole dictionary, defaults
// included, is written back atomically when it has changed.
//
// Every change of a key is announced to observers by settingWillChange() and settingDidChange()
// with the key, so that controls bound to a setting by its name refresh.
//
// Threads: changes and synchronize() take the store's lock, so a change and a write never
// interleave; change signals are sent while it is held. Reading takes no lock. In practice
// settings are used on the main thread.
class QBLibrarySettings : public QObject {
    Q_OBJECT
public:
    // A store without a file.
    QBLibrarySettings();
    // A store over the file at `location` (a file URL, the stored bookmark of one, or a path
    // text) with `defaults` under the stored values. Opening never writes; a missing or
    // unreadable file leaves the defaults alone.
    QBLibrarySettings(const QVariant& location, const std::optional<Value::Dictionary>& defaults);
    // Writes pending changes first.
    ~QBLibrarySettings() override;

    // The resolved file location (empty for a store without a file).
    QUrl url() const { return m_url; }
    // Set when a value changed since the last successful write.
    bool dirty() const { return m_dirty; }

    // The value of the key; null when the key is missing.
    Value objectForKeyedSubscript(const QString& key) const;
    Value operator[](const QString& key) const { return objectForKeyedSubscript(key); }
    // Changes one setting; a null value removes the key. Setting the value the key already has
    // changes nothing and announces nothing. The file is written by synchronize() or flush().
    void setObject(const Value& value, const QString& key);

    // Reading and writing a setting by its name, as bindings do. A change made this way is
    // written to the file before the call returns.
    Value valueForUndefinedKey(const QString& key) const { return objectForKeyedSubscript(key); }
    void setValue(const Value& value, const QString& key);

    // Writes the whole dictionary atomically and clears `dirty`. When the write fails the file
    // stays as it was, `dirty` stays set (so the next synchronize tries again) and the error is
    // answered and logged.
    Result<void> flush();
    // Writes when dirty; false only when that write failed.
    bool synchronize();

    const Value::Dictionary& data() const { return m_data; }
    void setData(const Value::Dictionary& data);

signals:
    void settingWillChange(const QString& key);
    void settingDidChange(const QString& key);

protected:
    mutable QRecursiveMutex m_lock;

private:
    QUrl m_url;
    bool m_dirty = false;
    Value::Dictionary m_data;
};
