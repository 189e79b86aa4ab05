#pragma once

// A small library for the window's logic: a store in a temporary folder, the registered user
// defaults, library settings in memory, and helpers that add documents and entities.

#include "platform/foundation/QBUserDefaults.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBCoreData.h"
#include "model/QBLibraryAccess.h"
#include "model/QBModelDefaults.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Decimal.h"
#include "platform/store/ManagedObjectContext.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace windowtest {

// The library as the window's logic sees it: its main context and settings.
struct FixtureLibrary : QBLibraryAccess {
    std::shared_ptr<ManagedObjectContext> context;
    std::unique_ptr<QBBillvaneSettings> librarySettings = std::make_unique<QBBillvaneSettings>();

    QBBillvaneSettings* settings() const override { return librarySettings.get(); }
    std::shared_ptr<ManagedObjectContext> moc() const override { return context; }
};

// The defaults the application registers when it starts, in a store of this test's own.
inline std::shared_ptr<QBUserDefaults> installRegisteredDefaults(const QString& path)
{
    auto defaults = std::make_shared<QBUserDefaults>(path);
    defaults->registerDefaults(QBUserDefaults::applicationDefaults());
    QBUserDefaults::setStandard(defaults);
    QBModelDefaults::setBoolLookup([](const QString& key) { return QBUserDefaults::standard()->boolForKey(key); });
    return defaults;
}

inline QDateTime day(int y, int m, int d, int h = 12)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0));
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = installRegisteredDefaults(dir.filePath(QStringLiteral("defaults.plist")));
        stack = std::make_unique<QBCoreData>(dir.filePath(QStringLiteral("library/database.sqlite")));
        moc = stack->moc();
        ASSERT_NE(moc, nullptr);
        moc->setNotificationCenter(nullptr);
        library = std::make_shared<FixtureLibrary>();
        library->context = moc;
    }

    void TearDown() override
    {
        library.reset();
        moc.reset();
        stack.reset();
        QBModelDefaults::setBoolLookup({});
        QBUserDefaults::setStandard(nullptr);
    }

    SenderEntity* sender(const QString& title)
    {
        auto* s = moc->insertNewObject<SenderEntity>();
        s->setTitle(title);
        return s;
    }
    CategoryEntity* category(const QString& title)
    {
        auto* c = moc->insertNewObject<CategoryEntity>();
        c->setTitle(title);
        return c;
    }
    TagEntity* tag(const QString& title)
    {
        auto* t = moc->insertNewObject<TagEntity>();
        t->setTitle(title);
        return t;
    }
    // A confirmed, dated document titled `title`; the test sets the rest.
    DocumentEntity* document(const QString& title, const QDateTime& date = day(2024, 5, 10))
    {
        auto* d = moc->insertNewObject<DocumentEntity>();
        d->setTitle(title);
        d->setDate(date);
        d->setConfirmed(true);
        return d;
    }
    void save() { ASSERT_TRUE(moc->save().ok()); }
    // Documents by title with their recognised text (none where the text is null).
    void documentsWithContent(const QList<std::pair<QString, QString>>& fields)
    {
        for (const auto& [title, text] : fields)
            if (DocumentEntity* d = document(title); !text.isNull())
                d->setContent(text);
    }

    QString storePath() const { return dir.filePath(QStringLiteral("library/database.sqlite")); }
    // Plain SQL on the library's file through a connection of its own, as a migration or a repair
    // tool would run it, beside the open store or while none is open.
    void runOnOwnConnection(const QList<QByteArray>& statements)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(storePath().toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        for (const QByteArray& sql : statements)
            EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK)
                << sql.constData() << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // Closes the store, runs the statements on its file, and opens it again.
    void reopenAfter(const QList<QByteArray>& statements)
    {
        library->context.reset();
        moc.reset();
        stack.reset();
        runOnOwnConnection(statements);
        stack = std::make_unique<QBCoreData>(storePath());
        moc = stack->moc();
        library->context = moc;
    }

    // The titles of the documents matching the predicate (evaluated in memory), sorted.
    QStringList titlesMatching(const PredicatePtr& predicate)
    {
        QStringList titles;
        auto all = moc->qzFetch(DocumentEntity::entityName());
        for (ManagedObject* o : all.value_or(QList<ManagedObject*>())) {
            auto* d = static_cast<DocumentEntity*>(o);
            if (!predicate) {
                titles.append(d->title());
                continue;
            }
            auto r = predicate->evaluate(o);
            EXPECT_TRUE(r.ok()) << predicate->description().toStdString();
            if (r.ok() && r.value())
                titles.append(d->title());
        }
        std::sort(titles.begin(), titles.end());
        return titles;
    }
    // The same through the store's SQL (a fetch of the saved library).
    QStringList titlesFetched(const PredicatePtr& predicate)
    {
        QStringList titles;
        FetchRequest request = FetchRequest::fetchRequestWithEntityName(DocumentEntity::entityName());
        request.predicate = predicate;
        auto fetched = moc->executeFetchRequest(request);
        EXPECT_TRUE(fetched.ok());
        for (ManagedObject* o : fetched.ok() ? fetched.value() : QList<ManagedObject*>())
            titles.append(static_cast<DocumentEntity*>(o)->title());
        std::sort(titles.begin(), titles.end());
        return titles;
    }

    QTemporaryDir dir;
    std::shared_ptr<QBUserDefaults> defaults;
    std::unique_ptr<QBCoreData> stack;
    std::shared_ptr<ManagedObjectContext> moc;
    std::shared_ptr<FixtureLibrary> library;
};

}  // namespace windowtest
