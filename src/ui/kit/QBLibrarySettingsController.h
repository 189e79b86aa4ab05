#pragma once

// The object the settings panes bind their controls to for a library's own settings: key paths
// "values.<key>" name the setting <key> of the library's settings store, both ways, as the user
// defaults controller does for the program's defaults. A control shows the setting (stored or
// default) and follows it when it changes anywhere (another pane, a merge, code); an edit stores
// it and writes the settings file at once (an empty text removes the setting).
//
// There is one controller per settings store (forSettings()); it goes with the store.
//
//     auto* source = QBLibrarySettingsController::forSettings(library->settings());
//     source->bind(checkBox, "value", "QBPrefRecognizeVAT");

#include "platform/foundation/Value.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "model/QBLibrarySettings.h"

class QBLibrarySettingsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* values READ values NOTIFY valuesChanged)

public:
    // The store's controller, made on first request; nullptr for no store.
    static QBLibrarySettingsController* forSettings(QBLibrarySettings* settings);

    QBLibrarySettings* settings() const { return m_settings; }
    // The object whose dynamic properties are the followed settings' values.
    QObject* values() const;
    // Starts following the setting (bind() does it).
    void observe(const QString& key);
    // QBBinding::bind(control, binding, this, "values.<key>", options), after observe(key).
    void bind(QObject* control, const QString& binding, const QString& key, const QVariantMap& options = {});

    Value valueForKey(const QString& key) const;
    // Stores the value (nothing removes the key) and writes the settings file; an unchanged value
    // writes nothing. Answers false only without a store.
    bool setValueForKey(const Value& value, const QString& key);

Q_SIGNALS:
    // A followed setting changed its value.
    void valuesChanged();

private:
    explicit QBLibrarySettingsController(QBLibrarySettings* settings);
    void settingDidChange(const QString& key);

    class Values;
    Values* m_values;
    QPointer<QBLibrarySettings> m_settings;
    QSet<QString> m_observed;
};
