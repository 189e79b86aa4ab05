#include "pdf/SmartPDFWorkers_p.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// Counts the copies of a value that die away from the thread that made the first one.
struct Probe
{
    std::thread::id owner = std::this_thread::get_id();
    std::atomic<int> diedElsewhere{0};
};

struct Tracked
{
    std::shared_ptr<Probe> probe;
    int index = -1;

    Tracked(std::shared_ptr<Probe> p, int i) : probe(std::move(p)), index(i) {}
    Tracked(const Tracked&) = default;
    Tracked(Tracked&&) noexcept = default;
    Tracked& operator=(const Tracked&) = default;
    Tracked& operator=(Tracked&&) noexcept = default;
    ~Tracked()
    {
        if (probe && std::this_thread::get_id() != probe->owner)
            ++probe->diedElsewhere;
    }
};

QList<std::shared_ptr<SmartPDFPage>> blankPages(int count)
{
    QList<std::shared_ptr<SmartPDFPage>> pages;
    for (int i = 0; i < count; ++i)
        pages.append(SmartPDFPage::make());
    return pages;
}

}  // namespace

// The workers only borrow: the function, the pages and the results stay with the caller and die
// on its thread, so no worker can drop the last reference to a page (and close its file) after
// mapPages has returned, for instance while the process exits.
TEST(SmartPDFWorkersTest, WorkersLeaveNothingOfTheCallBehind)
{
    const auto probe = std::make_shared<Probe>();
    for (int round = 0; round < 50; ++round) {
        QList<std::shared_ptr<SmartPDFPage>> pages = blankPages(6);
        const Tracked captured(probe, -1);
        {
            const QList<Tracked> results = mapPages<Tracked>(pages, [captured, &pages](const std::shared_ptr<SmartPDFPage>& page) {
                return Tracked(captured.probe, static_cast<int>(pages.indexOf(page)));
            });
            ASSERT_EQ(results.size(), pages.size());
            for (qsizetype i = 0; i < results.size(); ++i)
                EXPECT_EQ(results.at(i).index, i);
        }
        for (const std::shared_ptr<SmartPDFPage>& page : pages)
            EXPECT_EQ(page.use_count(), 1);
    }
    EXPECT_EQ(probe->diedElsewhere.load(), 0);
}

TEST(SmartPDFWorkersTest, AFailingPageFailsTheCall)
{
    const QList<std::shared_ptr<SmartPDFPage>> pages = blankPages(8);
    std::atomic<int> calls{0};
    EXPECT_THROW(mapPages<int>(pages,
                               [&](const std::shared_ptr<SmartPDFPage>& page) {
                                   ++calls;
                                   if (page == pages.at(3))
                                       throw std::runtime_error("unreadable page");
                                   return 1;
                               }),
                 std::runtime_error);
    EXPECT_GE(calls.load(), 1);
    EXPECT_LE(calls.load(), 8);

    // The workers are free again and a later call gets every page.
    const QList<int> again = mapPages<int>(pages, [](const std::shared_ptr<SmartPDFPage>&) { return 2; });
    EXPECT_EQ(again, QList<int>(8, 2));
}
