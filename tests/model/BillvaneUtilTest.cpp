/*
 * Checks when a helper adds and removes its observers as its library is set, replaced, dropped or
 * destroyed. A recording subclass notes each hook call in order, and the tests compare that list.
 * The link to the library is weak, and a helper must be detached before it is released.
 */
#include "model/QBBillvaneUtil.h"

#include "LibraryAccessFixture.h"

#include <gtest/gtest.h>

namespace {

struct CountingHelper : QBBillvaneUtil {
    QStringList calls;
    // A pointer, so that a test can redirect the record to a list that outlives the helper and
    // read what its destructor did.
    QStringList* record = &calls;
    // Has to be called from this destructor: once the base destructor runs, virtual calls no
    // longer reach the overrides below.
    ~CountingHelper() override { detachBeforeRelease(); }

protected:
    void addObservers() override { record->append(QStringLiteral("add")); }
    void removeObservers() override { record->append(QStringLiteral("remove")); }
};

}  // namespace

TEST(BillvaneUtil, ObserversFollowTheLibrary)
{
    auto library = std::make_shared<modeltest::TestLibrary>();
    CountingHelper helper;
    helper.setLibrary(nullptr);
    EXPECT_TRUE(helper.calls.isEmpty()) << "detaching a detached helper does nothing";

    helper.setLibrary(library);
    EXPECT_EQ(helper.calls, QStringList({QStringLiteral("add")}));
    // Setting the same library again is no shortcut: it detaches and attaches anew.
    helper.setLibrary(library);
    EXPECT_EQ(helper.calls, QStringList({QStringLiteral("add"), QStringLiteral("remove"), QStringLiteral("add")}));
    helper.setLibrary(nullptr);
    EXPECT_EQ(helper.calls.last(), QStringLiteral("remove"));
    EXPECT_EQ(helper.library(), nullptr);
}

TEST(BillvaneUtil, TheLinkIsWeak)
{
    auto library = std::make_shared<modeltest::TestLibrary>();
    CountingHelper helper;
    helper.setLibrary(library);
    library.reset();
    EXPECT_EQ(helper.library(), nullptr);
    helper.setLibrary(nullptr);
    EXPECT_EQ(helper.calls, QStringList({QStringLiteral("add")})) << "a library that is gone has nothing to remove";
}

TEST(BillvaneUtil, ReleasingAnAttachedHelperIsReportedAndRemovesItsObservers)
{
    LogRecorder log;
    auto library = std::make_shared<modeltest::TestLibrary>();
    QStringList calls;
    {
        CountingHelper helper;
        helper.record = &calls;
        helper.setLibrary(library);
    }
    EXPECT_TRUE(log->contains(QStringLiteral("An important assertion did fail.")));
    EXPECT_EQ(calls, QStringList({QStringLiteral("add"), QStringLiteral("remove")}));

    log->clear();
    {
        CountingHelper helper;
        helper.setLibrary(library);
        helper.setLibrary(nullptr);
    }
    EXPECT_FALSE(log->contains(QStringLiteral("An important assertion did fail."))) << "a detached helper goes quietly";
}
