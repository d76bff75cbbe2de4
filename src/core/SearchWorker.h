#pragma once
// Runs the searches of one search panel on a thread of its own, so that
// typing never waits for the store. Only the newest query is worth running:
// a query that a newer one replaced before it started is never run, and one
// still running when a newer one comes in is asked to stop. A query that runs
// to its end while it is still the newest is answered once, on the worker
// thread, with its ticket; the caller compares the ticket with the one its
// newest query got, because an answer may be on its way to it when the next
// query is handed over.
//
// Destroying the worker drops the waiting query, stops the running one and
// waits for the thread; no answer is given after the destructor (or
// cancel()) returns.
#include "Models.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kaviplex {

class Search;

class SearchWorker {
public:
    using Ticket = std::uint64_t;
    struct Answer {
        Ticket ticket = 0;
        std::optional<std::vector<SearchResult>> results;  // none: the search failed
    };
    // Runs one query on the worker thread; an exception is a failed search.
    using Run = std::function<std::vector<SearchResult>(const std::string& query)>;
    // Called from another thread to make a running `run` end soon; `resume`
    // undoes it before the next run starts.
    using Stop = std::function<void()>;
    using Resume = std::function<void()>;
    // Called on the worker thread with the worker's lock held: it hands the
    // answer on (a queued call) and never calls back into the worker.
    using Deliver = std::function<void(Answer)>;

    // Runs on the worker thread before the first query, so that the first
    // keystroke finds the store's data in memory; a query handed over
    // meanwhile stops it, as it stops a query, and an exception is ignored.
    using Prepare = std::function<void()>;

    SearchWorker(Run run, Stop stop, Resume resume, Deliver deliver, Prepare prepare = {});
    // Runs `search.query(query, limit)`, or for an empty query
    // `search.recent(recentLimit)`; stops it with `search.interrupt()` and
    // resumes with `search.resume()`; prepares with `search.prepare()`.
    SearchWorker(Search search, int limit, int recentLimit, Deliver deliver);
    ~SearchWorker();
    SearchWorker(const SearchWorker&) = delete;
    SearchWorker& operator=(const SearchWorker&) = delete;

    // Makes `query` the one to run next, in place of any waiting query, and
    // stops the running one. Returns the query's ticket, greater than every
    // ticket given before.
    Ticket submit(std::string query);
    // Drops the waiting query and stops the running one, unanswered.
    void cancel();
    // True until the preparation has ended (or was stopped): a query handed
    // over meanwhile stops it.
    bool isPreparing();

private:
    void serve();
    void stopRunning();  // with mutex_ held

    Run run_;
    Stop stop_;
    Resume resume_;
    Deliver deliver_;
    Prepare prepare_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::string> waiting_;  // the query of ticket newest_, not started yet
    Ticket newest_ = 0;  // the ticket of the newest query handed over
    Ticket running_ = 0;  // 0: none runs
    Ticket answerable_ = 0;  // a run of this ticket still gets its answer
    bool preparing_ = false;
    bool ending_ = false;
    std::thread thread_;  // last: started once everything above is in place
};

}  // namespace kaviplex
