#pragma once

// The base of the application delegate: the crash reporter's configuration (through the hooks
// the subclass answers) and the support context. The reporter itself comes with its own part;
// until then the configuration is only logged.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class VelAppDelegate : public QObject {
    Q_OBJECT

public:
    explicit VelAppDelegate(QObject* parent = nullptr);
    ~VelAppDelegate() override;

    // The reporter's endpoint and project address (deployment settings) and tags.
    virtual QString reporterDSN() const;
    virtual QString reporterURL() const;
    virtual QStringList reporterTags() const { return {}; }

    QVariantMap supportContext() const { return m_supportContext; }
    void setSupportContext(const QVariantMap& context) { m_supportContext = context; }

protected:
    // Called by the subclass once its hooks can answer.
    void configureReporter();

private:
    QVariantMap m_supportContext;
};
