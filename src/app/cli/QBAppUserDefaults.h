#pragma once

#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Value.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <mutex>

// The application's persistent user defaults: a property list file, by default
// "$XDG_CONFIG_HOME/<application>/defaults.plist". Values set are kept in memory and written by
// synchronize(); registered defaults answer for keys without a stored value and are never
// written.
//
// Writing merges: the file is read again and only the keys this process changed are replaced or
// removed, so the window and a command running at the same time keep each other's changes. The
// file is written atomically. A file that cannot be read is moved aside (".unreadable") when the
// store is made, so nothing of it is lost and the store starts empty.
class QBAppUserDefaults : public QBUserDefaults {
public:
    explicit QBAppUserDefaults(QString path);
    ~QBAppUserDefaults() override;

    // The file of the store in the user's configuration folder.
    static QString defaultPath();

    Value objectForKey(const QString& key) const override;
    void setObject(const Value& value, const QString& key) override;
    bool synchronize() override;

    // Defaults for keys without a stored value; a later registration of a key replaces the
    // earlier default.
    void registerDefaults(const Value::Dictionary& defaults);
    // The keys registered when the application starts, with their defaults.
    static Value::Dictionary applicationDefaults();

    QString path() const { return m_path; }

private:
    Value::Dictionary readFile() const;

    const QString m_path;
    mutable std::mutex m_mutex;
    Value::Dictionary m_values;
    Value::Dictionary m_registered;
    // Keys set or removed since the last write.
    QSet<QString> m_changed;
};
