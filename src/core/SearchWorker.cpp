#include "SearchWorker.h"

#include "Search.h"

#include <utility>

namespace kaviplex {

SearchWorker::SearchWorker(Run run, Stop stop, Resume resume, Deliver deliver, Prepare prepare)
    : run_(std::move(run)),
      stop_(std::move(stop)),
      resume_(std::move(resume)),
      deliver_(std::move(deliver)),
      prepare_(std::move(prepare)),
      preparing_(static_cast<bool>(prepare_)),
      thread_([this] { serve(); }) {}

SearchWorker::SearchWorker(Search search, int limit, int recentLimit, Deliver deliver)
    // The copies share one store, so the second stops what the first runs.
    : SearchWorker(
          [search, limit, recentLimit](const std::string& query) mutable {
              return query.empty() ? search.recent(recentLimit) : search.query(query, limit);
          },
          [search] { search.interrupt(); }, [search] { search.resume(); }, std::move(deliver),
          [search]() mutable { search.prepare(); }) {}

SearchWorker::~SearchWorker() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        waiting_.reset();
        stopRunning();
    }
    wake_.notify_one();
    thread_.join();
}

SearchWorker::Ticket SearchWorker::submit(std::string query) {
    Ticket ticket;
    {
        std::lock_guard lock(mutex_);
        stopRunning();
        ticket = ++newest_;
        waiting_ = std::move(query);
        answerable_ = ticket;
    }
    wake_.notify_one();
    return ticket;
}

void SearchWorker::cancel() {
    std::lock_guard lock(mutex_);
    waiting_.reset();
    stopRunning();
}

bool SearchWorker::isPreparing() {
    std::lock_guard lock(mutex_);
    return preparing_;
}

void SearchWorker::stopRunning() {
    answerable_ = 0;  // whatever runs now, its answer is no longer wanted
    if ((running_ || preparing_) && stop_)
        stop_();
}

void SearchWorker::serve() {
    std::unique_lock lock(mutex_);
    if (preparing_) {
        lock.unlock();
        try {
            prepare_();
        } catch (...) {
            // a query does the same work, and reports its failure
        }
        lock.lock();
        preparing_ = false;
    }
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || waiting_; });
        if (ending_)
            return;
        const std::string query = std::move(*waiting_);
        waiting_.reset();
        running_ = newest_;
        Answer answer{running_, std::nullopt};
        if (resume_)
            resume_();  // under the lock: a stop for this run comes after it
        lock.unlock();

        try {
            answer.results = run_(query);
        } catch (...) {
            // a failed or stopped search answers with no results
        }

        lock.lock();
        if (answer.ticket == answerable_)
            deliver_(std::move(answer));
        running_ = 0;
    }
}

}  // namespace kaviplex
