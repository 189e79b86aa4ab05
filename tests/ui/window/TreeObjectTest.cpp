// Source-list nodes: badge text, ids, lookup, equality, drops of documents, and the view state.
#include "WindowFixture.h"

#include "model/library/QBState.h"
#include "platform/foundation/Plist.h"
#include "ui/window/QBCategoryTreeObject.h"
#include "ui/window/QBGroupTreeObject.h"
#include "ui/window/QBImportTreeObject.h"
#include "ui/window/QBJournalTreeObject.h"
#include "ui/window/QBSenderTreeObject.h"
#include "ui/window/QBStarTreeObject.h"
#include "ui/window/QBTagTreeObject.h"
#include "ui/window/QBTrashTreeObject.h"

#include <QMimeData>

using namespace windowtest;

namespace {

// The title is the uid with " title" appended, so a lookup by title cannot succeed by matching the
// uid. Parent links are left to the test: one that reads parentNode() calls updateParents() on the
// finished root first.
QBTreeObjectPtr node(const QString& uid, QList<QBTreeObjectPtr> children = {}, const char* predicate = "inbox == TRUE")
{
    auto n = QBTreeObject::nodeWithTitle(uid + QStringLiteral(" title"));
    n->setUid(uid);
    n->setChildren(std::move(children));
    n->setPredicate(Predicate::withFormat(QString::fromUtf8(predicate)));
    return n;
}

// Packs the URIs as a drop target reads them: a property list with one array of strings, stored
// under the internal pasteboard type. The caller owns the result and must keep it alive for the
// duration of the drop.
std::unique_ptr<QMimeData> drag(const QStringList& uris)
{
    Value::Array list;
    for (const QString& uri : uris)
        list.append(Value(uri));
    auto data = std::make_unique<QMimeData>();
    data->setData(QBTreeObject::internalPasteboardType, writePlist(Value(list)).value());
    return data;
}

// The titles are sorted so that a comparison does not depend on the order in which tags() yields
// them.
QStringList tagTitles(DocumentEntity* d)
{
    QStringList titles;
    for (TagEntity* t : d->tags())
        titles.append(t->title());
    titles.sort();
    return titles;
}

}  // namespace

// One plain node is changed step by step, so the later checks build on the setters called before
// them. The second half compares what the subclasses fix for themselves.
TEST(TreeObject, BadgeTextIdAndDerivedValues)
{
    QBTreeObject node;
    EXPECT_EQ(node.title(), QStringLiteral("Untitled"));
    EXPECT_EQ(node.uid(), QStringLiteral("Untitled"));
    // Without an id of its own the node still answers uid() with the placeholder text; ownUid()
    // stays null and so tells the two situations apart.
    EXPECT_TRUE(node.ownUid().isNull());
    // Zero and empty text both mean that there is nothing to show, so the badge becomes an empty
    // optional instead of a text.
    for (const char* text : {"0", ""}) {
        node.setBadge(QString::fromUtf8(text));
        EXPECT_FALSE(node.badge().has_value()) << text;
    }
    node.setBadge(QStringLiteral("12"));
    EXPECT_EQ(node.badge(), std::optional<QString>(QStringLiteral("12")));
    EXPECT_EQ(node.image(), QStringLiteral("Action"));
    EXPECT_TRUE(node.isLeaf());
    // Dimming follows the count, not the badge: the node is still dimmed although its badge is
    // "12", and a count of 3 ends that.
    EXPECT_TRUE(node.dimmed());
    node.setCount(3);
    EXPECT_FALSE(node.dimmed());
    EXPECT_EQ(node.cellName(), QStringLiteral("DataCell"));
    node.setSourceGroup(true);
    EXPECT_EQ(node.cellName(), QStringLiteral("HeaderCell"));
    EXPECT_EQ(node.cellHeight(), 20.0);

    QBCategoryTreeObject category(QStringLiteral("c"));
    // The setter is called first to show that a category node keeps its own template image
    // whatever it is given.
    category.setImage(QStringLiteral("Other"));
    EXPECT_EQ(category.image(), QStringLiteral("CategoryTemplate"));
    EXPECT_EQ(category.settingsViewControllerClass(), QStringLiteral("QBSettingsCategoryViewController"));
    EXPECT_EQ(QBSenderTreeObject().settingsViewControllerClass(), QStringLiteral("QBSettingsSenderViewController"));
    EXPECT_EQ(QBTagTreeObject().settingsViewControllerClass(), QStringLiteral("QBSettingsTagViewController"));
    EXPECT_TRUE(QBJournalTreeObject().settingsViewControllerClass().isEmpty());
}

// The tree is root > a > a1 > x, with a second x directly under root. The shared uid makes the
// search order visible: depth-first reaches the deeper x under a1 first, while a search level by
// level would find the one under root.
TEST(TreeObject, LookupIsDepthFirstAndNeverAnswersTheRoot)
{
    auto inner = node(QStringLiteral("x"));
    auto first = node(QStringLiteral("a"), {node(QStringLiteral("a1"), {inner})});
    auto second = node(QStringLiteral("x"));
    auto root = node(QStringLiteral("root"), {first, second});
    root->updateParents();

    EXPECT_EQ(root->childNodeByUID(QStringLiteral("x")), inner);
    EXPECT_EQ(root->childNodeByUID(QStringLiteral("root")), nullptr);
    // A null uid is answered with no node and must not match a node that lacks an id.
    EXPECT_EQ(root->childNodeByUID(QString()), nullptr);
    EXPECT_EQ(inner->parentNode()->uid(), QStringLiteral("a1"));
    EXPECT_EQ(first->parentNode(), root);

    QStringList order;
    // The return value tells whether the callback stopped the walk: false after a full pass, true
    // once it has set stop. The order lists a parent before its children, and root itself is not
    // visited.
    EXPECT_FALSE(root->enumerateChildrenRecursive([&](const QBTreeObjectPtr& n, bool&) { order.append(n->uid()); }));
    EXPECT_EQ(order, (QStringList{"a", "a1", "x", "x"}));
    EXPECT_TRUE(root->enumerateChildrenRecursive([](const QBTreeObjectPtr& n, bool& stop) { stop = n->uid() == "a1"; }));

    // The static lookups start with the node they are given, so root can be found here, whereas
    // childNodeByUID() looks below it.
    EXPECT_EQ(QBTreeObject::nodeForUID(root, QStringLiteral("root")), root);
    EXPECT_EQ(QBTreeObject::nodeForUID(root, QStringLiteral("x")), inner);
    // The search by object goes by pointer: it finds the second x, which a search by uid cannot
    // reach because the inner one comes first.
    EXPECT_EQ(QBTreeObject::nodeForObject(root, second.get()), second);
    EXPECT_EQ(QBTreeObject::nodeForValue(root, QStringLiteral("a1 title"), QStringLiteral("title"))->uid(), "a1");
    // Values are compared with case: "A1 title" does not match "a1 title".
    EXPECT_EQ(QBTreeObject::nodeForValue(root, QStringLiteral("A1 title"), QStringLiteral("title")), nullptr);
    EXPECT_EQ(QBTreeObject::nodeForUID(root, QStringLiteral("none")), nullptr);
}

TEST(TreeObject, EqualityComparesClassIdChildrenAndPredicateOnly)
{
    // Each call builds a new tree with the same ids and predicates, so equality found between two
    // of them cannot come from shared pointers.
    auto make = [] { return node(QStringLiteral("g"), {node(QStringLiteral("c1")), node(QStringLiteral("c2"))}); };
    auto a = make();
    auto b = make();
    // These three change what the user sees but not which node it is, so they must not make the
    // trees differ.
    b->setTitle(QStringLiteral("renamed"));
    b->setBadge(QStringLiteral("4"));
    b->setImage(QStringLiteral("Other"));
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_TRUE(a->isEqual(a.get()));

    auto otherPredicate = make();
    otherPredicate->setPredicate(Predicate::withFormat(QStringLiteral("inbox <> TRUE")));
    EXPECT_FALSE(a->isEqual(otherPredicate.get()));
    auto otherChild = make();
    // children() hands out shared pointers, so the new uid reaches the child inside otherChild.
    // The parents still agree in id and number of children; the difference is found by comparing
    // the children themselves.
    otherChild->children().last()->setUid(QStringLiteral("c3"));
    EXPECT_FALSE(a->isEqual(otherChild.get()));
    auto fewer = node(QStringLiteral("g"), {node(QStringLiteral("c1"))});
    EXPECT_FALSE(a->isEqual(fewer.get()));

    // A subclass instance passes the class test of its base, not the other way round.
    auto star = std::make_shared<QBStarTreeObject>(QStringLiteral("s"));
    // The star node takes over id, predicate and children from a, which leaves the class as the
    // one difference for the two checks below.
    star->setUid(QStringLiteral("g"));
    star->setPredicate(a->predicate());
    star->setChildren(a->children());
    EXPECT_TRUE(a->isEqual(star.get()));
    EXPECT_FALSE(star->isEqual(a.get()));
    EXPECT_FALSE(std::make_shared<QBTrashTreeObject>()->isEqual(star.get()));

    // Without an own id a node equals no other node.
    QBTreeObject untitled;
    QBTreeObject alsoUntitled;
    EXPECT_FALSE(untitled.isEqual(&alsoUntitled));

    // The text contains the object's address, which changes from run to run, so just its beginning
    // and end are compared.
    EXPECT_TRUE(a->description().startsWith(QStringLiteral("<QBTreeObject: 0x")));
    EXPECT_TRUE(a->description().endsWith(QStringLiteral("{children = 2; uid = g}>")));
}

TEST(ViewState, HoldsTheShownNodeComparesByIdentityAndAnnouncesChanges)
{
    QBState state;
    QBState other;
    EXPECT_TRUE(state.isEqual(&state));
    // Both states are still empty here, and yet they differ: equality means the same object, not
    // the same content.
    EXPECT_FALSE(state.isEqual(&other));
    EXPECT_EQ(state.description(), QStringLiteral("<QBState: currentTreeObject=(null)>"));
    EXPECT_TRUE(state.currentTreeObjectUid().isNull());

    int changed = 0;
    // The counter is connected to state alone. Setting the node on other as well therefore leaves
    // it at 1.
    QObject::connect(&state, &QBState::currentTreeObjectChanged, [&] { ++changed; });
    auto recent = node(QStringLiteral("filter/recent"));
    state.setCurrentTreeObject(recent);
    other.setCurrentTreeObject(recent);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(state.currentTreeObjectUid(), QStringLiteral("filter/recent"));
    EXPECT_EQ(state.currentTreeObject(), recent);
    // Sharing the shown node does not make two states equal either.
    EXPECT_FALSE(state.isEqual(&other));
    EXPECT_EQ(state.description(), QStringLiteral("<QBState: currentTreeObject=%1>").arg(recent->description()));
}

class DropTest : public WindowTest {
protected:
    // The base class must run first, since it opens the context in which tag(), category() and
    // document() insert. The URIs are taken after save(), when the documents are in the store that
    // a drop looks them up in.
    void SetUp() override
    {
        WindowTest::SetUp();
        work = tag(QStringLiteral("work"));
        travel = tag(QStringLiteral("travel"));
        office = category(QStringLiteral("Office"));
        for (int i = 0; i < 3; ++i) {
            auto* d = document(QStringLiteral("d%1").arg(i));
            d->setTags({work});
            d->setCategory(office);
            docs.append(d);
        }
        save();
        for (DocumentEntity* d : docs)
            uris.append(d->objectID().uriRepresentation());
    }

    // Builds a drop target of the given node class. With a null entity the node gets no object id,
    // and tag and category nodes then stand for "no tags" and "no category": a drop on them
    // removes instead of assigning.
    template <typename Node>
    std::shared_ptr<Node> entityNode(ManagedObject* entity)
    {
        auto n = std::make_shared<Node>(QStringLiteral("n"));
        n->setUid(QStringLiteral("n"));
        if (entity) {
            n->setObjectID(entity->objectID());
            n->setEntity(entity);
        }
        return n;
    }

    // These entities belong to the context, so the fixture does not delete them, and the pointers
    // are good as long as the context lives.
    TagEntity* work = nullptr;
    TagEntity* travel = nullptr;
    CategoryEntity* office = nullptr;
    QList<DocumentEntity*> docs;
    QStringList uris;
};

TEST_F(DropTest, DropsChangeEachDocumentAndSave)
{
    auto tagNode = entityNode<QBTagTreeObject>(travel);
    auto data = drag(uris);
    // The operation is called a move, yet a tag drop adds: the documents keep "work" and gain
    // "travel".
    EXPECT_EQ(tagNode->acceptsDrop(data.get(), moc.get()), QBTreeObject::DragOperationMove);
    EXPECT_TRUE(tagNode->performDrop(data.get(), moc.get()));
    for (DocumentEntity* d : docs)
        EXPECT_EQ(tagTitles(d), (QStringList{"travel", "work"}));
    // No pending changes are left, which shows that performDrop() saves by itself.
    EXPECT_FALSE(moc->hasChanges());

    auto noTags = entityNode<QBTagTreeObject>(nullptr);
    EXPECT_TRUE(noTags->performDrop(data.get(), moc.get()));
    for (DocumentEntity* d : docs)
        EXPECT_TRUE(d->tags().isEmpty());

    // Dropping on the trash sets the archived flag and leaves the category alone. The second
    // document was not in the drag and must stay unarchived.
    auto trash = entityNode<QBTrashTreeObject>(nullptr);
    EXPECT_TRUE(trash->performDrop(drag({uris.first()}).get(), moc.get()));
    EXPECT_EQ(docs[0]->archived(), std::optional<bool>(true));
    EXPECT_EQ(docs[0]->category(), office);
    EXPECT_EQ(docs[1]->archived(), std::optional<bool>(false));

    auto star = entityNode<QBStarTreeObject>(nullptr);
    EXPECT_TRUE(star->performDrop(drag({uris[1]}).get(), moc.get()));
    EXPECT_EQ(docs[1]->inbox(), std::optional<bool>(true));

    auto noCategory = entityNode<QBCategoryTreeObject>(nullptr);
    EXPECT_TRUE(noCategory->performDrop(drag({uris[2]}).get(), moc.get()));
    EXPECT_EQ(docs[2]->category(), nullptr);
    // Dropping the same document on a node with an entity assigns the category again, so removal
    // and assignment are both seen on one document.
    auto officeNode = entityNode<QBCategoryTreeObject>(office);
    EXPECT_TRUE(officeNode->performDrop(drag({uris[2]}).get(), moc.get()));
    EXPECT_EQ(docs[2]->category(), office);
}

TEST_F(DropTest, OnlyTheInternalTypeAndThisStoresDocumentsAreTaken)
{
    auto tagNode = entityNode<QBTagTreeObject>(travel);
    QMimeData files;
    // A file from outside carries URLs but no data of the internal type. performDrop() must refuse
    // it by itself and not rely on acceptsDrop() having been asked.
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf"))});
    EXPECT_EQ(tagNode->acceptsDrop(&files, moc.get()), QBTreeObject::DragOperationNone);
    EXPECT_FALSE(tagNode->performDrop(&files, moc.get()));
    // Other node kinds take no drop.
    EXPECT_EQ(std::make_shared<QBJournalTreeObject>()->acceptsDrop(drag(uris).get(), moc.get()),
              QBTreeObject::DragOperationNone);

    // A URI of another store with the same key, a tag's URI, a broken text: nothing is resolved,
    // nothing changes, and the drop answers false.
    QString foreign = uris.first();
    // Just the store part of the URI is exchanged. The rest still names an existing document, so
    // the refusal must come from comparing the store.
    const QString storeId = ObjectID::parseURI(foreign)->storeIdentifier;
    foreign.replace(storeId, QStringLiteral("00000000-0000-0000-0000-000000000000"));
    auto garbage = std::make_unique<QMimeData>();
    garbage->setData(QBTreeObject::internalPasteboardType, QByteArray("not a plist"));
    // An initializer list cannot hand over unique pointers, so they are released into raw ones,
    // and each pass of the loop takes its object back into an owner.
    for (QMimeData* data : {drag({foreign}).release(), drag({travel->objectID().uriRepresentation()}).release(),
                            drag({QStringLiteral("vstore://x")}).release(), garbage.release()}) {
        std::unique_ptr<QMimeData> owned(data);
        EXPECT_FALSE(tagNode->performDrop(owned.get(), moc.get()));
    }
    for (DocumentEntity* d : docs)
        EXPECT_EQ(tagTitles(d), QStringList{"work"});
    // The abstract drop target changes nothing.
    auto abstract = entityNode<QBDragDestinationTreeObject>(nullptr);
    EXPECT_FALSE(abstract->performDrop(drag(uris).get(), moc.get()));
}
