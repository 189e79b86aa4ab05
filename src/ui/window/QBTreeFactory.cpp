/*
 * Builds the source list's tree from the library and counts the badges on its nodes.
 * QBTreeBuildSettings::read first gathers the settings into a plain value, then buildTree queries
 * the given context and returns new nodes, each with its predicate, sorting and, where wanted, a
 * badge predicate. Counting is a separate step: updateBadgeCountsForNodes runs the queries off the
 * main thread and stores the results under the predicate's text, guarded by m_countsMutex, and
 * updateBadgesForNodes later copies them onto nodes by the same text. A predicate's description is
 * therefore the link between the two steps.
 */
#include "ui/window/QBTreeFactory.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBGlobal.h"
#include "model/QBModelAssert.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/window/QBCategoryTreeObject.h"
#include "ui/window/QBGroupTreeObject.h"
#include "ui/window/QBImportTreeObject.h"
#include "ui/window/QBJournalTreeObject.h"
#include "ui/window/QBSenderTreeObject.h"
#include "ui/window/QBStarTreeObject.h"
#include "ui/window/QBTagTreeObject.h"
#include "ui/window/QBTrashTreeObject.h"

#include <QThread>
#include <QCoreApplication>

#include <algorithm>
#include <map>
#include <set>

namespace {

PredicatePtr format(const QString& text, const QList<PropertyValue>& arguments = {})
{
    return Predicate::withFormat(text, arguments);
}

PredicatePtr both(const PredicatePtr& a, const PredicatePtr& b) { return Predicate::andPredicate({a, b}); }

// The run of months from `month` of `year` on the key: the form of the model's period predicate,
// with the key given, so a build off the main thread reads no user default.
PredicatePtr periodPredicate(const QString& key, int year, int month, int months, QDateTime* start = nullptr,
                             QDateTime* end = nullptr)
{
    const QDateTime from = dateWithStartOfYear(year, month);
    const QDateTime to = dateWithStartOfYear(year, month + (months < 2 ? 1 : months));
    if (start)
        *start = from;
    if (end)
        *end = to;
    return format(QStringLiteral("%K >= %@ AND %K < %@"),
                  {PropertyValue(key), PropertyValue(from), PropertyValue(key), PropertyValue(to)});
}

// The title is localized, the uid is not. Selection and expansion are stored by uid, so changing
// one here loses that state for existing users.
template <typename Node>
std::shared_ptr<Node> makeNode(const QString& titleKey, const QString& image, const QString& uid)
{
    auto node = std::make_shared<Node>(lc(titleKey));
    if (!image.isEmpty())
        node->setImage(image);
    node->setUid(uid);
    return node;
}

bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Visits a node before its children, in display order.
void visit(const QList<QBTreeObjectPtr>& nodes, const std::function<void(const QBTreeObjectPtr&)>& block)
{
    for (const QBTreeObjectPtr& node : nodes) {
        block(node);
        visit(node->children(), block);
    }
}

}  // namespace

QBTreeBuildSettings QBTreeBuildSettings::read(const QBLibraryAccess& library, int journalViewPerYear)
{
    QBTreeBuildSettings s;
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    s.paymentDateSignificant = defaults->boolForKey(QStringLiteral("PaymentDateSignificant"));
    s.showPayment = defaults->boolForKey(QStringLiteral("showPayment"));
    s.showSender = defaults->boolForKey(QStringLiteral("showSender"));
    s.showCategory = defaults->boolForKey(QStringLiteral("showCategory"));
    s.showTags = defaults->boolForKey(QStringLiteral("showTags"));
    s.showUnconfirmed = defaults->boolForKey(QStringLiteral("ShowUnconfirmed"));
    // Without library settings the two values below keep the defaults of QBTreeBuildSettings.
    if (QBBillvaneSettings* settings = library.settings()) {
        s.showArchived = settings->objectForKeyedSubscript(QStringLiteral("ShowArchived")).boolValue(false);
        s.recentImportDate = settings->objectForKeyedSubscript(QStringLiteral("recentImportDate")).dateValue();
    }
    s.journalViewPerYear = QBTreeFactory::normalizedJournalViewPerYear(journalViewPerYear);
    // The time is taken once, so all parts of a build agree on what today is, even across
    // midnight.
    s.now = QDateTime::currentDateTime();
    return s;
}

QBTreeFactory::QBTreeFactory() = default;

QBTreeFactory::~QBTreeFactory() { detachBeforeRelease(); }

PredicatePtr QBTreeFactory::activePredicate()
{
    // A local static is initialized exactly once even if two threads get here together, so a build
    // in the background can share these predicates with the main thread.
    static const PredicatePtr p = format(QStringLiteral("(archived <> TRUE)"));
    return p;
}

PredicatePtr QBTreeFactory::unconfirmedPredicate()
{
    static const PredicatePtr p = format(QStringLiteral("(archived <> TRUE) AND confirmed <> TRUE"));
    return p;
}

PredicatePtr QBTreeFactory::trashPredicate()
{
    static const PredicatePtr p = format(QStringLiteral("archived == TRUE"));
    return p;
}

PredicatePtr QBTreeFactory::dockBadgePredicate()
{
    static const PredicatePtr p =
        format(QStringLiteral("(archived <> TRUE) AND (confirmed == nil OR confirmed == false)"));
    return p;
}

// Documents sorted by date run oldest first; the update and creation orders put the newest first.
QList<SortDescriptor> QBTreeFactory::byDateSorting() { return {SortDescriptor(QStringLiteral("date"), true)}; }
QList<SortDescriptor> QBTreeFactory::byUpdateSorting() { return {SortDescriptor(QStringLiteral("dateUpdated"), false)}; }
QList<SortDescriptor> QBTreeFactory::byCreationSorting() { return {SortDescriptor(QStringLiteral("dateCreated"), false)}; }

// The result is the number of months in one journal period. Each value let through divides 12, so
// the periods fill a year exactly; anything else, such as 5 or 0, becomes 1. buildTree relies on
// this: with 0 its period loop would never reach its end.
int QBTreeFactory::normalizedJournalViewPerYear(qint64 value)
{
    return value == 3 || value == 4 || value == 6 ? int(value) : 1;
}

void QBTreeFactory::setJournalViewPerYear(int value)
{
    // The member is set even when no library is there to store the value, and the next
    // generateContent uses it.
    m_journalViewPerYear = normalizedJournalViewPerYear(value);
    if (std::shared_ptr<QBLibraryAccess> lib = library()) {
        if (QBBillvaneSettings* settings = lib->settings()) {
            settings->setObject(Value(m_journalViewPerYear), QStringLiteral("JournalViewPerYear"));
            settings->synchronize();
        }
    }
}

// Without a predicate the badge counts all unconfirmed documents. With one it counts the
// unconfirmed documents among the node's own, or is null when such badges are switched off; a null
// badge predicate means the node is skipped when badges are counted.
PredicatePtr QBTreeFactory::badgeForInboxWidthPredicate(const PredicatePtr& predicate, bool showUnconfirmed)
{
    if (!predicate)
        return unconfirmedPredicate();
    return showUnconfirmed ? both(predicate, unconfirmedPredicate()) : PredicatePtr();
}

void QBTreeFactory::addObject(const QBTreeObjectPtr& node, const QBTreeObjectPtr& parent)
{
    if (!node)
        return;
    // Without a parent the node becomes a top node of m_nodes.
    if (parent)
        parent->addChild(node);
    else
        m_nodes.append(node);
}

std::shared_ptr<ManagedObjectContext> QBTreeFactory::readingContext(
    const std::shared_ptr<PersistentStoreCoordinator>& coordinator)
{
    // The build gets a context of its own over the given coordinator instead of the library's
    // moc(). Entities fetched here belong to this context, which is why resolveEntities exists to
    // bind nodes to another one.
    auto context = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setName(QStringLiteral("source list"));
    context->setNotificationCenter(nullptr);
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

QList<QBTreeObjectPtr> QBTreeFactory::generateContent()
{
    const std::shared_ptr<QBLibraryAccess> lib = library();
    const std::shared_ptr<ManagedObjectContext> moc = lib ? lib->moc() : nullptr;
    // Without a library or a context the tree of the last build is returned unchanged.
    if (!moc)
        return m_nodes;
    m_nodes = buildTree(*moc, QBTreeBuildSettings::read(*lib, m_journalViewPerYear));
    return m_nodes;
}

// Works from its two parameters and returns a new list without touching m_nodes; generateContent
// is the one that keeps the result. The order in which nodes are added is the order shown. A
// failed fetch is logged and costs only the rows it would have given, never the whole tree.
QList<QBTreeObjectPtr> QBTreeFactory::buildTree(ManagedObjectContext& context, const QBTreeBuildSettings& settings)
{
    const QString documents = DocumentEntity::entityName();
    // The user's choice of the significant date decides which attribute the whole journal uses:
    // the years, the periods, the undated node and the badge ranges must all take this key.
    const QString key = settings.paymentDateSignificant ? QStringLiteral("paymentDate") : QStringLiteral("date");
    const PredicatePtr active = activePredicate();
    const PredicatePtr dated = format(QStringLiteral("(archived <> TRUE) AND %K != nil"), {key});
    // Documents marked busy are left out, so they do not show up as undated.
    const PredicatePtr undated =
        format(QStringLiteral("(archived <> TRUE) AND %K == nil AND (busy == nil OR busy == false)"), {key});
    const bool unconfirmedBadges = settings.showUnconfirmed;
    const auto inboxBadge = [&](const PredicatePtr& p) { return badgeForInboxWidthPredicate(p, unconfirmedBadges); };

    QList<QBTreeObjectPtr> nodes;
    const auto add = [&nodes](const QBTreeObjectPtr& node) { nodes.append(node); };

    auto all = makeNode<QBTreeObject>(QStringLiteral("All"), QStringLiteral("HomeTemplate"), QStringLiteral("all"));
    all->setPredicate(active);
    all->setSorting(byDateSorting());
    add(all);

    auto inbox = makeNode<QBTreeObject>(QStringLiteral("Unconfirmed"), QStringLiteral("UnconfirmedTemplate"),
                                        QStringLiteral("filter/inbox"));
    inbox->setPredicate(unconfirmedPredicate());
    inbox->setBadgePredicate(badgeForPredicate(inbox->predicate()));
    inbox->setSorting(byCreationSorting());
    add(inbox);

    if (settings.showPayment) {
        auto notPaid = makeNode<QBTreeObject>(QStringLiteral("Not Paid"), QStringLiteral("UnpaidTemplate"),
                                              QStringLiteral("filter/notpaid"));
        // Not paid means a gross amount other than 0, no payment date and no document type.
        notPaid->setPredicate(both(active, format(QStringLiteral("paymentDate == nil AND gross <> nil AND gross <> 0 "
                                                                 "AND documentType == nil"))));
        notPaid->setBadgePredicate(badgeForPredicate(notPaid->predicate()));
        notPaid->setSorting(byCreationSorting());
        add(notPaid);
    }

    auto starred = makeNode<QBStarTreeObject>(QStringLiteral("Starred"), QStringLiteral("StarMarkTemplate"),
                                              QStringLiteral("filter/starred"));
    // The starred state lives in the inbox attribute, the one a drop on this node sets. The node
    // with the uid "filter/inbox" has nothing to do with it and lists the unconfirmed documents.
    starred->setPredicate(both(active, format(QStringLiteral("inbox == TRUE"))));
    starred->setBadgePredicate(badgeForPredicate(starred->predicate()));
    starred->setSorting(byCreationSorting());
    add(starred);

    auto noFile = makeNode<QBTreeObject>(QStringLiteral("tree.nofile"), QStringLiteral("EmptyTemplate"),
                                         QStringLiteral("filter/empty"));
    noFile->setPredicate(both(active, format(QStringLiteral("filePath == nil"))));
    noFile->setBadgePredicate(badgeForPredicate(noFile->predicate()));
    noFile->setSorting(byCreationSorting());
    add(noFile);

    // Recent imports: from one day before the newest import's creation, unless the list was
    // reset later. The probe sorts by importGroupDate but reads dateCreated.
    QDateTime candidate;
    {
        // The first document of the newest import (the store's order within one date), as one
        // sorted fetch of one object.
        FetchRequest probe = FetchRequest::fetchRequestWithEntityName(documents);
        probe.predicate = active;
        probe.sortDescriptors = {SortDescriptor(QStringLiteral("importGroupDate"), false)};
        probe.fetchLimit = 1;
        auto first = context.executeFetchRequest(probe);
        if (!first)
            logWarn(QStringLiteral("Cannot read the newest import: %1"), first.error().message);
        else if (!first.value().isEmpty())
            if (const QDateTime created = static_cast<BaseEntity*>(first.value().first())->dateCreated(); created.isValid())
                candidate = dateByAddingDays(created, -1, 0, 0);
    }
    QDateTime threshold;
    // The later of the two instants wins. If the newest import was created on Tuesday at 14:00,
    // the candidate is Monday at 14:00: a reset on Tuesday at 12:00 is later and hides what was
    // imported before it, while a reset on Sunday changes nothing.
    if (settings.recentImportDate.isValid() && (!candidate.isValid() || candidate < settings.recentImportDate))
        threshold = settings.recentImportDate;
    else
        threshold = candidate;
    // With neither an import nor a reset the list begins at the start of today.
    if (!threshold.isValid())
        threshold = dayStart(settings.now);
    auto recent = makeNode<QBImportTreeObject>(QStringLiteral("Recent Imports"), QStringLiteral("RecentTemplate"),
                                               QStringLiteral("filter/recent"));
    recent->setPredicate(both(active, format(QStringLiteral("importGroupDate >= %@"), {PropertyValue(threshold)})));
    recent->setBadgePredicate(badgeForPredicate(recent->predicate()));
    recent->setSorting(byCreationSorting());
    // The text ends in a literal +0000, so the instant is converted to UTC first. A midnight at
    // UTC+2 therefore reads 22:00:00 of the day before.
    recent->setDateString(dayStart(settings.now).toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")));
    add(recent);

    auto trash = makeNode<QBTrashTreeObject>(QStringLiteral("Trash"), QStringLiteral("TrashTemplate"),
                                             QStringLiteral("journal/trash"));
    trash->setPredicate(trashPredicate());
    trash->setSorting(byUpdateSorting());
    trash->setTrash(true);
    add(trash);

    auto journal = makeNode<QBGroupTreeObject>(QStringLiteral("Journal"), QString(), QStringLiteral("journal"));
    journal->setSourceGroup(true);
    add(journal);

    // The years: one grouped fetch of the significant date key, then its distinct years.
    bool yearsFailed = false;
    std::set<int> years;
    {
        FetchRequest request = FetchRequest::fetchRequestWithEntityName(documents);
        request.predicate = dated;
        request.includesSubentities = false;
        // Grouping gives one row for each distinct date value, not for each year; the set then
        // reduces the rows to years and keeps them sorted.
        request.propertiesToGroupBy = {key};
        request.expressionsToFetch = {ExpressionDescription{QStringLiteral("count"), QStringLiteral("count:"), key}};
        auto rows = context.executeDictionaryFetch(request);
        if (!rows) {
            logWarn(QStringLiteral("Cannot read the journal's years: %1"), rows.error().message);
            yearsFailed = true;
        } else {
            for (const PropertyDictionary& row : rows.value()) {
                const PropertyValue v = row.value(key);
                if (v.isValue() && v.value().isDate())
                    years.insert(yearOfCommonEra(v.value().dateValue()));
            }
        }
    }
    const int n = settings.journalViewPerYear;
    const QStringList periodNames = QBGlobal::datePeriodNames().value(n);
    // The tally for these nodes uses start and end instead of running the predicate, so both must
    // be the very instants that periodPredicate returned for the node.
    const auto dateGroup = [&](const QDateTime& start, const QDateTime& end) {
        QBBadgeGroup group;
        group.kind = QBBadgeGroup::Kind::DateRange;
        group.base = unconfirmedPredicate();  // documents without the date fall in no range
        group.keyPath = key;
        group.start = start;
        group.end = end;
        return group;
    };
    // The set is ascending and is walked backwards, so the newest year comes first.
    for (auto it = years.rbegin(); it != years.rend(); ++it) {
        const int year = *it;
        auto yearNode = std::make_shared<QBJournalTreeObject>(QString::number(year));
        yearNode->setImage(QStringLiteral("FolderTemplate"));
        yearNode->setUid(QStringLiteral("journal/%1").arg(year));
        QDateTime start, end;
        yearNode->setPredicate(both(active, periodPredicate(key, year, 1, 12, &start, &end)));
        yearNode->setBadgePredicate(inboxBadge(yearNode->predicate()));
        if (yearNode->badgePredicate())
            yearNode->setBadgeGroup(dateGroup(start, end));
        yearNode->setSorting(byDateSorting());
        // k counts periods of n months. With n = 3 the periods start at months 1, 4, 7 and 10, and
        // the loop stops after k = 3 because 3 * 4 reaches 12. With n = 1 there are twelve passes,
        // with n = 4 three, with n = 6 two.
        for (int k = 0;; ++k) {
            auto period = std::make_shared<QBJournalTreeObject>(periodNames.value(k));
            period->setImage(QStringLiteral("FolderTemplate"));
            // The uid holds the period's number, not its month: "journal/2020/2" is February with
            // n = 1 but April to June with n = 3. A stored selection can thus point to another
            // period after the setting changes.
            period->setUid(QStringLiteral("journal/%1/%2").arg(year).arg(k + 1));
            period->setPredicate(both(active, periodPredicate(key, year, 1 + n * k, n, &start, &end)));
            period->setBadgePredicate(inboxBadge(period->predicate()));
            if (period->badgePredicate())
                period->setBadgeGroup(dateGroup(start, end));
            period->setSorting(byDateSorting());
            yearNode->addChild(period);
            if (n * (k + 1) >= 12)
                break;
        }
        journal->addChild(yearNode);
    }
    // The undated node appears if there are undated documents, and also when no year was found or
    // the years could not be read, so the journal always has a child. The count query runs only if
    // the first two tests fail.
    if (yearsFailed || years.empty() || context.qzCount(documents, undated) > 0) {
        auto others = makeNode<QBTreeObject>(QStringLiteral("no-date"), QStringLiteral("FolderTemplate"),
                                             QStringLiteral("journal/others"));
        others->setPredicate(undated);
        others->setSorting(byDateSorting());
        journal->addChild(others);
    }

    // The entity groups.
    struct EntityGroup {
        bool shown;
        QString titleKey;
        QString uid;
        QString entityName;
        QString image;
        QString relationFormat;  // the per-entity condition
        QString relationKey;
        bool toMany;
        QString unassignedTitle, unassignedUid, unassignedFormat, unassignedImage;
    };
    // The order here is the order of the groups in the list.
    const EntityGroup groups[] = {
        {settings.showSender, QStringLiteral("Contacts"), QStringLiteral("senders"), SenderEntity::entityName(),
         QStringLiteral("ProviderTemplate"), QStringLiteral("sender == %@"), QStringLiteral("sender"), false,
         QStringLiteral("no-provider"), QStringLiteral("senders/unassigned"), QStringLiteral("sender == nil"),
         QStringLiteral("ProviderTemplate")},
        {settings.showCategory, QStringLiteral("Categories"), QStringLiteral("categories"),
         CategoryEntity::entityName(), QString(), QStringLiteral("category == %@"), QStringLiteral("category"), false,
         QStringLiteral("no-category"), QStringLiteral("category/unassigned"), QStringLiteral("category == nil"),
         QStringLiteral("CategoryTemplate")},
        {settings.showTags, QStringLiteral("Tags"), QStringLiteral("tags"), TagEntity::entityName(),
         QStringLiteral("TagTemplate"), QStringLiteral("%@ IN tags"), QStringLiteral("tags"), true,
         QStringLiteral("no-tags"), QStringLiteral("tags/unassigned"), QStringLiteral("tags.@count == 0"),
         QStringLiteral("TagTemplate")},
    };
    for (const EntityGroup& g : groups) {
        if (!g.shown)
            continue;
        auto groupNode = makeNode<QBGroupTreeObject>(g.titleKey, QString(), g.uid);
        groupNode->setSourceGroup(true);
        add(groupNode);

        const auto makeEntityNode = [&](const QString& title) -> QBTreeObjectPtr {
            if (g.entityName == SenderEntity::entityName())
                return std::make_shared<QBSenderTreeObject>(title);
            if (g.entityName == CategoryEntity::entityName())
                return std::make_shared<QBCategoryTreeObject>(title);
            // Anything that is neither sender nor category becomes a tag node, so a new entity
            // group needs its own case above.
            return std::make_shared<QBTagTreeObject>(title);
        };

        FetchRequest request = FetchRequest::fetchRequestWithEntityName(g.entityName);
        if (settings.showArchived)
            request.predicate = active;
        request.sortDescriptors = {
            SortDescriptor(QStringLiteral("title"), true, SortDescriptor::Comparison::LocalizedCaseInsensitiveCompare)};
        auto entities = context.executeFetchRequest(request);
        if (!entities)
            logWarn(QStringLiteral("Cannot read the %1: %2"), g.entityName, entities.error().message);
        // After a failed fetch the loop has nothing to do, and the group still appears with its
        // "unassigned" node.
        for (ManagedObject* entity : entities ? entities.value() : QList<ManagedObject*>()) {
            auto* base = static_cast<BaseEntity*>(entity);
            QBTreeObjectPtr node = makeEntityNode(base->title());
            if (!g.image.isEmpty())
                node->setImage(g.image);
            node->setEditable(true);
            node->setUid(base->uid());
            node->setPredicate(both(active, format(g.relationFormat, {PropertyValue(entity)})));
            node->setBadgePredicate(inboxBadge(node->predicate()));
            // The group lets all entities of one kind share a query; its object ID then picks this
            // node's share out of the result. It has to describe the same documents as the badge
            // predicate: unconfirmed ones related to this entity.
            if (node->badgePredicate()) {
                QBBadgeGroup group;
                group.kind = g.toMany ? QBBadgeGroup::Kind::ToMany : QBBadgeGroup::Kind::ToOne;
                group.base = unconfirmedPredicate();
                group.keyPath = g.relationKey;
                group.object = entity->objectID();
                node->setBadgeGroup(group);
            }
            node->setEntity(entity);
            groupNode->addChild(node);
        }
        // This node gets no entity and no badge group. Its badge is therefore counted by a query
        // of its own, and a document dropped on the one under tags loses its tags.
        QBTreeObjectPtr unassigned = makeEntityNode(lc(g.unassignedTitle));
        unassigned->setImage(g.unassignedImage);
        unassigned->setUid(g.unassignedUid);
        unassigned->setEditable(false);
        unassigned->setPredicate(both(active, format(g.unassignedFormat)));
        unassigned->setBadgePredicate(inboxBadge(unassigned->predicate()));
        groupNode->addChild(unassigned);
    }
    for (const QBTreeObjectPtr& node : nodes)
        node->updateParents();
    return nodes;
}

// Binds the nodes to entities of the given context, for a tree that was built on another one.
// Headings, filters, periods and "unassigned" nodes have no object ID and are passed over.
void QBTreeFactory::resolveEntities(const QList<QBTreeObjectPtr>& nodes,
                                    const std::shared_ptr<ManagedObjectContext>& context)
{
    visit(nodes, [&](const QBTreeObjectPtr& node) {
        if (node->objectID())
            node->resolveEntity(context);
    });
}

QHash<QString, qint64> QBTreeFactory::badgeCounts() const
{
    // A copy is returned, so the caller can walk the counts without holding the lock.
    std::lock_guard lock(m_countsMutex);
    return m_badgeCounts;
}

qint64 QBTreeFactory::unconfirmedDocumentCount() const
{
    std::lock_guard lock(m_countsMutex);
    return m_unconfirmedCount;
}

// Sorts the nodes into groups that one query can serve and single ones that need their own, counts
// both, and merges the results into m_badgeCounts. It does not touch the nodes' badges;
// updateBadgesForNodes does that from the stored counts.
void QBTreeFactory::updateBadgeCountsForNodes(const QList<QBTreeObjectPtr>& nodes, ManagedObjectContext* context)
{
    if (isMainThread())
        qbModelAssert(false, QStringLiteral("Code running unexpectedly on main thread."), "![NSThread isMainThread]");
    if (!context)
        return;
    const QString documents = DocumentEntity::entityName();

    // Nodes that count together: one query per group of the same base, key and kind.
    QList<QBTreeObjectPtr> single;
    std::map<QString, QList<QBTreeObjectPtr>> grouped;
    visit(nodes, [&](const QBTreeObjectPtr& node) {
        if (!node->badgePredicate())
            return;
        if (const auto& g = node->badgeGroup(); g && g->base)
            grouped[QStringLiteral("%1|%2|%3").arg(int(g->kind)).arg(g->keyPath, g->base->description())].append(node);
        else
            single.append(node);
    });

    // Keyed by the text of the badge predicate, so nodes with equal predicates share one entry.
    QHash<QString, qint64> counted;
    for (const auto& [groupKey, members] : grouped) {
        const QBBadgeGroup& g = *members.first()->badgeGroup();
        bool ok = true;
        // A to-one relationship lets the store do the counting: grouped by the key, each row
        // brings an object and its number of documents.
        if (g.kind == QBBadgeGroup::Kind::ToOne) {
            FetchRequest request = FetchRequest::fetchRequestWithEntityName(documents);
            request.predicate = g.base;
            request.includesSubentities = false;
            request.propertiesToGroupBy = {g.keyPath};
            // The count of the key itself: every counted row has a value there.
            request.expressionsToFetch = {
                ExpressionDescription{QStringLiteral("count"), QStringLiteral("count:"), g.keyPath}};
            auto rows = context->executeDictionaryFetch(request);
            ok = rows.ok();
            if (!ok) {
                logWarn(QStringLiteral("Cannot count the badges: %1"), rows.error().message);
            } else {
                QHash<QString, qint64> byObject;  // the URI text, empty for no value
                for (const PropertyDictionary& row : rows.value()) {
                    const PropertyValue v = row.value(g.keyPath);
                    const QString id = v.isObjectID() ? v.objectID().uriRepresentation() : QString();
                    // Added up instead of assigned, because all rows without an object ID fall
                    // under the same empty text.
                    byObject[id] += row.value(QStringLiteral("count")).value().integerValue();
                }
                for (const QBTreeObjectPtr& node : members)
                    counted[node->badgePredicate()->description()] =
                        byObject.value(node->badgeGroup()->object ? node->badgeGroup()->object->uriRepresentation()
                                                                  : QString());
            }
        } else if (g.kind == QBBadgeGroup::Kind::DateRange) {
            // The base's documents (the unconfirmed ones: few), their dates tallied once.
            FetchRequest request = FetchRequest::fetchRequestWithEntityName(documents);
            request.predicate = g.base;
            request.includesSubentities = false;
            auto objects = context->executeFetchRequest(request);
            ok = objects.ok();
            if (!ok) {
                logWarn(QStringLiteral("Cannot count the badges: %1"), objects.error().message);
            } else {
                // Instants in milliseconds, so the tally compares plain numbers.
                const bool payment = g.keyPath == QLatin1String("paymentDate");
                std::vector<qint64> instants;
                instants.reserve(std::size_t(objects.value().size()));
                for (ManagedObject* o : objects.value()) {
                    const auto* d = static_cast<const DocumentEntity*>(o);
                    const QDateTime date = payment ? d->paymentDate() : d->date();
                    // Documents without the date lie in no period and are left out.
                    if (date.isValid())
                        instants.push_back(date.toMSecsSinceEpoch());
                }
                // The binary searches below need sorted input; with it each node costs two
                // searches instead of a pass over all documents.
                std::sort(instants.begin(), instants.end());
                for (const QBTreeObjectPtr& node : members) {
                    // Both bounds use lower_bound, so the start counts and the end does not, just
                    // as in periodPredicate. For the instants 100, 200, 200, 300 and a range from
                    // 200 to 300, from is at position 1 and to at position 3, which gives 2.
                    const auto from = std::lower_bound(instants.begin(), instants.end(),
                                                       node->badgeGroup()->start.toMSecsSinceEpoch());
                    const auto to = std::lower_bound(instants.begin(), instants.end(),
                                                     node->badgeGroup()->end.toMSecsSinceEpoch());
                    counted[node->badgePredicate()->description()] = qint64(to - from);
                }
            }
        } else {
            // A to-many key: the base's documents with their members, tallied once.
            FetchRequest request = FetchRequest::fetchRequestWithEntityName(documents);
            request.predicate = g.base;
            request.includesSubentities = false;
            // The loop below reads the relationship of each document; prefetching it avoids a
            // separate read per document.
            request.relationshipKeyPathsForPrefetching = {g.keyPath};
            auto objects = context->executeFetchRequest(request);
            ok = objects.ok();
            if (!ok) {
                logWarn(QStringLiteral("Cannot count the badges: %1"), objects.error().message);
            } else {
                QHash<ObjectID, qint64> byMember;
                for (ManagedObject* o : objects.value()) {
                    const PropertyValue members = o->valueForKey(g.keyPath);
                    // Each document counts once per member, even if its list names that member
                    // twice. A document with three tags adds 1 to each of the three.
                    QSet<ObjectID> seen;
                    for (const PropertyValue& m : members.isList() ? members.list() : PropertyValue::List())
                        if (m.isObjectID() && !seen.contains(m.objectID())) {
                            seen.insert(m.objectID());
                            ++byMember[m.objectID()];
                        }
                }
                for (const QBTreeObjectPtr& node : members)
                    counted[node->badgePredicate()->description()] =
                        node->badgeGroup()->object ? byMember.value(*node->badgeGroup()->object) : 0;
            }
        }
        if (!ok)
            for (const QBTreeObjectPtr& node : members)
                counted[node->badgePredicate()->description()] = 0;  // a failed count removes the badge
    }
    for (const QBTreeObjectPtr& node : single) {
        const QString key = node->badgePredicate()->description();
        // An equal predicate may already have been counted, by a group or by an earlier node, and
        // then needs no second query.
        if (!counted.contains(key))
            counted.insert(key, context->qzCount(documents, node->badgePredicate()));
    }
    const qint64 unconfirmed = context->qzCount(documents, dockBadgePredicate());

    // The queries ran without the lock. It is held only for the merge, so readers of the counts do
    // not wait for the store.
    std::lock_guard lock(m_countsMutex);
    for (auto it = counted.cbegin(); it != counted.cend(); ++it) {
        // Texts shorter than two characters are not used as keys; updateBadgesForNodes applies the
        // same limit.
        if (it.key().size() < 2)
            continue;
        // Only positive counts are kept, so a missing entry means no badge. Entries not counted in
        // this call stay as they are, which lets a call for part of the tree leave the other
        // badges alone.
        if (it.value() > 0)
            m_badgeCounts.insert(it.key(), it.value());
        else
            m_badgeCounts.remove(it.key());
    }
    m_unconfirmedCount = unconfirmed;
}

void QBTreeFactory::updateBadgesForNodes(const QList<QBTreeObjectPtr>& nodes)
{
    // One copy serves the whole walk, so all nodes show the same state of the counts even if a new
    // count finishes meanwhile.
    const QHash<QString, qint64> counts = badgeCounts();
    const std::function<void(const QList<QBTreeObjectPtr>&)> walk = [&](const QList<QBTreeObjectPtr>& list) {
        for (const QBTreeObjectPtr& node : list) {
            // An exception is caught per node, so one failing node does not keep the others from
            // getting their badges.
            try {
                if (node->badgePredicate()) {
                    const QString key = node->badgePredicate()->description();
                    if (key.size() >= 2) {
                        const auto it = counts.constFind(key);
                        // No entry clears the badge, so one left from an earlier count disappears
                        // when the count falls to 0.
                        node->setBadge(it == counts.constEnd() ? std::nullopt
                                                               : std::optional<QString>(QString::number(it.value())));
                    }
                }
            } catch (const std::exception& e) {
                logWarn(QStringLiteral("Error in updateBadgesForNodes: %1"), QString::fromUtf8(e.what()));
            }
            // Placed after the try block, so this step and the walk through the children also
            // happen when setting the badge failed.
            node->setCount(-1);
            walk(node->children());
        }
    };
    walk(nodes);
}
