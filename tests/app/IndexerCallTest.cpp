// The way the program takes the indexer's work back to the main thread: the
// result lands there, a failure is logged there under the caller's category,
// and a receiver that is gone gets nothing.
#include "IndexerCall.h"

#include "AppTestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <stdexcept>

namespace kaviplex::test {
namespace {

asio::awaitable<int> answer(int value) {
    co_return value;
}

asio::awaitable<int> failing(std::string reason) {
    throw std::runtime_error(reason);
    // Never reached, but the co_return makes the body a coroutine, so the exception is raised when
    // the awaitable runs on the indexer instead of in the caller's expression.
    co_return 0;
}

asio::awaitable<void> failingWithoutResult() {
    throw std::runtime_error("no room");
    co_return;
}

class IndexerCallTest : public StoreTest {
protected:
    Indexer indexer_{db_, EmbeddingEngine(nullptr, nullptr)};
    // Stays alive for the whole test; callbacks tied to it land on its thread.
    QObject receiver_;
};

TEST_F(IndexerCallTest, TheResultLandsOnTheMainThread) {
    std::optional<int> result;
    QThread* thread = nullptr;
    callIndexer<int>(indexer_, answer(7), &receiver_, "Tests", "Counting failed", [&](std::optional<int> value) {
        result = value;
        thread = QThread::currentThread();
    });
    // qWaitFor runs the event loop, which the queued landing needs to reach the main thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread != nullptr; }, 5000));
    EXPECT_EQ(result, 7);
    // The callback must run on the application's thread, not on the indexer's.
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST_F(IndexerCallTest, AFailureIsLoggedUnderTheCallersCategoryAndGivesNoResult) {
    // Only when logs go to standard error is there output to capture; otherwise the log checks are
    // skipped.
    if (logsToStandardError())
        testing::internal::CaptureStderr();
    std::vector<std::optional<int>> results;
    std::vector<bool> succeeded;
    callIndexer<int>(indexer_, failing("disk gone"), &receiver_, "Tests", "Counting failed",
                     [&](std::optional<int> value) { results.push_back(value); });
    // Without a result the callback gets a bool, false when the call failed.
    callIndexer(indexer_, failingWithoutResult(), &receiver_, "Tests", "Watching failed",
                [&](bool done) { succeeded.push_back(done); });
    // Waiting for the second call suffices: the calls run in order, so the first has landed
    // already.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !succeeded.empty(); }, 5000));
    EXPECT_EQ(results, std::vector<std::optional<int>>{std::nullopt});
    EXPECT_EQ(succeeded, std::vector<bool>{false});
    if (logsToStandardError()) {
        const std::string log = testing::internal::GetCapturedStderr();
        // Each failure is logged exactly once, prefixed with the caller's category and followed by
        // the exception's message.
        EXPECT_EQ(occurrences(log, "kaviplex [Tests] error: Counting failed: disk gone\n"), 1u) << log;
        EXPECT_EQ(occurrences(log, "kaviplex [Tests] error: Watching failed: no room\n"), 1u) << log;
    }
}

// The strand runs the two operations in order, so the second's landing comes
// after the first's.
TEST_F(IndexerCallTest, AReceiverThatIsGoneGetsNothingButTheFailureIsLogged) {
    if (logsToStandardError())
        testing::internal::CaptureStderr();
    auto gone = std::make_unique<QObject>();
    bool ran = false;
    callIndexer<int>(indexer_, failing("store closed"), gone.get(), "Tests", "Counting failed",
                     [&](std::optional<int>) { ran = true; });
    // Destroyed before the event loop runs, so the landing finds its receiver gone.
    gone.reset();
    bool after = false;
    callIndexer<int>(indexer_, answer(1), &receiver_, "Tests", "Counting failed",
                     [&](std::optional<int>) { after = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return after; }, 5000));
    // The callback of the gone receiver never ran, yet its failure was still logged below.
    EXPECT_FALSE(ran);
    if (logsToStandardError()) {
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(occurrences(log, "kaviplex [Tests] error: Counting failed: store closed\n"), 1u) << log;
    }
}

}  // namespace
}  // namespace kaviplex::test
