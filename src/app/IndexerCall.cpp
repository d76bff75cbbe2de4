/*
 * Carries the indexer's outcomes to the Qt main thread through a queued call on the application
 * object. It also logs a failure with the reason taken from the stored exception, and gives the
 * result-less callIndexer form by turning its operation into one that yields true.
 */
#include "IndexerCall.h"

#include "Log.h"

#include <QCoreApplication>

namespace kaviplex {

void IndexerCall::onMainThread(std::function<void()> landing) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(landing), Qt::QueuedConnection);
}

void IndexerCall::logFailure(const std::string& category, const std::string& failure, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        Log::error(category, failure + ": " + e.what());
    } catch (...) {
        Log::error(category, failure);
    }
}

namespace {

// A throw skips the co_return, so the templated callIndexer sees an error and no value.
asio::awaitable<bool> succeeded(asio::awaitable<void> operation) {
    co_await std::move(operation);
    co_return true;
}

}  // namespace

void callIndexer(Indexer& indexer, asio::awaitable<void> operation, QObject* receiver, std::string category,
                 std::string failure, std::function<void(bool succeeded)> then) {
    callIndexer<bool>(indexer, succeeded(std::move(operation)), receiver, std::move(category), std::move(failure),
                      [then = std::move(then)](std::optional<bool> done) {
                          // Success is just whether a value arrived.
                          if (then)
                              then(done.has_value());
                      });
}

}  // namespace kaviplex
