/*
 * Checks a dictionary shared between threads, in which writing std::nullopt removes a key and
 * readOrWrite stores a value only where the key is absent. The first test follows a single thread
 * that must see its own writes at once. The other two let several threads write, join them, and
 * only then look at what is stored.
 */
#include "platform/foundation/QZThreadSafeDictionary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(QZThreadSafeDictionaryTest, ReadsSeeEarlierWritesAndWritingNoneRemoves)
{
    QZThreadSafeDictionary<QString> dictionary;
    EXPECT_FALSE(dictionary.read("a").has_value());
    dictionary.write("a", std::nullopt);  // absent key: nothing changes
    EXPECT_FALSE(dictionary.read("a").has_value());

    dictionary.write("a", QStringLiteral("1"));
    EXPECT_EQ(dictionary.read("a"), std::optional<QString>("1"));  // right after the write, same thread
    dictionary.write("a", QStringLiteral("2"));
    dictionary.write("a", QStringLiteral("3"));
    EXPECT_EQ(dictionary.read("a"), std::optional<QString>("3"));  // writes take effect in order
    dictionary.write("a", std::nullopt);
    EXPECT_FALSE(dictionary.read("a").has_value());
    EXPECT_FALSE(dictionary.read("A").has_value());
}

TEST(QZThreadSafeDictionaryTest, WritesFromSeveralThreadsKeepEachThreadsOrder)
{
    QZThreadSafeDictionary<int> dictionary;
    std::vector<std::thread> threads;
    // Each thread has a key of its own and counts from 0 to 500. A final 500 means that its last
    // write was neither lost nor overtaken by an earlier one, which would leave a smaller number.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const QString key = QString::number(t);
            for (int i = 0; i <= 500; ++i)
                dictionary.write(key, i);
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(dictionary.read(QString::number(t)), std::optional<int>(500));
}

TEST(QZThreadSafeDictionaryTest, ReadOrWriteUnderContentionHasExactlyOneWinner)
{
    QZThreadSafeDictionary<int> dictionary;
    constexpr int threadCount = 16, keys = 50;
    // Sized once at construction, since atomics can be neither copied nor moved and the vector
    // could not grow.
    std::vector<std::atomic<int>> winners(keys);
    std::vector<std::atomic<int>> mismatches(keys);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            // The threads wait here until the last one has been created, so that they meet on the
            // same keys. Without the gate the first thread could be through before the next one
            // starts.
            while (!go.load())
                std::this_thread::yield();
            for (int k = 0; k < keys; ++k) {
                // An empty result means that this thread's number was stored. Otherwise the number
                // already there comes back, which must lie between 0 and 15.
                const auto previous = dictionary.readOrWrite(QString::number(k), t);
                if (!previous)
                    ++winners[k];
                else if (*previous < 0 || *previous >= threadCount)
                    ++mismatches[k];
            }
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    for (int k = 0; k < keys; ++k) {
        EXPECT_EQ(winners[k].load(), 1) << "key " << k;
        EXPECT_EQ(mismatches[k].load(), 0) << "key " << k;
        // Everybody after the winner saw the winner's value, which stays.
        const auto stored = dictionary.read(QString::number(k));
        ASSERT_TRUE(stored.has_value());
        // 999 is no thread number, so it can't be mistaken for a winner's value. The key is taken,
        // so the call must return the stored number.
        EXPECT_EQ(dictionary.readOrWrite(QString::number(k), 999), stored);
    }
}
