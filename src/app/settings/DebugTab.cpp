/*
 * Builds the page with the debug and sync switches and finds the two places its buttons reveal.
 * Both paths start from the sync engine of the first open library and are worked out anew on each
 * click, so they follow whichever library is open then.
 */
#include "app/settings/DebugTab.h"

#include "app/settings/QBFileRevealer.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBSyncEngine.h"
#include "model/library/SyncStatusKeeper.h"
#include "sync/SyncDataObserverCRDT.h"
#include "ui/kit/QBLocalize.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPushButton>

namespace {

// Gives nullptr without a controller, without an open library or when the library has no engine.
// The local list drops its shared pointers on return, so use the result at once and do not store
// it.
QBSyncEngine* openSyncEngine()
{
    QBLibraryController* controller = QBLibraryController::shared();
    const auto documents = controller ? controller->documents() : QList<std::shared_ptr<QBBillvaneLibrary>>();
    return documents.isEmpty() ? nullptr : documents.first()->sync();
}

}  // namespace

QString DebugTab::statusFilePath()
{
    QBSyncEngine* sync = openSyncEngine();
    // A null engine makes this cast fail as well, so it falls through to the keeper check and ends
    // as an empty path.
    if (auto* crdt = dynamic_cast<SyncDataObserverCRDT*>(sync))
        return crdt->statusFileUrl();
    const std::shared_ptr<SyncStatusKeeper> keeper = sync ? sync->statusKeeper() : nullptr;
    return keeper ? keeper->statusFileUrl() : QString();
}

QString DebugTab::transactionFolderPath()
{
    auto* crdt = dynamic_cast<SyncDataObserverCRDT*>(openSyncEngine());
    return crdt ? crdt->localChangesFolderUrl() : QString();
}

void DebugTab::setupInterface(QWidget* view)
{
    view->resize(640, 270);
    QBoxLayout* column = columnOn(view);
    // The switches sit on a widget of their own, apart from the buttons, so that
    // debugSettingsView() reaches them as one group.
    m_debugSettingsView = new QWidget(view);
    m_debugSettingsView->setObjectName(QStringLiteral("debugSettingsView"));
    auto* settings = new QVBoxLayout(m_debugSettingsView);
    // Without this the inner layout would add its margins to those of columnOn, and the boxes
    // would be indented against the buttons.
    settings->setContentsMargins(0, 0, 0, 0);
    addDefaultsCheckBox(settings, m_debugSettingsView, QB_LOCALIZABLE("Draw the text layer of pages visibly"), QStringLiteral("debug"));
    addDefaultsCheckBox(settings, m_debugSettingsView, QB_LOCALIZABLE("No sync on changes in the library folder"),
                        QStringLiteral("SyncIgnoreFileChanges"));
    addDefaultsCheckBox(settings, m_debugSettingsView, QB_LOCALIZABLE("No sync every few seconds"),
                        QStringLiteral("SyncIgnoreTimeInterval"));
    addDefaultsCheckBox(settings, m_debugSettingsView, QB_LOCALIZABLE("No sync when a window becomes active"),
                        QStringLiteral("SyncIgnoreWindowActive"));
    column->addWidget(m_debugSettingsView);
    auto* buttons = new QHBoxLayout;
    auto* status = new QPushButton(QB_LOCALIZABLE("Show Sync Status File"), view);
    status->setObjectName(QStringLiteral("openInternalFolder"));
    // The lambda drops the bool that clicked carries, which does not fit the slot's QObject*
    // parameter.
    connect(status, &QPushButton::clicked, this, [this] { doOpenInternalFolder(); });
    auto* transactions = new QPushButton(QB_LOCALIZABLE("Show Transaction Folder"), view);
    transactions->setObjectName(QStringLiteral("openTransactionFolder"));
    connect(transactions, &QPushButton::clicked, this, [this] { doOpenTransactionFolder(); });
    buttons->addWidget(status);
    buttons->addWidget(transactions);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
}

void DebugTab::doOpenInternalFolder(QObject* sender)
{
    Q_UNUSED(sender);
    QBFileRevealer::reveal(statusFilePath());
}

void DebugTab::doOpenTransactionFolder(QObject* sender)
{
    Q_UNUSED(sender);
    QBFileRevealer::reveal(transactionFolderPath());
}
