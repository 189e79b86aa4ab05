// The library window's logic on a generated library: the time from a search text to the sorted
// list of all documents, against a plain SQLite LIKE over the same columns, and the source list's
// tree build and badge pass (with "ShowUnconfirmed" on).
//
// The window's list (offscreen): the time from a loaded library to the painted list, rearranges
// after one and after 10,000 changed documents, painting the viewport at 1,000 scroll positions
// beside a plain table over a standard item model with the same texts, the list's own memory per
// document, and the main-thread step of applying a rebuilt tree.
//
// The document commands on 10,000 selected documents of "all" (which hides the trash): validating
// the document menu, then starring, confirming (numbering every one) and trashing them, each with
// its save and the list's rearrange, in which the trashed rows leave the list. The trashed
// documents are put back afterwards, so that a kept library gives the next run the same start.
//
// bench_window           10,000 documents
// bench_window --full    100,000 documents, 1,000 contacts, 200 categories, 500 tags, ten years
// bench_window --rearrange   only the list shown and its rearranges (with either size)
// bench_window --search  only the search lines (with or without --full)
// bench_window --bulk    only the document commands (with either size)
#include "BenchLibrary.h"
#include "BenchSupport.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/LibraryModel.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBLibraryAccess.h"
#include "model/QBModelDefaults.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/VelLog.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ObservableSortedList.h"
#include "platform/store/PersistentStore.h"
#include "model/library/QBTemplateServices.h"
#include "platform/store/UndoManager.h"
#include "ui/kit/QBActions.h"
#include "ui/window/QBDocumentCommands.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBDocumentListState.h"
#include "ui/window/QBTreeFactory.h"

#include "model/SenderEntity.h"
#include "ui/window/QBDocumentListModel.h"
#include "ui/window/QBDocumentRowDelegate.h"
#include "ui/window/QBDocumentTableView.h"
#include "ui/window/QBOutlineView.h"
#include "ui/window/QBTreeController.h"

#include <QApplication>
#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QStandardItemModel>

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Library : QBLibraryAccess {
    std::shared_ptr<ManagedObjectContext> context;
    std::unique_ptr<QBBillvaneSettings> librarySettings = std::make_unique<QBBillvaneSettings>();
    QBBillvaneSettings* settings() const override { return librarySettings.get(); }
    std::shared_ptr<ManagedObjectContext> moc() const override { return context; }
};

using bench::msSince;
using bench::openContext;
using bench::percentile;

// The reference: one plain statement with LIKE over the same text columns.
double referenceSearch(sqlite3* db, const QString& word)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT _pk FROM BaseEntity WHERE (archived IS NOT 1) AND (content LIKE ?1 OR notes LIKE ?1 "
                       "OR title LIKE ?1 OR name LIKE ?1 OR currencyCode LIKE ?1) AND (rotation IS NOT 1) ORDER BY date",
                       -1, &s, nullptr);
    const QByteArray pattern = (QStringLiteral("%") + word + QStringLiteral("%")).toUtf8();
    sqlite3_bind_text(s, 1, pattern.constData(), int(pattern.size()), SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
        ++rows;
    sqlite3_finalize(s);
    return msSince(start);
}

}  // namespace

// Paints the table's viewport at `positions` scroll offsets; the time of each frame.
std::vector<double> frames(QTableView& table, const std::vector<int>& positions)
{
    std::vector<double> times;
    QScrollBar* scroll = table.verticalScrollBar();
    QImage frame(table.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (int value : positions) {
        scroll->setValue(value * scroll->maximum() / 1000);
        QCoreApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        table.viewport()->render(&frame);
        times.push_back(msSince(start));
    }
    return times;
}

// The figures of the window's list and source list.
void windowFigures(const QString& path, const std::shared_ptr<Library>& library, const QBTreeBuildSettings& settings,
                   bool rearrangeOnly = false)
{
    // --- list shown: a fresh context, from the loaded library to the painted rows ----------------
    auto moc = openContext(path);
    QBDocumentTableView table;
    table.resize(420, 760);
    std::unique_ptr<QBDocumentListModel> model;
    auto* delegate = new QBDocumentRowDelegate(&table);
    delegate->nodeUid = [] { return QStringLiteral("all"); };
    const auto shownStart = std::chrono::steady_clock::now();
    model = std::make_unique<QBDocumentListModel>(moc, QList<QBDocumentListModel::Column>{QBDocumentListModel::Document});
    model->setSortDescriptors(QBDocumentListState().sortDescriptors());
    (void)model->setFilterPredicate(QBDocumentListState::liveDocumentsPredicate());
    table.setModel(model.get());
    table.setItemDelegateForColumn(0, delegate);
    table.horizontalHeader()->setStretchLastSection(true);
    table.show();
    table.viewport()->repaint();
    bench::figure("list shown", msSince(shownStart), "ms");

    // --- memory: the list's own structures beyond the store's objects ----------------------------
    {
        const std::size_t before = bench::heapBytesInUse();
        auto second = std::make_unique<QBDocumentListModel>(moc, QList<QBDocumentListModel::Column>{QBDocumentListModel::Document});
        (void)second->rowOfObject(second->documentAt(0));  // the row hash
        const std::size_t after = bench::heapBytesInUse();
        const auto rows = second->rowCount();
        bench::figure("list memory per document", rows ? double(after - before) / rows : 0, "bytes");
    }

    // --- rearranges: one changed document, then 10,000 ----------------------------------------
    const QList<DocumentEntity*> documents = model->arrangedDocuments();
    table.selectionModel()->select(model->index(5, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    auto rearrange = [&](int changed) {
        for (int i = 0; i < changed && i < documents.size(); ++i)
            documents.at((i * 7919) % documents.size())->setDate(QDateTime(QDate(2030, 1, 1).addDays(-i), QTime(9, 0)));
        const auto start = std::chrono::steady_clock::now();
        moc->processPendingChanges();
        const double round = msSince(start);
        model->setNeedsRearrange();
        model->flushRearrange();
        std::fprintf(stderr, "(%d changed: the context's round %.1f ms, the rearrange after it %.1f ms)\n", changed,
                     round, msSince(start) - round);
        return msSince(start);
    };
    const double one = rearrange(1);
    const double many = rearrange(std::min<int>(10000, int(documents.size())));
    bench::figure("list rearrange", one, "ms");
    bench::figure("list rearrange 10000", many, "ms");
    moc->rollback();
    if (rearrangeOnly) {
        table.setModel(nullptr);
        return;
    }

    // --- frames: ours beside a plain table over a standard item model with the same texts -------
    std::vector<int> positions;
    QRandomGenerator random(7);
    for (int i = 0; i < 1000; ++i)
        positions.push_back(int(random.bounded(1001)));
    std::vector<double> ourFrames = frames(table, positions);
    QStandardItemModel plain(int(documents.size()), 3);
    const QLocale locale;
    for (int row = 0; row < documents.size(); ++row) {
        DocumentEntity* d = documents.at(row);
        SenderEntity* sender = d->sender();
        plain.setItem(row, 0, new QStandardItem(sender ? sender->title() : d->title()));
        plain.setItem(row, 1, new QStandardItem(locale.toString(d->date().date(), QLocale::ShortFormat) + QStringLiteral(" · ") + d->title()));
        plain.setItem(row, 2, new QStandardItem(d->gross() ? d->gross()->toLocaleString(locale, 2, 2) : QString()));
    }
    QTableView reference;
    reference.resize(420, 760);
    reference.setModel(&plain);
    reference.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    reference.verticalHeader()->setDefaultSectionSize(QBDocumentRowDelegate::rowHeight);
    reference.verticalHeader()->hide();
    reference.show();
    std::vector<double> referenceFrames = frames(reference, positions);
    bench::figure("list frame p50", percentile(ourFrames, 0.5), "ms");
    bench::figure("list frame p99", percentile(ourFrames, 0.99), "ms");
    double ourTotal = 0, referenceTotal = 0;
    for (double v : ourFrames)
        ourTotal += v;
    for (double v : referenceFrames)
        referenceTotal += v;
    bench::ratio("list frame", ourTotal, referenceTotal);
    reference.setModel(nullptr);
    table.setModel(nullptr);

    // --- tree apply: the main-thread step of a rebuild -----------------------------------------
    QList<QBTreeObjectPtr> nodes;
    std::thread worker([&] {
        auto context = QBTreeFactory::readingContext(moc->persistentStoreCoordinator());
        nodes = QBTreeFactory::buildTree(*context, settings);
    });
    worker.join();
    QBOutlineView outline;
    outline.resize(220, 760);
    QBTreeController controller(&outline);
    controller.setContent(QBTreeFactory::buildTree(*moc, settings));
    outline.show();
    QBTreeFactory factory;
    factory.setLibrary(library);
    const auto applyStart = std::chrono::steady_clock::now();
    QBTreeFactory::resolveEntities(nodes, moc);
    factory.updateBadgesForNodes(nodes);
    controller.setContent(nodes);
    outline.viewport()->repaint();
    bench::figure("tree apply", msSince(applyStart), "ms");
    factory.setLibrary(nullptr);
}

// The document commands on 10,000 selected documents of the list.
void commandFigures(const QString& path)
{
    // The library's store as the application opens it: commits go to the write-ahead log.
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(libraryManagedObjectModel());
    StoreOptions options;
    options.journalMode = QStringLiteral("WAL");
    if (auto added = coordinator->addPersistentStore(path, options); !added) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), qPrintable(added.error().message));
        return;
    }
    auto moc = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::MainQueue);
    moc->setPersistentStoreCoordinator(coordinator);
    moc->setNotificationCenter(nullptr);
    moc->setUndoManager(std::make_shared<UndoManager>());
    QBDocumentTableView table;
    table.resize(420, 760);
    auto model = std::make_unique<QBDocumentListModel>(moc, QList<QBDocumentListModel::Column>{QBDocumentListModel::Document});
    model->setSortDescriptors(QBDocumentListState().sortDescriptors());
    (void)model->setFilterPredicate(
        Predicate::andPredicate({QBTreeFactory::activePredicate(), QBDocumentListState::liveDocumentsPredicate()}));
    table.setModel(model.get());
    table.show();
    QBDocumentListArrayController controller(model.get(), table.selectionModel());
    const int rows = model->rowCount();
    const int count = std::min(10000, rows);
    // Unconfirmed and without reference, so that confirming numbers every one.
    for (int row = 0; row < count; ++row) {
        DocumentEntity* d = model->documentAt(row);
        d->setConfirmed(false);
        d->setName(QString());
        d->setInbox(false);
    }
    if (!moc->save())
        std::fprintf(stderr, "save failed\n");
    // The search index takes in what earlier saves noted before the timing starts, so that its
    // catching up does not wait on the lock during the first command.
    const EntityDescription* documentEntity = coordinator->model().entityNamed(DocumentEntity::entityName());
    static_cast<void>(moc->firstPersistentStore()->searchIndexMatches(
        documentEntity, {{QStringLiteral("name"), QStringLiteral("settle")}}));
    model->setNeedsRearrange();
    model->flushRearrange();
    table.selectionModel()->select(QItemSelection(model->index(0, 0), model->index(count - 1, 0)),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // --- validate: the whole document menu for the selection, as when it opens --------------------
    QMenu menu;
    QBDocumentCommands::addDocumentMenuItems(&menu);
    std::vector<double> validations;
    for (int round = 0; round < 20; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const QBDocumentCommands::Summary summary = QBDocumentCommands::summarize(controller.selectedObjects());
        for (QAction* item : menu.actions())
            if (!item->isSeparator() && QBDocumentCommands::handles(QBActions::actionName(item)))
                QBDocumentCommands::validateItem(item, summary, true);
        validations.push_back(msSince(start));
    }
    bench::figure("validate " + std::to_string(count), percentile(validations, 0.5), "ms");

    // --- the changes: each with its save and the list's rearrange ---------------------------------
    const QByteArray pattern = QBTemplateServices::shared().defaultPatternForKey(QStringLiteral("referencePattern")).value_or(QByteArray());
    std::int64_t counter = 1;
    const QBDocumentCommands::ReferenceNumbers numbers = [&](qsizetype needed) {
        QStringList out;
        const auto started = std::chrono::steady_clock::now();
        const QDateTime now = QDateTime::currentDateTime();
        for (qsizetype i = 0; i < needed; ++i)
            out.append(QBTemplateServices::shared().renderReference(pattern, counter + i, now).value_or(QString()));
        counter += needed;
        std::fprintf(stderr, "(%lld reference numbers rendered in %.1f ms)\n", static_cast<long long>(needed), msSince(started));
        return out;
    };
    const auto timed = [&](const char* name, const std::function<void(const QList<DocumentEntity*>&)>& command) {
        const QList<DocumentEntity*> selected = controller.selectedObjects();
        const auto start = std::chrono::steady_clock::now();
        command(selected);
        model->setNeedsRearrange();
        model->flushRearrange();
        bench::figure(name, msSince(start), "ms");
    };
    timed("bulk star", [&](const QList<DocumentEntity*>& docs) { QBDocumentCommands::toggleStars(*moc, docs); });
    timed("bulk confirm", [&](const QList<DocumentEntity*>& docs) {
        QBDocumentCommands::confirmDocuments(*moc, docs, false, numbers);
    });
    QList<DocumentEntity*> trashed;
    timed("bulk trash", [&](const QList<DocumentEntity*>& docs) {
        trashed = docs;
        QBDocumentCommands::trashDocuments(*moc, docs, nullptr);
    });
    if (moc->hasChanges())
        std::fprintf(stderr, "the commands left changes unsaved\n");
    if (model->rowCount() + trashed.size() != rows)
        std::fprintf(stderr, "the trashed documents did not all leave the list\n");
    for (DocumentEntity* d : trashed)
        d->setArchived(false);
    if (!moc->save())
        std::fprintf(stderr, "putting the documents back failed\n");
    table.setModel(nullptr);
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto log = std::make_shared<VelLog>(QString());
    log->setEchoToStandardError(false);
    log->setMinimumLevel(VelLogLevel::Error);
    VelLog::setSharedObject(log);

    const bool full = bench::fullRun(argc, argv);
    const int documents = full ? 100000 : 10000;
    auto defaults = std::make_shared<QBUserDefaults>();
    for (const char* flag : {"showPayment", "showSender", "showCategory", "showTags", "ShowUnconfirmed"})
        defaults->setBool(true, QString::fromLatin1(flag));
    QBUserDefaults::setStandard(defaults);
    QBModelDefaults::setBoolLookup([](const QString& key) { return QBUserDefaults::standard()->boolForKey(key); });

    // VANTEO_BENCH_LIBRARY names a file that keeps the generated library for later runs.
    QTemporaryDir dir;
    const QString kept = qEnvironmentVariable("VANTEO_BENCH_LIBRARY");
    const QString path = kept.isEmpty() ? dir.filePath(QStringLiteral("database.sqlite")) : kept;
    if (kept.isEmpty() || !QFile::exists(kept)) {
        const double generating = bench::seconds([&] { bench::generate(path, documents, full ? 1000 : 100, full ? 200 : 20, full ? 500 : 50); });
        std::fprintf(stderr, "(generated %d documents in %.1f s)\n", documents, generating);
    }

    bool bulkOnly = false;
    for (int i = 1; i < argc; ++i)
        bulkOnly = bulkOnly || std::strcmp(argv[i], "--bulk") == 0;
    if (bulkOnly) {
        std::printf("documents: %d\n", documents);
        commandFigures(path);
        return 0;
    }

    auto library = std::make_shared<Library>();
    library->context = openContext(path);
    const std::shared_ptr<ManagedObjectContext>& moc = library->context;
    const EntityDescription* entity = moc->persistentStoreCoordinator()->model().entityNamed(DocumentEntity::entityName());
    std::printf("documents: %d\n", documents);
    if (std::any_of(argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, "--rearrange") == 0; })) {
        windowFigures(path, library, QBTreeBuildSettings::read(*library, 1), true);
        return 0;
    }
    bench::figure("index size per document", double(moc->firstPersistentStore()->searchIndexSize(entity)) / documents,
                  "bytes");

    // --- search: from the text to the sorted list of "all" --------------------------------------
    QBTreeFactory factory;
    factory.setLibrary(library);
    const double firstBuild = bench::seconds([&] { factory.generateContent(); }) * 1000;
    const QBTreeObjectPtr all = factory.nodes().first();

    ObservableSortedList list(moc, DocumentEntity::entityName(), {}, QBDocumentListState().sortDescriptors());
    list.forceLoad();
    bool changed = false;
    QObject::connect(&list, &ObservableSortedList::reset, [&] { changed = true; });

    struct SearchText {
        const char* text;
        const char* reference;  // the word the plain statement looks for
    };
    const SearchText texts[] = {
        {"rechnung", "rechnung"}, {"zirbelholz", "zirbelholz"}, {"hotel taxi", "hotel"},
        {"\"vielen dank\"", "vielen dank"}, {"49,90", "49,90"}, {">100", "100"}, {"#tag17", "tag17"},
        {"@müller", "müller"}, {"-kaffee", "kaffee"}, {"qx", "qx"},
    };
    std::vector<double> ours;
    std::vector<double> shortTimes;
    std::vector<double> reference;
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const int rounds = full ? 5 : 10;
    for (int round = 0; round < rounds; ++round) {
        for (const SearchText& t : texts) {
            const PredicatePtr predicate =
                QBDocumentListState::listPredicate(all.get(), QString::fromUtf8(t.text), nullptr);
            changed = false;
            const auto start = std::chrono::steady_clock::now();
            if (!list.setFilterPredicate(predicate)) {
                std::fprintf(stderr, "the filter was refused: %s\n", t.text);
                return 1;
            }
            const double ms = msSince(start);
            if (!changed)
                std::fprintf(stderr, "no change signal for %s\n", t.text);
            // Texts under three letters have no trigram: the index scans for them, timed apart.
            const bool shortText = QString::fromUtf8(t.text).size() < 3;
            if (round > 0 && shortText)
                shortTimes.push_back(ms);
            else if (round > 0)  // the first round warms the caches
                ours.push_back(ms);
            if (round == 1)
                std::fprintf(stderr, "(%s: %lld documents, %.1f ms)\n", t.text,
                             static_cast<long long>(list.arrangedObjects().size()), ms);
            const double ref = referenceSearch(raw, QString::fromUtf8(t.reference));
            if (round > 0 && !shortText)
                reference.push_back(ref);
        }
    }
    sqlite3_close(raw);
    bench::figure("search p50", percentile(ours, 0.5), "ms");
    bench::figure("search p95", percentile(ours, 0.95), "ms");
    bench::figure("search short p95", percentile(shortTimes, 0.95), "ms");
    double oursTotal = 0, referenceTotal = 0;
    for (double v : ours)
        oursTotal += v;
    for (double v : reference)
        referenceTotal += v;
    bench::ratio("search", oursTotal, referenceTotal);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--search") == 0)
            return 0;

    // --- tree: a build and a full badge pass off the main thread, applied on it -----------------
    // Run twice: first on a store that has counted nothing yet, then after a save, as every save
    // asks for a rebuild (the store keeps its counts through its own saves).
    double building = 0, counting = 0, resolving = 0, applying = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            auto* first = static_cast<DocumentEntity*>(list.content().first());
            first->setInbox(!first->inbox().value_or(false));
            if (!moc->save()) {
                std::fprintf(stderr, "save failed\n");
                return 1;
            }
        }
        const QBTreeBuildSettings settings = QBTreeBuildSettings::read(*library, factory.journalViewPerYear());
        QList<QBTreeObjectPtr> nodes;
        std::thread worker([&] {
            auto context = QBTreeFactory::readingContext(moc->persistentStoreCoordinator());
            building = bench::seconds([&] { nodes = QBTreeFactory::buildTree(*context, settings); }) * 1000;
            auto badges = QBTreeFactory::readingContext(moc->persistentStoreCoordinator());
            counting = bench::seconds([&] { factory.updateBadgeCountsForNodes(nodes, badges.get()); }) * 1000;
        });
        worker.join();
        resolving = bench::seconds([&] { QBTreeFactory::resolveEntities(nodes, moc); }) * 1000;
        applying = bench::seconds([&] { factory.updateBadgesForNodes(nodes); }) * 1000;
        std::fprintf(stderr, "(%s: build %.1f ms, badge pass %.1f ms, resolving on the main thread %.2f ms, "
                             "applying %.2f ms; %lld badge keys)\n",
                     pass == 0 ? "before any count" : "after a save", building, counting, resolving, applying,
                     static_cast<long long>(factory.badgeCounts().size()));
    }
    bench::figure("tree first build", firstBuild, "ms");
    bench::figure("tree build", building, "ms");
    bench::figure("badge pass", counting, "ms");
    bench::figure("badge apply", applying, "ms");
    factory.setLibrary(nullptr);

    windowFigures(path, library, QBTreeBuildSettings::read(*library, factory.journalViewPerYear()));
    commandFigures(path);
    return 0;
}
