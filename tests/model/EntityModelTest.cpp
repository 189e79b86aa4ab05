/*
 * Checks the entity classes against the library's object model: the inheritance of the entities,
 * the values a new object starts with, the observed and silent ways to set a property,
 * relationships and decimals, and the small rules of categories, tags and source folders. Tests of
 * stored values write through the fixture's context, save, and call open a second time, so that
 * the following fetch reads the store and not objects still in memory. Object pointers from before
 * that second open are not used after it; a value needed later is copied out first.
 */
#include "ModelFixture.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/LibraryModel.h"
#include "model/SenderEntity.h"
#include "model/SourceEntity.h"
#include "model/TagEntity.h"
#include "model/TaxValueEntity.h"
#include "model/WorkspaceEntity.h"

#include <QFile>

using modeltest::ModelFixture;


TEST(EntityModel, EveryEntityDescendsFromBaseEntity)
{
    auto model = libraryManagedObjectModel();
    const EntityDescription* base = model->entityNamed(QStringLiteral("BaseEntity"));
    ASSERT_NE(base, nullptr);
    const QStringList names = {"WorkspaceEntity", "DocumentEntity", "CategoryEntity", "SenderEntity", "TagEntity",
                               "TaxValueEntity", "BankEntity", "DocumentTypeEntity", "SourceEntity", "ContactEntity",
                               "FileEntity", "FileReferenceEntity", "FileStorageEntity", "PaymentEntity",
                               "TaxRateEntity", "TransactionEntity"};
    // The names are listed by hand, so a new entity is covered only once it is added above.
    // WorkspaceEntity is the one that does not have WorkspaceRelatedEntity as its direct parent.
    for (const QString& name : names) {
        const EntityDescription* e = model->entityNamed(name);
        ASSERT_NE(e, nullptr) << name.toStdString();
        EXPECT_TRUE(e->isKindOfEntity(base)) << name.toStdString();
        if (name != QLatin1StringView("WorkspaceEntity")) {
            EXPECT_EQ(e->superentity()->name(), QStringLiteral("WorkspaceRelatedEntity")) << name.toStdString();
        }
    }
    EXPECT_TRUE(model->entityNamed(QStringLiteral("DocumentEntity"))->attributeNamed(QStringLiteral("content"))->isLoadedOnDemand());
    EXPECT_EQ(model->entityNamed(QStringLiteral("BaseEntity"))->attributeNamed(QStringLiteral("index"))->type(),
              AttributeType::Integer64);
    // The inverse is called document in the singular, although a tag holds a collection of them.
    // Predicates have to use that name as it stands.
    const auto* tags = model->entityNamed(QStringLiteral("DocumentEntity"))->relationshipNamed(QStringLiteral("tags"));
    EXPECT_TRUE(tags->isToMany());
    EXPECT_EQ(tags->inverseRelationship()->name(), QStringLiteral("document"));
    EXPECT_FALSE(model->entityNamed(QStringLiteral("DocumentEntity"))->relationshipNamed(QStringLiteral("source"))->inverseRelationship());
}

TEST(EntityModel, InsertionDefaults)
{
    ModelFixture f;
    f.open();
    // One millisecond of slack lets a creation date pass that falls in the same millisecond or is
    // rounded down.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    DocumentEntity* a = DocumentEntity::makeWithMOC(f.moc.get());
    DocumentEntity* b = DocumentEntity::makeWithMOC(f.moc.get());
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->uid().isEmpty());
    EXPECT_NE(a->uid(), b->uid());
    EXPECT_GE(a->dateCreated(), before);
    EXPECT_LE(a->dateCreated(), QDateTime::currentDateTimeUtc());
    // Exact equality means that both dates have to come from one clock reading; two readings could
    // differ.
    EXPECT_EQ(a->dateUpdated(), a->dateCreated());
    EXPECT_EQ(a->archived(), std::optional<bool>(false));
    EXPECT_TRUE(a->title().isEmpty());
    // QString tells null from empty. The check above passes for both, so this one makes sure that
    // a new title is an empty string and not a null one.
    EXPECT_FALSE(a->title().isNull());
    EXPECT_EQ(a->index(), 0);
    EXPECT_EQ(DocumentEntity::entityName(), QStringLiteral("DocumentEntity"));
    EXPECT_EQ(DocumentEntity::fetchRequest().entityName, QStringLiteral("DocumentEntity"));
    // The abstract entities are never inserted.
    EXPECT_EQ(BaseEntity::makeWithMOC(f.moc.get()), nullptr);
    EXPECT_EQ(WorkspaceRelatedEntity::makeWithMOC(f.moc.get()), nullptr);

    // Found again after a cold open by the uid it was given.
    const QString uid = a->uid();
    ASSERT_TRUE(f.moc->save().ok());
    f.open();
    // The fetch names the abstract BaseEntity and still returns an object of its concrete class,
    // which the cast below confirms.
    auto found = f.moc->qzFetch(QStringLiteral("BaseEntity"), Predicate::withFormat(QStringLiteral("uid == %@"), {uid}));
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);
    EXPECT_NE(dynamic_cast<DocumentEntity*>(found->first()), nullptr);
}

// Any object is found by its uid through BaseEntity, which counts none of them itself.
TEST(EntityModel, FindAnyObjectByUid)
{
    ModelFixture f;
    f.open();
    TagEntity* tag = TagEntity::makeWithMOC(f.moc.get());
    // Replaces the uid given at insertion, so that the object can be looked up by a known value.
    tag->setUid(QStringLiteral("tag-1"));
    SenderEntity::makeWithMOC(f.moc.get())->setUid(QStringLiteral("sender-1"));
    ASSERT_TRUE(f.moc->qzSaveAndHandleError());
    f.open();
    auto found = f.moc->qzFetch(QStringLiteral("BaseEntity"), Predicate::withFormat(QStringLiteral("uid == %@"), {"tag-1"}));
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);
    EXPECT_NE(dynamic_cast<TagEntity*>(found->first()), nullptr);
    // A count covers just the rows of the named entity itself, while a fetch includes its
    // descendants: 0 against 2 for the same two objects. One cannot stand in for the other.
    EXPECT_EQ(f.moc->qzCount(QStringLiteral("BaseEntity")), 0);
    EXPECT_EQ(f.moc->qzCount(QStringLiteral("TagEntity")), 1);
    EXPECT_EQ(f.moc->qzFetch(QStringLiteral("BaseEntity"))->size(), 2);
}

TEST(EntityModel, ObservedSilentAndAccessorSetters)
{
    ModelFixture f;
    f.open();
    DocumentEntity* d = DocumentEntity::makeWithMOC(f.moc.get());
    d->setTitle(QStringLiteral("t"));
    // Saved before the observer is added, so that neither the insertion nor this title shows up in
    // the rounds counted below.
    ASSERT_TRUE(f.moc->save().ok());
    int rounds = 0;
    QStringList keys;
    // Counts the change rounds and gathers the keys changed in each. Changes are reported when
    // processPendingChanges runs, so each step below calls it before looking at the counter.
    f.moc->addObjectsDidChangeObserver([&](const ObjectsDidChange& change) {
        ++rounds;
        for (ManagedObject* o : change.updated)
            keys += o->changedValuesForCurrentEvent().keys();
    });

    // Equal value: nothing happens.
    d->setKVOPrimitiveValue(PropertyValue(QStringLiteral("t")), QStringLiteral("title"));
    f.moc->processPendingChanges();
    EXPECT_EQ(rounds, 0);
    d->setKVOPrimitiveValue(PropertyValue(QStringLiteral("u")), QStringLiteral("title"));
    f.moc->processPendingChanges();
    EXPECT_EQ(rounds, 1);
    EXPECT_EQ(keys, QStringList{"title"});

    {
        LogRecorder log;
        // An unknown key and a text given to a decimal property are both caught and logged by the
        // setters. Neither reaches the caller as an exception, and gross stays unset.
        d->setKVOPrimitiveValue(PropertyValue(1), QStringLiteral("noSuchKey"));
        d->setSilentPrimitiveValue(PropertyValue(QStringLiteral("x")), QStringLiteral("gross"));
        EXPECT_TRUE(log->contains(QStringLiteral("1 exception for setKVOPrimitiveValue. key=noSuchKey")));
        EXPECT_TRUE(log->contains(QStringLiteral("1 exception for setSilentPrimitiveValue. key=gross")));
    }
    EXPECT_TRUE(d->gross() == std::nullopt);

    // Silent setters change the values without a round, so the counter stays at 1. The save below
    // still writes both, as the values read back after the reopening show.
    d->setSilentPrimitiveValue(PropertyValue(static_cast<long long>(42)), QStringLiteral("index"));
    d->setSilentPrimitiveValue(PropertyValue(QByteArray("{\"title\":3}")), QStringLiteral("color"));
    f.moc->processPendingChanges();
    EXPECT_EQ(rounds, 1);
    // Unlike the silent setter, this one is observed and brings the counter to 2.
    d->setSyncValue(PropertyValue(QStringLiteral("ref-1")), QStringLiteral("name"));
    f.moc->processPendingChanges();
    EXPECT_EQ(rounds, 2);
    ASSERT_TRUE(f.moc->save().ok());

    f.open();
    auto back = entityCast<DocumentEntity>(*f.moc->qzFetch(QStringLiteral("DocumentEntity")));
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back.first()->index(), 42);
    EXPECT_EQ(back.first()->color(), QByteArray("{\"title\":3}"));
    EXPECT_EQ(back.first()->name(), QStringLiteral("ref-1"));
    EXPECT_EQ(back.first()->title(), QStringLiteral("u"));
}

TEST(EntityModel, DocumentRelationsAndDecimals)
{
    ModelFixture f;
    f.open();
    DocumentEntity* d = DocumentEntity::makeWithMOC(f.moc.get());
    SenderEntity* s = SenderEntity::makeWithMOC(f.moc.get());
    TagEntity* t = TagEntity::makeWithMOC(f.moc.get());
    TaxValueEntity* v = TaxValueEntity::makeWithMOC(f.moc.get());
    // Only the document's side of each relationship is set. The sender's and the tag's lists of
    // documents, read after the reopening, have to follow from the inverse.
    d->setSender(s);
    d->addTagsObject(t);
    d->addTaxValuesObject(v);
    v->setPercent(::Decimal(19));
    // Parsed from text, since 3.99 has no exact binary form. The text comparison after the
    // reopening would show any digit lost in the store.
    v->setAmount(*::Decimal::parse(u"3.99"));
    d->setGross(*::Decimal::parse(u"24.99"));
    ASSERT_TRUE(f.moc->save().ok());
    f.open();
    DocumentEntity* back = entityCast<DocumentEntity>(f.moc->qzFetch(QStringLiteral("DocumentEntity"))->first());
    ASSERT_NE(back->sender(), nullptr);
    EXPECT_EQ(back->sender()->documents().size(), 1);
    ASSERT_EQ(back->tags().size(), 1);
    EXPECT_EQ(back->tags().first()->document().size(), 1);
    ASSERT_EQ(back->taxValues().size(), 1);
    EXPECT_EQ(back->taxValues().first()->amount()->toString(), QStringLiteral("3.99"));
    EXPECT_EQ(back->gross()->toString(), QStringLiteral("24.99"));
    EXPECT_EQ(f.moc->qzCount(QStringLiteral("DocumentEntity"),
                             Predicate::withFormat(QStringLiteral("document IN %@ AND percent=19"), {PropertyValue(QList<ObjectID>{})})),
              0);
    // The document is matched by its object ID and the percentage as a number, so the single tax
    // value of 19 percent is found.
    EXPECT_EQ(f.moc->qzCount(QStringLiteral("TaxValueEntity"),
                             Predicate::withFormat(QStringLiteral("document IN %@ AND percent=19"),
                                                   {PropertyValue(QList<ObjectID>{back->objectID()})})),
              1);
}

TEST(EntityModel, CategoryMadeWithTitleAndComment)
{
    ModelFixture f;
    f.open();
    CategoryEntity* credit = CategoryEntity::makeWithMOC(f.moc.get(), QStringLiteral("Office"), true, QStringLiteral("note"));
    CategoryEntity* debit = CategoryEntity::makeWithMOC(f.moc.get(), QStringLiteral("Office"), false, QStringLiteral("note"));
    ASSERT_NE(credit, nullptr);
    EXPECT_EQ(credit->title(), debit->title());
    EXPECT_EQ(credit->notes(), QStringLiteral("note"));
    // The two categories differ in the flag alone, and both must have the same number of committed
    // keys.
    EXPECT_EQ(credit->committedValuesForKeys().size(), debit->committedValuesForKeys().size());
}

TEST(EntityModel, NormalizedTagStrings)
{
    // Letters become lower case, a run of separators becomes one hyphen, and hyphens at the ends
    // are cut. In "Travel, Costs 2024" the comma and space together give a single hyphen. Letters
    // such as ü are kept, and a string of nothing but separators ends up empty.
    const std::pair<const char*, const char*> cases[] = {
        {"Travel, Costs 2024", "travel-costs-2024"}, {" --Büro-- ", "büro"}, {"a  b", "a-b"}, {"--x--", "x"},
        {"A/B\\d", "a-b-d"},                        {"", ""},               {"---", ""},     {"x|y=z+w", "x-y-z-w"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TagEntity::normalizeTagString(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(EntityModel, DefaultCurrencyOutsideALibraryIsNothing)
{
    ModelFixture f;
    f.open();
    DocumentEntity* d = DocumentEntity::makeWithMOC(f.moc.get());
    EXPECT_TRUE(d->defaultCurrencyCode().isNull());
    // The lookup is static and so shared by every entity object. It is taken away at the end of
    // the test, and since the check between does not return on failure, that line is always
    // reached.
    WorkspaceRelatedEntity::setDefaultCurrencyLookup([](const ManagedObjectContext*) { return QStringLiteral("EUR"); });
    EXPECT_EQ(d->defaultCurrencyCode(), QStringLiteral("EUR"));
    WorkspaceRelatedEntity::setDefaultCurrencyLookup({});
}

TEST(EntityModel, TrackedFolders)
{
    ModelFixture f;
    f.open();
    QTemporaryDir folders;
    const QString hidden = folders.filePath(QStringLiteral("hidden"));
    const QString busy = folders.filePath(QStringLiteral("busy"));
    QDir().mkpath(hidden);
    QDir().mkpath(busy);
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(hidden + QStringLiteral("/.DS_Store")).open(QIODevice::WriteOnly);
    QFile(busy + QStringLiteral("/receipt.pdf")).open(QIODevice::WriteOnly);

    struct Case {
        QString path;
        bool deleteAfterImport;
        bool expected;
    };
    // A folder holding nothing but a hidden file counts as empty and allows deletion, while one
    // with a receipt does not. A missing folder allows it only if the option is already on.
    const Case cases[] = {
        {hidden, false, true},
        {busy, false, false},
        {folders.filePath(QStringLiteral("missing")), false, false},
        {folders.filePath(QStringLiteral("missing")), true, true},
    };
    for (const Case& c : cases) {
        SourceEntity* s = SourceEntity::makeWithMOC(f.moc.get());
        s->setFolderPath(c.path);
        s->setDeleteAfterImport(c.deleteAfterImport);
        EXPECT_EQ(s->canDeleteAfterImport(), c.expected) << c.path.toStdString();
        // The option can be read back through archived, so changing one affects the other.
        EXPECT_EQ(s->archived(), std::optional<bool>(c.deleteAfterImport));
    }

    // A bookmark that no longer resolves falls back to the path; the first answer is kept.
    SourceEntity* s = SourceEntity::makeWithMOC(f.moc.get());
    // This text cannot be decoded as a bookmark, which forces the fallback to the folder path and
    // the log message checked below.
    s->setPattern(QStringLiteral("!!not base64!!"));
    s->setFolderPath(busy);
    {
        LogRecorder log;
        EXPECT_EQ(s->folderURL(), busy);
        EXPECT_TRUE(log->contains(QStringLiteral("qzFileURL bookmark extraction for")));
    }
    s->setFolderPath(hidden);
    // A getter that read the path afresh would return the hidden folder here. Changing the path of
    // an object that has already answered has no effect on folderURL.
    EXPECT_EQ(s->folderURL(), busy);
    EXPECT_EQ(s->image(), QString());
    // The image name depends on the mode: a new source has none, mode 2 gives the folder image.
    s->setMode(2);
    EXPECT_EQ(s->image(), QStringLiteral("Folder"));
    SourceEntity* home = SourceEntity::makeWithMOC(f.moc.get());
    // A path inside the home directory is shown with a tilde in place of the home part. A source
    // without a path, checked next, has an empty subtitle.
    home->setFolderPath(QDir::homePath() + QStringLiteral("/Scans"));
    EXPECT_EQ(home->subTitle(), QStringLiteral("~/Scans"));
    EXPECT_EQ(SourceEntity::makeWithMOC(f.moc.get())->subTitle(), QStringLiteral(""));
}
