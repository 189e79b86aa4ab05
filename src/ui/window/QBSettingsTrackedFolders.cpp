/*
 * Shows the library's tracked folders in a table and lets the user add, remove and open them. A
 * sorted list supplies the records, and SourcesModel passes the list's change signals on to the
 * table. The list is created when the page is about to appear and dropped when it is about to
 * disappear; in between, a notification makes it load again. Adding goes through QBTrackedFolders,
 * while removing deletes the records and then has QBTrackedFolders update its file observers.
 */
#include "ui/window/QBSettingsTrackedFolders.h"

#include "import/QBTrackedFolders.h"
#include "model/SourceEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/store/ObservableSortedList.h"
#include "ui/kit/QBClassRegistry.h"
#include "ui/kit/QBOpenPanel.h"
#include "ui/kit/QBTableView.h"
#include "ui/kit/QBWebLinks.h"

#include <QAbstractTableModel>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The function-local static is created at first use and shared by all instances; setFolderOpener
// replaces it through the returned reference.
QBSettingsTrackedFolders::FolderOpener& folderOpener()
{
    static QBSettingsTrackedFolders::FolderOpener opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

const QString watchedFoldersNotification = QStringLiteral("NOTIFICATION_willUpdateWatchedFoldersList");

// The tracked folders as rows: the folder's name, and its path below it.
class SourcesModel : public QAbstractTableModel {
public:
    explicit SourcesModel(QObject* parent)
        : QAbstractTableModel(parent)
    {
    }

    // Swaps the list inside one model reset, so the view discards its old indexes. The former list
    // is disconnected first, because its signals would otherwise announce changes to rows the
    // model no longer shows. Null leaves the model empty.
    void setList(ObservableSortedList* list)
    {
        beginResetModel();
        if (m_list)
            QObject::disconnect(m_list, nullptr, this, nullptr);
        m_list = list;
        if (m_list) {
            // Qt needs each begin call before the rows change and the matching end call after it,
            // so the list's signals are connected in pairs.
            connect(m_list, &ObservableSortedList::aboutToInsertRows, this,
                    [this](int first, int last) { beginInsertRows({}, first, last); });
            connect(m_list, &ObservableSortedList::rowsInserted, this, [this] { endInsertRows(); });
            connect(m_list, &ObservableSortedList::aboutToRemoveRows, this,
                    [this](int first, int last) { beginRemoveRows({}, first, last); });
            connect(m_list, &ObservableSortedList::rowsRemoved, this, [this] { endRemoveRows(); });
            // Qt counts the destination as the row to insert before, in the numbering before the
            // move. Moving row 1 to 3 therefore passes 4, while moving row 3 to 1 passes 1.
            connect(m_list, &ObservableSortedList::aboutToMoveRow, this,
                    [this](int from, int to) { beginMoveRows({}, from, from, {}, to > from ? to + 1 : to); });
            connect(m_list, &ObservableSortedList::rowMoved, this, [this] { endMoveRows(); });
            connect(m_list, &ObservableSortedList::rowChanged, this,
                    [this](int row) { emit dataChanged(index(row, 0), index(row, 0)); });
            connect(m_list, &ObservableSortedList::aboutToReset, this, [this] { beginResetModel(); });
            connect(m_list, &ObservableSortedList::reset, this, [this] { endResetModel(); });
        }
        endResetModel();
    }

    // Gives null without a list, for a row outside it and for an object of another class. This
    // lets data pass on the row of an invalid index, which is -1.
    SourceEntity* record(int row) const
    {
        if (!m_list || row < 0 || row >= m_list->arrangedObjects().size())
            return nullptr;
        return dynamic_cast<SourceEntity*>(m_list->arrangedObjects().at(row));
    }

    int rowCount(const QModelIndex& parent) const override
    {
        // Rows of a table have no children, so a valid parent gives 0. The guarded pointer makes
        // the count 0 as well once the list has been destroyed.
        return parent.isValid() || !m_list ? 0 : int(m_list->arrangedObjects().size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        SourceEntity* source = record(index.row());
        if (!source)
            return {};
        if (role == Qt::DisplayRole) {
            // A folder "/srv/scans" without title and subtitle shows "scans" with "/srv/scans" on
            // a second line. The second line is left out when it is empty or the same as the name.
            const QString name = source->title().isEmpty() ? QFileInfo(source->folderPath()).fileName() : source->title();
            const QString below = source->subTitle().isEmpty() ? source->folderPath() : source->subTitle();
            return below.isEmpty() || below == name ? name : name + QLatin1Char('\n') + below;
        }
        if (role == Qt::ToolTipRole)
            return source->folderPath();
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return lc(QStringLiteral("Tracked Folders"));
        return {};
    }

private:
    QPointer<ObservableSortedList> m_list;
};

} // namespace

QBSettingsTrackedFolders::QBSettingsTrackedFolders(QObject* parent)
    : QBViewController(parent)
{
}

QBSettingsTrackedFolders::~QBSettingsTrackedFolders()
{
    // The observer's callback captures this, so it must be removed even when the controller is
    // destroyed while its page is showing.
    NotificationCenter::defaultCenter().removeObservers(this);
}

void QBSettingsTrackedFolders::setFolderOpener(FolderOpener opener)
{
    folderOpener() = std::move(opener);
}

QWidget* QBSettingsTrackedFolders::makeView()
{
    auto* view = QBViewController::makeView();
    auto* layout = new QVBoxLayout(view);
    auto* intro = new QLabel(lc(QStringLiteral("New files in these folders are imported on their own.")), view);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_tableView = new QBTableView(view);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setAccessibleName(lc(QStringLiteral("Tracked Folders")));
    // The model belongs to the controller and starts without a list; setContextVisible supplies
    // one. The static_casts of m_model in the other methods rely on this object being a
    // SourcesModel.
    m_model = new SourcesModel(this);
    m_tableView->setModel(m_model);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setWordWrap(true);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->setVisible(false);
    // Row heights follow the content, since a cell can hold two lines.
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    connect(m_tableView, &QAbstractItemView::doubleClicked, this, [this] { doDoubleClick(m_tableView); });
    layout->addWidget(m_tableView, 1);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(lc(QStringLiteral("Add Folder…")), view);
    add->setObjectName(QStringLiteral("addButton"));
    connect(add, &QPushButton::clicked, this, [this, add] { doAddSource(add); });
    auto* remove = new QPushButton(lc(QStringLiteral("Remove")), view);
    remove->setObjectName(QStringLiteral("removeButton"));
    connect(remove, &QPushButton::clicked, this, [this, remove] { doRemoveSource(remove); });
    auto* help = new QPushButton(lc(QStringLiteral("Help")), view);
    help->setObjectName(QStringLiteral("helpButton"));
    connect(help, &QPushButton::clicked, this, [this, help] { doOpenHelp(help); });
    QBWebLinks::bindHelpButton(help);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    buttons->addWidget(help);
    layout->addLayout(buttons);
    return view;
}

// Follows the table's row order. The result is empty before makeView has run and while no list is
// set.
QList<SourceEntity*> QBSettingsTrackedFolders::records() const
{
    QList<SourceEntity*> result;
    auto* model = static_cast<SourcesModel*>(m_model);
    for (int row = 0; model && row < model->rowCount({}); ++row)
        result.append(model->record(row));
    return result;
}

// Creates or drops the list together with the page's visibility. When hiding, or without a library
// context, the model lets go of the list before it is released. Before the view exists the model
// is null, and the list alone is handled.
void QBSettingsTrackedFolders::setContextVisible(bool visible)
{
    auto* model = static_cast<SourcesModel*>(m_model);
    if (!visible || !library() || !library()->moc()) {
        if (model)
            model->setList(nullptr);
        m_list.reset();
        return;
    }
    m_list = ObservableSortedList::arrayControllerWithMOC(library()->moc(), SourceEntity::entityName(), {},
                                                          {SortDescriptor(QStringLiteral("folderPath"))});
    if (model)
        model->setList(m_list.get());
}

void QBSettingsTrackedFolders::viewWillAppear()
{
    QBViewController::viewWillAppear();
    setContextVisible(true);
}

void QBSettingsTrackedFolders::viewDidAppear()
{
    QBViewController::viewDidAppear();
    // Removing first keeps a single registration even if the page appears twice without
    // disappearing in between; otherwise one notification would load the list twice.
    NotificationCenter::defaultCenter().removeObservers(this);
    NotificationCenter::defaultCenter().addObserver(this, watchedFoldersNotification, nullptr,
                                                    [this](const Notification&) { handleFolderUpdate(); });
}

void QBSettingsTrackedFolders::viewWillDisappear()
{
    QBViewController::viewWillDisappear();
    setContextVisible(false);
    NotificationCenter::defaultCenter().removeObservers(this);
}

// Without a list there is nothing to refresh; the next viewWillAppear builds a new one.
void QBSettingsTrackedFolders::handleFolderUpdate()
{
    if (m_list)
        m_list->forceLoad();
}

void QBSettingsTrackedFolders::doAddSource(QObject* sender)
{
    Q_UNUSED(sender);
    QBOpenPanel panel;
    panel.title = QStringLiteral("Add Folder…");
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = false;
    // The callback holds a guarded pointer, not this, because the controller may be gone by the
    // time the user has chosen a folder.
    QPointer<QBSettingsTrackedFolders> self(this);
    panel.beginSheetModalForWindow(isViewLoaded() ? view()->window() : nullptr,
                                   [self](std::optional<QStringList> chosen) {
        if (!self || !chosen || chosen->isEmpty() || !self->library())
            return;
        // The cast gives null when the library's sources object is of another kind, and then
        // nothing is added. The same holds for a chosen path that is not a directory.
        auto* tracked = dynamic_cast<QBTrackedFolders*>(self->library()->sources());
        const QString folder = chosen->first();
        if (tracked && QFileInfo(folder).isDir())
            tracked->addTrackedFolder(folder, true);
    });
}

void QBSettingsTrackedFolders::doRemoveSource(QObject* sender)
{
    Q_UNUSED(sender);
    if (!m_tableView || !library() || !library()->moc())
        return;
    auto* model = static_cast<SourcesModel*>(m_model);
    QList<SourceEntity*> chosen;
    // The records are collected before the first one is deleted, because a deletion can shift the
    // rows: with rows 1 and 2 selected, removing row 1 turns the old row 2 into row 1.
    for (const QModelIndex& index : m_tableView->selectionModel()->selectedRows())
        if (SourceEntity* source = model->record(index.row()))
            chosen.append(source);
    if (chosen.isEmpty())
        return;
    for (SourceEntity* source : chosen)
        library()->moc()->deleteObject(source);
    // Comes after the deletions, so that the update no longer finds the removed folders.
    if (auto* tracked = dynamic_cast<QBTrackedFolders*>(library()->sources()))
        tracked->updateFileObservers();
}

void QBSettingsTrackedFolders::doDoubleClick(QObject* sender)
{
    Q_UNUSED(sender);
    if (!m_tableView || !m_tableView->selectionModel())
        return;
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // With several folders selected, only the first entry of selectedRows is opened.
    SourceEntity* source = static_cast<SourcesModel*>(m_model)->record(rows.first().row());
    if (!source)
        return;
    const QString text = source->folderURL();
    // A plain path such as "/srv/scans" has to go through fromLocalFile to get the file scheme;
    // parsed as a URL it would have none, and a "#" in a folder name would start a fragment. Other
    // text is taken as a complete URL.
    const QUrl url = text.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(text) : QUrl(text);
    if (url.isValid() && !url.isEmpty())
        folderOpener()(url);
}

void QBSettingsTrackedFolders::doOpenHelp(QObject* sender)
{
    Q_UNUSED(sender);
    QBWebLinks::openHelp(QStringLiteral("/help"), QStringLiteral("ref=billvane-space"), QStringLiteral("observe"));
}

// Enters the class in the registry under a plain string, which does not follow along when the
// class is renamed.
void registerSettingsTrackedFolders()
{
    QBClassRegistry::registerClass<QBSettingsTrackedFolders>(QStringLiteral("QBSettingsTrackedFolders"));
}
