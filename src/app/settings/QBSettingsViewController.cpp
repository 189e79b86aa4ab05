/*
 * Shows a list of settings panes beside a container that holds the selected one. viewDidLoad
 * creates the panes by name and fills the rows, and selectLastSetting then picks the row stored
 * under lastSettingKey. A selection change hands the pane the library, places it in the container
 * and stores its name for next time. Rows, m_viewControllers and m_paneNames share one index and
 * must stay in step.
 */
#include "app/settings/QBSettingsViewController.h"

#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBClassRegistry.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBView.h"

#include <QHBoxLayout>
#include <QListWidget>

// The order here is the order of the rows. Each string serves as class name, as key for the
// localized title and as the stored last setting, so a renamed entry no longer matches what users
// have stored.
const QStringList& QBSettingsViewController::names()
{
    static const QStringList list{QStringLiteral("QBSettingsUpdates"),  QStringLiteral("QBSettingsImport"),
                                  QStringLiteral("QBSettingsFields"),   QStringLiteral("QBSettingsTrackedFolders"),
                                  QStringLiteral("QBSettingsExport"),   QStringLiteral("QBSettingsReminders"),
                                  QStringLiteral("QBSettingsBanking")};
    return list;
}

void QBSettingsViewController::setupInterface(QWidget* view)
{
    view->resize(900, 600);
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_tableView = new QListWidget(view);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setFixedWidth(190);
    m_tableView->setAccessibleName(QB_LOCALIZABLE("Settings"));
    m_containerView = new QBView(view);
    m_containerView->setObjectName(QStringLiteral("containerView"));
    row->addWidget(m_tableView);
    row->addWidget(m_containerView, 1);
    connect(m_tableView, &QListWidget::itemSelectionChanged, this, &QBSettingsViewController::tableViewSelectionDidChange);
}

void QBSettingsViewController::viewDidLoad()
{
    m_viewControllers.clear();
    m_paneNames.clear();
    for (const QString& name : names()) {
        // Tries the plain name first, then the prefixed one, for example
        // "Billvane.QBSettingsImport". A pane found under neither is left out of both lists, so
        // the indexes of the others still agree.
        QBViewController* pane = QBClassRegistry::create(name);
        if (!pane)
            pane = QBClassRegistry::create(QStringLiteral("Billvane.%1").arg(name));
        if (!pane) {
            logError(QStringLiteral("The settings pane %1 is not known.").arg(name));
            continue;
        }
        pane->setParent(this);
        m_viewControllers.append(pane);
        m_paneNames.append(name);
    }
    // Keeps the filling of the rows from reaching tableViewSelectionDidChange, which would
    // overwrite the stored last setting before selectLastSetting has read it.
    const QSignalBlocker quiet(m_tableView);
    // Rows with room above the letters, so accents stay whole.
    const int rowHeight = m_tableView->fontMetrics().height() + 10;
    for (int row = 0; row < numberOfRowsInTableView(); ++row) {
        auto* item = new QListWidgetItem(objectValueForRow(row), m_tableView);
        item->setSizeHint(QSize(0, rowHeight));
    }
}

QString QBSettingsViewController::objectValueForRow(int row) const
{
    if (row < 0 || row >= m_viewControllers.size())
        return QString();
    return localize(m_paneNames.at(row));
}

void QBSettingsViewController::viewWillAppear()
{
    selectLastSetting();
}

void QBSettingsViewController::selectLastSetting()
{
    // Called for its effect: m_tableView is created in setupInterface and is used below.
    view();
    const QString last = QBUserDefaults::standard()->stringForKey(lastSettingKey);
    // Row 0 is the fallback for a name that is empty or no longer listed. With every pane created,
    // "QBSettingsFields" gives row 2.
    int row = 0;
    for (int i = 0; i < m_viewControllers.size(); ++i) {
        if (m_paneNames.at(i) == last)
            row = i;
    }
    // True when no pane could be created and the list is empty.
    if (row >= m_tableView->count())
        return;
    // Selecting a row stores the pane by way of the selection signal. If row and pane are already
    // right, no signal would come, so the other branch stores it directly.
    if (m_tableView->currentRow() != row || selectedPane() != m_viewControllers.value(row))
        m_tableView->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    else
        storeShownPane();
}

QString QBSettingsViewController::nameOfPane(const QBViewController* pane) const
{
    const qsizetype index = pane ? m_viewControllers.indexOf(pane) : -1;
    return index >= 0 ? m_paneNames.at(index) : QString();
}

QBViewController* QBSettingsViewController::selectedPane() const
{
    return m_containerView ? m_containerView->viewController() : nullptr;
}

void QBSettingsViewController::tableViewSelectionDidChange()
{
    const QList<QListWidgetItem*> selected = m_tableView->selectedItems();
    // An empty selection gives -1 and returns, which leaves the current pane on show.
    const int row = selected.isEmpty() ? -1 : m_tableView->row(selected.first());
    if (row < 0 || row >= m_viewControllers.size())
        return;
    QBViewController* pane = m_viewControllers.at(row);
    // Handed over before the pane enters the container, because a pane may need it as soon as its
    // view loads; QBSettingsImport reads its settings from the library there.
    if (QBBillvaneLibrary* open = library())
        pane->setRepresentedObject(QVariant::fromValue<QObject*>(open));
    m_containerView->setViewController(pane);
    storeShownPane();
}

void QBSettingsViewController::storeShownPane()
{
    // Takes the name from the pane the container really holds, not from the selected row; with no
    // pane shown, an empty name is stored.
    QBViewController* shown = selectedPane();
    QBUserDefaults::standard()->setObject(Value(nameOfPane(shown)), lastSettingKey);
}
