/*
 * Builds the controls for update checks together with a notice that replaces them, and picks
 * between the two at each showing. setupInterface creates all three widgets once; viewWillAppear
 * then only switches their visibility, so it needs them to exist. The automatic check is a bound
 * user default, while the button calls the shared updater directly.
 */
#include "app/settings/QBSettingsUpdates.h"

#include "app/shell/AppSharedUserDefaultsController.h"
#include "app/updater/Updater.h"
#include "ui/kit/QBLocalize.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

void QBSettingsUpdates::setupInterface(QWidget* view)
{
    view->resize(460, 240);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    m_automatic = new QCheckBox(QB_LOCALIZABLE("Check for updates automatically"), view);
    m_automatic->setObjectName(QStringLiteral("automaticChecks"));
    AppSharedUserDefaultsController::shared()->bind(m_automatic, QStringLiteral("value"), UpdaterKey::automaticChecks);
    column->addWidget(m_automatic);
    m_checkNow = new QPushButton(QB_LOCALIZABLE("Check Now"), view);
    m_checkNow->setObjectName(QStringLiteral("checkNow"));
    connect(m_checkNow, &QPushButton::clicked, this, [this] { doCheckNow(); });
    column->addWidget(m_checkNow, 0, Qt::AlignLeft);
    m_noFeed = new QLabel(QB_LOCALIZABLE("This copy of the program has no update service."), view);
    m_noFeed->setObjectName(QStringLiteral("noUpdateFeed"));
    m_noFeed->setWordWrap(true);
    m_noFeed->setEnabled(false);
    column->addWidget(m_noFeed);
    column->addStretch(1);
}

void QBSettingsUpdates::viewWillAppear()
{
    Updater* updater = Updater::shared();
    // A missing updater counts as having no feed. The notice is shown exactly when the controls
    // are hidden, never beside them.
    const bool feed = updater && updater->hasFeed();
    m_automatic->setVisible(feed);
    m_checkNow->setVisible(feed);
    m_noFeed->setVisible(!feed);
}

void QBSettingsUpdates::doCheckNow(QObject* sender)
{
    Q_UNUSED(sender);
    // Tested again because the method can be invoked without the button, whatever its visibility.
    if (Updater* updater = Updater::shared())
        updater->qzCheckForUpdates();
}
