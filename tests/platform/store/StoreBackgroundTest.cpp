// What the store does on its own thread: copying the write-ahead log back into the file, and the
// search index catching up in pieces, with saves of this and another connection in between.

#include "StoreFixture.h"

#include <QFile>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

using namespace storetest;

namespace {

// Notes whose title and body the store's search index takes in; the flag is not indexed.
std::shared_ptr<ManagedObjectModel> noteModel()
{
    auto model = std::make_shared<ManagedObjectModel>();
    EntityDescription& note = model->addEntity(QStringLiteral("Note"));
    note.addAttribute(QStringLiteral("title"), AttributeType::String);
    note.addAttribute(QStringLiteral("body"), AttributeType::String).setLoadedOnDemand(true);
    note.addAttribute(QStringLiteral("flag"), AttributeType::Boolean);
    note.setSearchIndexedAttributes({QStringLiteral("title"), QStringLiteral("body")});
    auto ok = model->finalize();
    EXPECT_TRUE(ok.ok()) << (ok.ok() ? "" : ok.error().message.toStdString());
    return model;
}

// One number from a statement on a connection of its own; -1 when it fails.
std::int64_t rawNumber(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    std::int64_t value = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            value = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return value;
}

// Polls `done` for up to a minute (a loaded machine gets time).
bool eventually(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        QThread::msleep(50);
    }
    return done();
}

}  // namespace

// Saves that fill the log reach the file itself while the store stays open: a copy of the file
// without its log holds every row, and the store goes on saving and reading after.
TEST(StoreBackground, TheLogIsCopiedIntoTheFileWhileTheStoreStaysOpen)
{
    StoreOptions options;
    options.journalMode = QStringLiteral("WAL");
    StoreFixture f;
    f.open(options);
    const QString text(12000, QLatin1Char('x'));  // some 5 MB in all: well over the log's limit
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(f.item(QStringLiteral("item %1").arg(i))->setValueForKey(QStringLiteral("content"), text).ok());
    ASSERT_TRUE(f.context->save().ok());

    const QString copy = f.dir.filePath(QStringLiteral("copy.sqlite"));
    const bool copied = eventually([&] {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(copy + QLatin1String(suffix));
        return QFile::copy(f.path(), copy) &&
               rawNumber(copy, "SELECT count(*) FROM Base WHERE length(content) = 12000") == 400;
    });
    EXPECT_TRUE(copied);

    f.item(QStringLiteral("after"));
    ASSERT_TRUE(f.context->save().ok());
    f.reopen(options);
    EXPECT_EQ(f.context->qzCount(QStringLiteral("Item")), 401);
    EXPECT_EQ(f.fetch(QStringLiteral("Item"), QStringLiteral("content == %@"), {PropertyValue(text)}).size(), 400);
}

// The index answers exactly what the notes hold after catching up on its own thread, in pieces,
// with saves of flags and texts of this store and of another connection in between; a change of
// the flag alone notes no row for it, a change of a text does.
TEST(StoreBackground, TheIndexCatchesUpInPiecesAndTakesInOnlyChangedTexts)
{
    for (const char* mode : {"DELETE", "WAL"}) {
        SCOPED_TRACE(mode);
        StoreOptions options;
        options.journalMode = QString::fromLatin1(mode);
        StoreFixture f;
        f.model = noteModel();
        f.open(options);
        PersistentStore& store = *f.coordinator->persistentStores().first();
        const EntityDescription* entity = f.model->entityNamed(QStringLiteral("Note"));
        const char* queued = "SELECT count(*) FROM _search_Note_queue";

        // What each note holds, by key, kept beside the store.
        std::map<std::int64_t, std::pair<QString, QString>> held;
        QList<ManagedObject*> notes;
        const auto set = [&](ManagedObject* note, const QString& title, const QString& body) {
            ASSERT_TRUE(note->setValueForKey(QStringLiteral("title"), title).ok());
            ASSERT_TRUE(note->setValueForKey(QStringLiteral("body"), body).ok());
            held[note->objectID().primaryKey()] = {title, body};
        };
        for (int i = 0; i < 1500; ++i) {
            ManagedObject* note = f.context->insertNewObject(QStringLiteral("Note"));
            set(note, QStringLiteral("title %1 %2").arg(i).arg(i % 3 ? "alpha" : "beta"),
                QStringLiteral("body of %1 with gamma%2 ").arg(i).arg(i % 11).repeated(20));
            notes.append(note);
        }
        ASSERT_TRUE(f.context->save().ok());
        for (int round = 0; round < 3; ++round) {
            for (int i = round; i < notes.size(); i += 7)
                set(notes[i], QStringLiteral("renamed %1 delta%2").arg(i).arg(round), held[notes[i]->objectID().primaryKey()].second);
            for (int i = round; i < notes.size(); i += 5)
                ASSERT_TRUE(notes[i]->setValueForKey(QStringLiteral("flag"), (i + round) % 2 == 0).ok());
            ASSERT_TRUE(f.context->save().ok());
        }
        // Another connection: a text and a flag, then a save here that wakes the catching up.
        const std::int64_t outside = notes[10]->objectID().primaryKey();
        rawExec(f.path(), QStringLiteral("UPDATE Note SET body = 'written outside epsilon' WHERE _pk = %1").arg(outside).toUtf8().constData());
        rawExec(f.path(), "UPDATE Note SET flag = 1");
        held[outside].second = QStringLiteral("written outside epsilon");
        set(notes[20], QStringLiteral("last zeta"), held[notes[20]->objectID().primaryKey()].second);
        ASSERT_TRUE(f.context->save().ok());

        // The store's own thread takes in every noted row.
        EXPECT_TRUE(eventually([&] { return rawNumber(f.path(), queued) == 0; }));

        const QStringList texts = {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma7"),
                                   QStringLiteral("delta1"), QStringLiteral("delta2"), QStringLiteral("epsilon"),
                                   QStringLiteral("zeta"), QStringLiteral("title 1"), QStringLiteral("of 149 ")};
        QList<std::pair<QString, QString>> tests;
        for (const QString& text : texts)
            tests.append({QStringLiteral("title body"), text});
        const auto answers = store.searchIndexMatches(entity, tests);
        ASSERT_TRUE(answers.ok()) << answers.error().message.toStdString();
        for (qsizetype t = 0; t < texts.size(); ++t) {
            std::set<std::int64_t> expected;
            for (const auto& [key, values] : held)
                if (values.first.contains(texts[t]) || values.second.contains(texts[t]))
                    expected.insert(key);
            const QSet<std::int64_t>& found = answers.value()[t];
            EXPECT_EQ(std::set<std::int64_t>(found.begin(), found.end()), expected) << texts[t].toStdString();
        }

        // Flags alone: nothing to take in. A text: its row, and the index follows.
        for (ManagedObject* note : notes)
            ASSERT_TRUE(note->setValueForKey(QStringLiteral("flag"), false).ok());
        ASSERT_TRUE(f.context->save().ok());
        EXPECT_EQ(rawNumber(f.path(), queued), 0);
        set(notes[30], QStringLiteral("now omicron"), QStringLiteral("and theta"));
        ASSERT_TRUE(f.context->save().ok());
        const auto after = store.searchIndexMatches(entity, {{QStringLiteral("title"), QStringLiteral("omicron")},
                                                             {QStringLiteral("body"), QStringLiteral("theta")},
                                                             {QStringLiteral("title"), QStringLiteral("renamed 30 ")}});
        ASSERT_TRUE(after.ok());
        const std::int64_t key = notes[30]->objectID().primaryKey();
        EXPECT_EQ(after.value()[0], QSet<std::int64_t>{key});
        EXPECT_EQ(after.value()[1], QSet<std::int64_t>{key});
        EXPECT_TRUE(after.value()[2].isEmpty());
    }
}

// Reads that follow one another without a pause keep the index's pieces waiting, but not for
// good: the noted rows are all taken in while the reads go on, and a search then needs no
// catching up of its own.
TEST(StoreBackground, TheIndexKeepsCatchingUpWhileReadsGoOnWithoutAPause)
{
    StoreFixture f;
    f.model = noteModel();
    f.open();
    PersistentStore& store = *f.coordinator->persistentStores().first();
    const EntityDescription* entity = f.model->entityNamed(QStringLiteral("Note"));
    QList<ObjectID> ids;
    for (int i = 0; i < 1000; ++i) {
        ManagedObject* note = f.context->insertNewObject(QStringLiteral("Note"));
        ASSERT_TRUE(note->setValueForKey(QStringLiteral("title"), QStringLiteral("note %1 omega").arg(i)).ok());
        ids.append(note->objectID());
    }
    ASSERT_TRUE(f.context->save().ok());
    ASSERT_GT(rawNumber(f.path(), "SELECT count(*) FROM _search_Note_queue"), 0);

    // A read every few milliseconds, from the saving thread and another one.
    std::atomic<bool> reading{true};
    std::atomic<int> failures{0};
    std::thread other([&] {
        for (int i = 0; reading; ++i) {
            if (!store.snapshot(ids[i % ids.size()]).ok())
                ++failures;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool caughtUp = false;
    for (int i = 0; !caughtUp && std::chrono::steady_clock::now() < until; ++i) {
        if (!store.snapshot(ids[(i * 7) % ids.size()]).ok())
            ++failures;
        caughtUp = i % 20 == 0 && rawNumber(f.path(), "SELECT count(*) FROM _search_Note_queue") == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    reading = false;
    other.join();
    EXPECT_TRUE(caughtUp);
    EXPECT_EQ(failures.load(), 0);

    const auto answers = store.searchIndexMatches(entity, {{QStringLiteral("title"), QStringLiteral("omega")}});
    ASSERT_TRUE(answers.ok()) << answers.error().message.toStdString();
    EXPECT_EQ(answers.value().first().size(), 1000);
}
