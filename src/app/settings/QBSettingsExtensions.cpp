/*
 * Shows a short explanation and a button that opens the extensions page named by a deployment
 * setting. The setting is read twice: once while building the interface, to decide whether the
 * button appears, and again on each click for the address to open.
 */
#include "app/settings/QBSettingsExtensions.h"

#include "model/QBWebLink.h"
#include "platform/foundation/QBDeploymentSettings.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBView.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

void QBSettingsExtensions::setupInterface(QWidget* view)
{
    view->resize(460, 200);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 16, 20, 16);
    m_infoView = new QBView(view);
    m_infoView->setObjectName(QStringLiteral("infoView"));
    auto* info = new QVBoxLayout(m_infoView);
    auto* text = new QLabel(QB_LOCALIZABLE("Extensions for your browser and mail program hand pages and messages to the library."), m_infoView);
    text->setWordWrap(true);
    info->addWidget(text);
    auto* install = new QPushButton(QB_LOCALIZABLE("Install Extensions…"), m_infoView);
    install->setObjectName(QStringLiteral("installExtensions"));
    // Whitespace counts as empty, so a setting of two spaces hides the button too. The choice is
    // made once and does not follow later changes.
    install->setVisible(!QBDeploymentSettings::stringValue(pageKey).trimmed().isEmpty());
    connect(install, &QPushButton::clicked, this, [this] { doInstallExtensions(); });
    info->addWidget(install, 0, Qt::AlignLeft);
    column->addWidget(m_infoView);
    column->addStretch(1);
}

void QBSettingsExtensions::doInstallExtensions(QObject* sender)
{
    Q_UNUSED(sender);
    const QString address = QBDeploymentSettings::stringValue(pageKey).trimmed();
    // The method can run without a visible button or after the setting was emptied, so it checks
    // again and only logs.
    if (address.isEmpty()) {
        logInfo(QStringLiteral("No extensions page: the setting %1 is empty.").arg(pageKey));
        return;
    }
    QBWebLink::openUrl(QUrl(address));
}
