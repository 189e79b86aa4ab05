#pragma once

#include "model/QBBillvaneUtil.h"
#include "ui/window/QBTreeObject.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <memory>
#include <mutex>

class ManagedObjectContext;
class PersistentStoreCoordinator;

// What a build of the tree reads from the user defaults and the library settings. Read on the
// main thread and handed to the build, wherever it runs.
struct QBTreeBuildSettings {
    bool paymentDateSignificant = false;
    bool showPayment = true;
    bool showSender = true;
    bool showCategory = true;
    bool showTags = true;
    bool showUnconfirmed = false;
    bool showArchived = false;
    QDateTime recentImportDate;  // invalid: not set
    int journalViewPerYear = 1;
    QDateTime now;

    // The user defaults, the library's settings and the present time.
    static QBTreeBuildSettings read(const QBLibraryAccess& library, int journalViewPerYear);
};

// Builds the source list's tree from the library's store and counts its badges.
//
// Threads: the first build, when the pane appears, runs on the main thread through the main
// context (generateContent()). Later builds run off the main thread through a reading context on
// the store's coordinator (buildTree() with readingContext()), which sees saved data only; their
// entity nodes carry object IDs and are resolved to main-context objects on the main thread
// (resolveEntities()) just before the tree is applied. A badge pass counts off the main thread on
// a reading context of its own; its counts are applied on the main thread.
//
// Badge counts are keyed by the text form of each badge predicate, in which objects print as
// their URIs, so trees built on different contexts share their keys.
class QBTreeFactory : public QBBillvaneUtil {
public:
    QBTreeFactory();
    ~QBTreeFactory() override;

    // The shared predicates and sortings.
    static PredicatePtr activePredicate();       // (archived <> TRUE)
    static PredicatePtr unconfirmedPredicate();  // (archived <> TRUE) AND confirmed <> TRUE
    static PredicatePtr trashPredicate();        // archived == TRUE
    // The launcher's count: (archived <> TRUE) AND (confirmed == nil OR confirmed == false).
    static PredicatePtr dockBadgePredicate();
    static QList<SortDescriptor> byDateSorting();
    static QList<SortDescriptor> byUpdateSorting();
    static QList<SortDescriptor> byCreationSorting();

    // Builds the whole tree through the library's main context (main thread), keeps it as
    // `nodes` and answers it; the previous nodes when the library has no context.
    QList<QBTreeObjectPtr> generateContent();
    // Builds a tree through any context, with the settings read beforehand. Entity nodes carry
    // their object IDs and the context's objects.
    static QList<QBTreeObjectPtr> buildTree(ManagedObjectContext& context, const QBTreeBuildSettings& settings);
    // A private context on the coordinator, without parent, for reading saved data off the main
    // thread.
    static std::shared_ptr<ManagedObjectContext> readingContext(
        const std::shared_ptr<PersistentStoreCoordinator>& coordinator);
    // Points every entity node of the tree at its object in the context (main thread).
    static void resolveEntities(const QList<QBTreeObjectPtr>& nodes, const std::shared_ptr<ManagedObjectContext>& context);

    const QList<QBTreeObjectPtr>& nodes() const { return m_nodes; }
    void setNodes(QList<QBTreeObjectPtr> nodes) { m_nodes = std::move(nodes); }
    // Appends the node to the parent's children, or to `nodes` without parent.
    void addObject(const QBTreeObjectPtr& node, const QBTreeObjectPtr& parent = nullptr);

    int journalViewPerYear() const { return m_journalViewPerYear; }
    // 3, 4 and 6 stay, anything else becomes 1; written to the library setting
    // "JournalViewPerYear" and synchronised. Does not rebuild.
    void setJournalViewPerYear(int value);
    static int normalizedJournalViewPerYear(qint64 value);

    static PredicatePtr badgeForPredicate(const PredicatePtr& predicate) { return predicate; }
    // With a predicate: its AND with the unconfirmed predicate while "ShowUnconfirmed" is on,
    // else nothing; without one, the unconfirmed predicate.
    static PredicatePtr badgeForInboxWidthPredicate(const PredicatePtr& predicate, bool showUnconfirmed);

    // Counts the documents of every node's badge predicate into badgeCounts() (off the main
    // thread), and the launcher's count.
    void updateBadgeCountsForNodes(const QList<QBTreeObjectPtr>& nodes, ManagedObjectContext* context);
    // Copies the counts into the nodes' badges (main thread); every visited node's count becomes -1.
    void updateBadgesForNodes(const QList<QBTreeObjectPtr>& nodes);

    QHash<QString, qint64> badgeCounts() const;
    qint64 unconfirmedDocumentCount() const;

private:
    QList<QBTreeObjectPtr> m_nodes;
    int m_journalViewPerYear = 1;
    mutable std::mutex m_countsMutex;
    QHash<QString, qint64> m_badgeCounts;
    qint64 m_unconfirmedCount = 0;
};
