#include "PixelBudget.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace kaviplex {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// A request taken on a thread of its own, which may wait. Each test declares
// its requests before the leases they wait for, so that a failed expectation
// gives the leases back and ends the test instead of hanging it.
using Request = std::future<PixelBudget::Lease>;

Request takeLater(PixelBudget& budget, std::int64_t bytes) {
    return std::async(std::launch::async, [&budget, bytes] { return budget.take(bytes); });
}

bool isWaiting(const Request& request) {
    return request.wait_for(0s) == std::future_status::timeout;
}

TEST(PixelBudget, AdmitsAnyRequestWhenNothingIsHeld) {
    PixelBudget budget(100);
    {
        const auto huge = budget.take(1000);
        EXPECT_EQ(huge.bytes(), 1000);
        EXPECT_EQ(budget.held(), 1000);
    }
    EXPECT_EQ(budget.held(), 0);
    const auto a = budget.take(40);
    const auto b = budget.take(60);  // exactly fills the total
    EXPECT_EQ(budget.held(), 100);
    EXPECT_EQ(budget.waiting(), 0u);
}

TEST(PixelBudget, WaitsWhileFullAndEntersWhenGivenBack) {
    PixelBudget budget(100);
    Request second;
    auto first = budget.take(60);
    second = takeLater(budget, 50);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    EXPECT_TRUE(isWaiting(second));

    first = {};
    const auto lease = second.get();
    EXPECT_EQ(budget.held(), 50);
    EXPECT_EQ(budget.waiting(), 0u);
}

// A large request is not overtaken by smaller ones that would fit beside
// what is held: it would never find the budget empty while they keep coming.
TEST(PixelBudget, AdmitsRequestsInTheOrderTheyCame) {
    PixelBudget budget(100);
    Request large, small;
    auto held = budget.take(60);
    large = takeLater(budget, 100);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    small = takeLater(budget, 10);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    EXPECT_TRUE(isWaiting(small));

    held = {};
    auto largeLease = large.get();
    EXPECT_EQ(budget.held(), 100);
    EXPECT_TRUE(isWaiting(small));

    largeLease = {};
    const auto smallLease = small.get();
    EXPECT_EQ(budget.held(), 10);
}

TEST(PixelBudget, ALargerTotalAdmitsWaitingRequests) {
    PixelBudget budget(100);
    Request waiting;
    const auto held = budget.take(60);
    waiting = takeLater(budget, 50);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    budget.setTotal(200);
    const auto lease = waiting.get();
    EXPECT_EQ(budget.held(), 110);
}

TEST(PixelBudget, ALeaseGivesBackOnceWhenMovedOrReplaced) {
    PixelBudget budget(100);
    auto a = budget.take(30);
    auto b = std::move(a);
    EXPECT_EQ(a.bytes(), 0);
    EXPECT_EQ(budget.held(), 30);
    a = budget.take(20);
    b = std::move(a);  // b's 30 go back
    EXPECT_EQ(budget.held(), 20);
    b = {};
    EXPECT_EQ(budget.held(), 0);
}

TEST(PixelBudget, ManyThreadsNeverHoldMoreThanTheTotalTogether) {
    PixelBudget budget(100);
    std::mutex mutex;
    std::int64_t inUse = 0;
    int holders = 0, overruns = 0, alone = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            for (int round = 0; round < 300; ++round) {
                // Now and then more than the whole budget, which must run alone.
                const std::int64_t bytes = round % 25 == 0 ? 150 : 1 + random() % 60;
                const auto lease = budget.take(bytes);
                {
                    std::lock_guard lock(mutex);
                    inUse += bytes;
                    ++holders;
                    if (inUse > 100 && holders > 1)
                        ++overruns;
                    if (bytes > 100 && holders == 1)
                        ++alone;
                }
                std::this_thread::yield();
                std::lock_guard lock(mutex);
                inUse -= bytes;
                --holders;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(alone, 8 * 12);
    EXPECT_EQ(budget.held(), 0);
    EXPECT_EQ(budget.waiting(), 0u);
}

}  // namespace
}  // namespace kaviplex
