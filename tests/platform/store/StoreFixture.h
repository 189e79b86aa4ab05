#pragma once

// A small model with every kind of attribute and relation the store handles, and helpers to open
// a store in a temporary folder.
//
//   Base (abstract): uid, title, archived, index
//     Item: date, amount (decimal), count, flag, data, content (loaded on demand),
//           owner (to-one Owner, inverse items), labels (to-many Label, inverse items),
//           parts (to-many Part, inverse item, cascade), source (to-one Owner, no inverse)
//       SpecialItem: level
//     Owner: name, items (to-many Item, inverse owner)
//     Label: items (to-many Item, inverse labels)
//     Part: item (to-one Item, inverse parts)

#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/PersistentStore.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>

namespace storetest {

inline std::shared_ptr<ManagedObjectModel> makeModel()
{
    auto model = std::make_shared<ManagedObjectModel>();
    EntityDescription& base = model->addEntity(QStringLiteral("Base"));
    base.setAbstract(true);
    base.addAttribute(QStringLiteral("uid"), AttributeType::String).setIndexed(true);
    base.addAttribute(QStringLiteral("title"), AttributeType::String);
    base.addAttribute(QStringLiteral("archived"), AttributeType::Boolean);
    base.addAttribute(QStringLiteral("index"), AttributeType::Integer64);

    EntityDescription& item = model->addEntity(QStringLiteral("Item"), &base);
    item.addAttribute(QStringLiteral("date"), AttributeType::Date);
    item.addAttribute(QStringLiteral("amount"), AttributeType::Decimal);
    item.addAttribute(QStringLiteral("count"), AttributeType::Integer32);
    item.addAttribute(QStringLiteral("flag"), AttributeType::Boolean);
    item.addAttribute(QStringLiteral("data"), AttributeType::Binary);
    item.addAttribute(QStringLiteral("content"), AttributeType::String).setLoadedOnDemand(true);
    item.addRelationship(QStringLiteral("owner"), QStringLiteral("Owner"), false, QStringLiteral("items"));
    item.addRelationship(QStringLiteral("labels"), QStringLiteral("Label"), true, QStringLiteral("items"));
    item.addRelationship(QStringLiteral("parts"), QStringLiteral("Part"), true, QStringLiteral("item"))
        .setDeleteRule(DeleteRule::Cascade);
    item.addRelationship(QStringLiteral("source"), QStringLiteral("Owner"), false);

    EntityDescription& special = model->addEntity(QStringLiteral("SpecialItem"), &item);
    special.addAttribute(QStringLiteral("level"), AttributeType::Integer16);

    EntityDescription& owner = model->addEntity(QStringLiteral("Owner"), &base);
    owner.addAttribute(QStringLiteral("name"), AttributeType::String);
    owner.addRelationship(QStringLiteral("items"), QStringLiteral("Item"), true, QStringLiteral("owner"));

    EntityDescription& label = model->addEntity(QStringLiteral("Label"), &base);
    label.addRelationship(QStringLiteral("items"), QStringLiteral("Item"), true, QStringLiteral("labels"));

    EntityDescription& part = model->addEntity(QStringLiteral("Part"), &base);
    part.addRelationship(QStringLiteral("item"), QStringLiteral("Item"), false, QStringLiteral("parts"));

    auto ok = model->finalize();
    EXPECT_TRUE(ok.ok()) << (ok.ok() ? "" : ok.error().message.toStdString());
    return model;
}

// A store file in a temporary folder with a main-queue context over it.
struct StoreFixture {
    QTemporaryDir dir;
    std::shared_ptr<ManagedObjectModel> model = makeModel();
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::shared_ptr<ManagedObjectContext> context;

    QString path() const { return dir.filePath(QStringLiteral("store.sqlite")); }

    void open(const StoreOptions& options = {})
    {
        coordinator = std::make_shared<PersistentStoreCoordinator>(model);
        auto added = coordinator->addPersistentStore(path(), options);
        ASSERT_TRUE(added.ok()) << added.error().message.toStdString();
        context = newContext();
    }

    std::shared_ptr<ManagedObjectContext> newContext() const
    {
        auto c = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        c->setNotificationCenter(nullptr);
        return c;
    }

    // Drops every context and the store, then opens the file again (a cold start).
    void reopen(const StoreOptions& options = {})
    {
        context.reset();
        coordinator.reset();
        open(options);
    }

    ManagedObject* item(const QString& title, ManagedObjectContext* c = nullptr)
    {
        ManagedObject* o = (c ? c : context.get())->insertNewObject(QStringLiteral("Item"));
        EXPECT_TRUE(o->setValueForKey(QStringLiteral("title"), title).ok());
        return o;
    }

    QList<ManagedObject*> fetch(const QString& entity, const QString& format = QString(),
                                const QList<PropertyValue>& args = {}, ManagedObjectContext* c = nullptr)
    {
        FetchRequest r = FetchRequest::fetchRequestWithEntityName(entity);
        if (!format.isEmpty())
            r.predicate = Predicate::withFormat(format, args);
        auto result = (c ? c : context.get())->executeFetchRequest(r);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message.toStdString());
        return result.ok() ? result.value() : QList<ManagedObject*>();
    }

    QStringList titles(const QList<ManagedObject*>& objects) const
    {
        QStringList out;
        for (ManagedObject* o : objects)
            out.append(o->valueForKey(QStringLiteral("title")).value().stringValue());
        out.sort();
        return out;
    }
};

// A UTC instant from milliseconds since 1970.
inline QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Runs one statement on the store file through a connection of its own.
inline void rawExec(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

}  // namespace storetest
