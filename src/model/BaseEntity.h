#pragma once

#include "model/EntityClass.h"
#include "platform/store/ManagedObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The root of every entity of a library: identity across machines (`uid`), the common texts, the
// archived flag and the sync engine's bookkeeping (`index`, `color`, `dateUpdated`).
//
// Three ways to set a value: setKVOPrimitiveValue() (observed, only when it differs),
// setSilentPrimitiveValue() (no notification, still saved), setSyncValue() (through the class's
// setters). None of them passes an error on; each logs it.
class BaseEntity : public EntityClass<BaseEntity, ManagedObject> {
public:
    static QString entityName() { return QStringLiteral("BaseEntity"); }

    // dateCreated and dateUpdated the current time, uid a new short id, archived NO, title "";
    // each only when not set yet.
    void awakeFromInsert() override;

    QString uid() const { return stringForKey(QStringLiteral("uid")); }
    void setUid(const QString& uid) { putText(QStringLiteral("uid"), uid); }
    QString title() const { return stringForKey(QStringLiteral("title")); }
    void setTitle(const QString& title) { putText(QStringLiteral("title"), title); }
    QString name() const { return stringForKey(QStringLiteral("name")); }
    void setName(const QString& name) { putText(QStringLiteral("name"), name); }
    QString notes() const { return stringForKey(QStringLiteral("notes")); }
    void setNotes(const QString& notes) { putText(QStringLiteral("notes"), notes); }
    std::optional<bool> archived() const { return boolFor(QStringLiteral("archived")); }
    void setArchived(std::optional<bool> archived) { putBool(QStringLiteral("archived"), archived); }
    QDateTime dateCreated() const { return dateFor(QStringLiteral("dateCreated")); }
    void setDateCreated(const QDateTime& date) { putDate(QStringLiteral("dateCreated"), date); }
    QDateTime dateUpdated() const { return dateFor(QStringLiteral("dateUpdated")); }
    void setDateUpdated(const QDateTime& date) { putDate(QStringLiteral("dateUpdated"), date); }
    QByteArray keyValueData() const { return attributeValue(QStringLiteral("keyValueData")).dataValue(); }
    void setKeyValueData(const QByteArray& data) { putData(QStringLiteral("keyValueData"), data); }
    // The newest change time the sync engine knows (0 for a new object).
    qint64 index() const { return attributeValue(QStringLiteral("index")).integerValue(0); }
    QByteArray color() const { return attributeValue(QStringLiteral("color")).dataValue(); }

    // Sets with change notification, and only when the value read through the class's getter
    // differs. An unknown key or a value of the wrong kind is logged at level 1.
    void setKVOPrimitiveValue(const PropertyValue& value, const QString& key);
    // Sets without any notification (still saved). Failures are logged at level 1.
    void setSilentPrimitiveValue(const PropertyValue& value, const QString& key);
    // Sets through the class's setter, only when the value differs; a failure goes to the
    // logger's fatal report.
    void setSyncValue(const PropertyValue& value, const QString& key);

protected:
    std::optional<bool> boolFor(const QString& key) const;
    std::optional<::Decimal> decimalFor(const QString& key) const;
    std::optional<qint64> integerFor(const QString& key) const;
    QDateTime dateFor(const QString& key) const;

    // Typed setters of subclasses: through setValueForKey(), so a class's own logic applies.
    void putText(const QString& key, const QString& value);
    void putBool(const QString& key, std::optional<bool> value);
    void putDecimal(const QString& key, const std::optional<::Decimal>& value);
    void putInteger(const QString& key, std::optional<qint64> value);
    void putDate(const QString& key, const QDateTime& value);
    void putData(const QString& key, const QByteArray& value);
    void putObject(const QString& key, ManagedObject* object);
    void setValueLogged(const QString& key, const PropertyValue& value);
};
