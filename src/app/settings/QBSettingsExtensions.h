#pragma once

// A link to the web page about the browser and mail extensions (not listed in the settings).
// The page's address is the setting "QBExtensionsURL".

#include "ui/kit/QBViewController.h"

#include <QPointer>

#include "ui/kit/QBView.h"

class QBSettingsExtensions : public QBViewController {
    Q_OBJECT
public:
    static inline const QString pageKey = QStringLiteral("QBExtensionsURL");

    QBView* infoView() const { return m_infoView; }

    Q_INVOKABLE void doInstallExtensions(QObject* sender = nullptr);

protected:
    void setupInterface(QWidget* view) override;

private:
    QPointer<QBView> m_infoView;
};
