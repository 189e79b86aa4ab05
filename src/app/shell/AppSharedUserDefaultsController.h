#pragma once

// The object the settings windows bind their controls to: key paths "values.<key>" name the
// user default <key> of the standard store, both ways. A control shows the key's value (stored
// or registered) and follows it when it changes anywhere (here, another store on the same file,
// another program); an edit stores it.
//
//     auto* defaults = AppSharedUserDefaultsController::shared();
//     defaults->bind(checkBox, "value", "showTags");   // QBBinding to values.showTags

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class QBUserDefaults;

class AppSharedUserDefaultsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* values READ values NOTIFY valuesChanged)

public:
    // Always the standard store.
    explicit AppSharedUserDefaultsController(QObject* parent = nullptr);
    ~AppSharedUserDefaultsController() override;

    // The one controller of the program.
    static AppSharedUserDefaultsController* shared();

    // The object whose dynamic properties are the keys' values.
    QObject* values() const;
    // Starts following the key (bind() does it).
    void observe(const QString& key);
    // QBBinding::bind(control, binding, this, "values.<key>", options), after observe(key).
    void bind(QObject* control, const QString& binding, const QString& key, const QVariantMap& options = {});

    QVariant valueForKey(const QString& key) const;
    void setValueForKey(const QVariant& value, const QString& key);

Q_SIGNALS:
    // A followed key changed its value.
    void valuesChanged();

private:
    struct Observed;
    class Values;
    Values* m_values;
    std::shared_ptr<QBUserDefaults> m_defaults;
    QHash<QString, std::shared_ptr<Observed>> m_observed;
};
