#include "Database.h"
#include "EmbeddingEngine.h"
#include "Search.h"
#include "SearchWorker.h"
#include "Sqlite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kaviplex {
namespace {

using namespace std::chrono_literals;

// A search the test drives: each run records its query and, for the queries
// named in `held`, waits until the worker stops it (then it throws, as an
// interrupted store does) or, when stops are ignored, until the test
// releases it. Like the store, a stop reaches only a run that is waiting at
// that moment.
class ScriptedSearch {
public:
    explicit ScriptedSearch(std::vector<std::string> held = {}, bool ignoresStops = false)
        : held_(std::move(held)), ignoresStops_(ignoresStops) {}

    SearchWorker::Run run() {
        return [this](const std::string& query) {
            std::unique_lock lock(mutex_);
            runs_.push_back(query);
            changed_.notify_all();
            if (std::find(held_.begin(), held_.end(), query) != held_.end()) {
                holding_ = true;
                changed_.wait(lock, [&] { return stopped_ || released_; });
                holding_ = released_ = false;
                if (std::exchange(stopped_, false))
                    throw std::runtime_error("interrupted");
            }
            if (query == "fail")
                throw std::runtime_error("no store");
            SearchResult result;
            result.screenshot.id = query;
            return std::vector<SearchResult>{result};
        };
    }
    SearchWorker::Stop stop() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++stops_;
            stopped_ = holding_ && !ignoresStops_;
            changed_.notify_all();
        };
    }
    SearchWorker::Deliver deliver() {
        return [this](SearchWorker::Answer answer) {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(answer));
            changed_.notify_all();
        };
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Waits until `runs` queries have started and `answers` were answered;
    // with `holding`, also until a held query waits.
    void waitFor(std::size_t runs, std::size_t answers, bool holding = false) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(
            lock, 10s, [&] { return runs_.size() >= runs && answers_.size() >= answers && (holding_ || !holding); }))
            << runs_.size() << " runs, " << answers_.size() << " answers";
    }

    std::vector<std::string> runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    std::vector<SearchWorker::Answer> answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    int stops() {
        std::lock_guard lock(mutex_);
        return stops_;
    }

private:
    std::vector<std::string> held_;
    bool ignoresStops_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> runs_;
    std::vector<SearchWorker::Answer> answers_;
    bool holding_ = false;
    bool stopped_ = false;
    bool released_ = false;
    int stops_ = 0;
};

std::string answeredId(const SearchWorker::Answer& answer) {
    return answer.results && !answer.results->empty() ? answer.results->front().screenshot.id : "<none>";
}

TEST(SearchWorker, RunsOnlyTheNewestOfTheQueriesThatWaited) {
    // "first" runs on through its stops, so the others all wait behind it.
    ScriptedSearch search({"first"}, true);
    SearchWorker worker(search.run(), search.stop(), nullptr, search.deliver());
    const SearchWorker::Ticket first = worker.submit("first");
    search.waitFor(1, 0, true);
    worker.submit("second");
    worker.submit("third");
    const SearchWorker::Ticket fourth = worker.submit("fourth");
    EXPECT_LT(first, fourth);
    search.release();
    search.waitFor(2, 1);

    EXPECT_EQ(search.runs(), (std::vector<std::string>{"first", "fourth"}));
    ASSERT_EQ(search.answers().size(), 1u);  // "first" was replaced while it ran
    EXPECT_EQ(search.answers()[0].ticket, fourth);
    EXPECT_EQ(answeredId(search.answers()[0]), "fourth");
    EXPECT_EQ(search.stops(), 3);  // each newer query asked the running one to stop
}

TEST(SearchWorker, AnswersEachQueryThatStaysTheNewestAndAFailureWithNoResults) {
    ScriptedSearch search;
    SearchWorker worker(search.run(), search.stop(), nullptr, search.deliver());
    const SearchWorker::Ticket one = worker.submit("one");
    search.waitFor(1, 1);
    const SearchWorker::Ticket failing = worker.submit("fail");
    search.waitFor(2, 2);
    const auto answers = search.answers();
    EXPECT_EQ(answers[0].ticket, one);
    EXPECT_EQ(answeredId(answers[0]), "one");
    EXPECT_EQ(answers[1].ticket, failing);
    EXPECT_FALSE(answers[1].results);
}

TEST(SearchWorker, PreparesFirstAndAQueryHandedOverStopsThePreparation) {
    ScriptedSearch search({"prepare"});
    auto run = search.run();
    SearchWorker worker(run, search.stop(), nullptr, search.deliver(), [run] { run("prepare"); });
    search.waitFor(1, 0, true);
    const auto ticket = worker.submit("q");
    search.waitFor(2, 1);
    EXPECT_EQ(search.runs(), (std::vector<std::string>{"prepare", "q"}));
    ASSERT_EQ(search.answers().size(), 1u);
    EXPECT_EQ(search.answers()[0].ticket, ticket);
    EXPECT_EQ(answeredId(search.answers()[0]), "q");
}

TEST(SearchWorker, CancelAndDestructionStopTheRunningQueryUnanswered) {
    ScriptedSearch search({"slow"});
    {
        SearchWorker worker(search.run(), search.stop(), nullptr, search.deliver());
        worker.submit("slow");
        search.waitFor(1, 0, true);
        worker.cancel();
        worker.submit("slow");
        search.waitFor(2, 0, true);
    }  // waits for the second run, which only its stop ends
    EXPECT_EQ(search.runs().size(), 2u);
    EXPECT_TRUE(search.answers().empty());
}

// The store's own statement is stopped: a query that would count for minutes
// ends with SQLITE_INTERRUPT once the other thread asks.
TEST(SearchWorker, TheStoreStopsAStatementInProgress) {
    test::TempDir dir;
    Database db(dir / "kaviplex.db");
    Sqlite raw(dir / "kaviplex.db");
    auto counting = std::async(std::launch::async, [&] {
        raw.read([](SqliteConnection& c) {
            c.query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n", {},
                    [](const SqliteRow&) {});
        });
    });
    // Asked before the statement may have started: the stop holds for it too.
    raw.interrupt();
    ASSERT_EQ(counting.wait_for(60s), std::future_status::ready);
    try {
        counting.get();
        FAIL() << "the statement ran to its end";
    } catch (const SqliteError& error) {
        EXPECT_EQ(error.primaryCode(), SQLITE_INTERRUPT);
    }
    // Every statement fails until the connection resumes, then it works as before.
    EXPECT_THROW(raw.read([](SqliteConnection& c) {
        c.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) SELECT count(*) FROM n");
    }),
                 SqliteError);
    raw.resume();
    EXPECT_NO_THROW(raw.read([](SqliteConnection& c) { c.execute("SELECT 1"); }));
    EXPECT_EQ(db.status().state, Database::Status::State::ready);
}

// An empty query asks for the newest screenshots, as many as the recent limit.
TEST(SearchWorker, RunsASearchOrReadsTheRecentListOnTheStore) {
    test::TempDir dir;
    auto db = std::make_shared<Database>(dir / "kaviplex.db");
    db->insert(
        {"A", "/s/invoice.png", Clock::now() - 1h, "invoice total", 0, std::nullopt, std::nullopt, std::nullopt});
    db->insert({"B", "/s/receipt.png", Clock::now(), "receipt", 0, std::nullopt, std::nullopt, std::nullopt});
    std::promise<SearchWorker::Answer>* answered = nullptr;  // set before each query is handed over
    SearchWorker worker(Search(db, EmbeddingEngine(nullptr)), 20, 1,
                        [&](SearchWorker::Answer answer) { answered->set_value(std::move(answer)); });
    const std::pair<const char*, const char*> cases[] = {{"invoice", "A"}, {"", "B"}};
    for (auto [query, expected] : cases) {
        std::promise<SearchWorker::Answer> promise;
        answered = &promise;
        const SearchWorker::Ticket ticket = worker.submit(query);
        auto answer = promise.get_future();
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << query;
        const SearchWorker::Answer got = answer.get();
        EXPECT_EQ(got.ticket, ticket);
        ASSERT_TRUE(got.results);
        ASSERT_EQ(got.results->size(), 1u) << query;
        EXPECT_EQ(got.results->front().screenshot.id, expected);
        if (!*query) {
            EXPECT_EQ(got.results->front().score, 0.0) << "the recent list is not ranked";
        }
    }
}

}  // namespace
}  // namespace kaviplex
