#pragma once

// Settings for finding faults (shown while the user default "Debug" is on): reveal the open
// library's sync status file and this machine's transaction folder, draw the text layer
// visibly, and switch off the sync triggers.

#include "app/settings/BaseTab.h"

#include <QPointer>

class DebugTab : public BaseTab {
    Q_OBJECT
public:
    QWidget* debugSettingsView() const { return m_debugSettingsView; }

    // The open library's machine-local sync status file, and this client's folder of transaction
    // files; empty without a library or sync engine.
    static QString statusFilePath();
    static QString transactionFolderPath();

    Q_INVOKABLE void doOpenInternalFolder(QObject* sender = nullptr);
    Q_INVOKABLE void doOpenTransactionFolder(QObject* sender = nullptr);

protected:
    void setupInterface(QWidget* view) override;

private:
    QPointer<QWidget> m_debugSettingsView;
};
