#pragma once
// The one way the program takes the indexer's work back to the main thread.
// callIndexer() starts an operation on the indexer's executor; once it has
// ended, a queued call runs the caller's continuation on the Qt main thread
// with its result. An operation that threw is written to the log there, as
// an error under the caller's category ("<failure>: <reason>"), and the
// continuation gets no result. The continuation does not run once its
// receiver is gone; the failure's record is written all the same.
#include "Indexer.h"

#include <QObject>
#include <QPointer>

#include <asio/co_spawn.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace kaviplex {

namespace IndexerCall {

// Runs `landing` on the main thread through the application's event loop:
// how the indexer's results, and its progress reports, reach that thread.
void onMainThread(std::function<void()> landing);
// Writes "<failure>: <reason>" with Log::error under `category`.
void logFailure(const std::string& category, const std::string& failure, const std::exception_ptr& error);

}  // namespace IndexerCall

// Starts `operation` on the indexer's executor and hands its result to
// `then` on the main thread; a failure is logged as "<failure>: <reason>"
// under `category` and `then` gets none. `then` does not run once
// `receiver` is gone.
template <typename T>
requires(!std::is_void_v<T>) void callIndexer(Indexer& indexer, asio::awaitable<T> operation, QObject* receiver,
                                              std::string category, std::string failure,
                                              std::type_identity_t<std::function<void(std::optional<T>)>> then = {}) {
    asio::co_spawn(
        indexer.executor(), std::move(operation),
        [receiver = QPointer<QObject>(receiver), category = std::move(category), failure = std::move(failure),
         then = std::move(then)](std::exception_ptr error, T result) mutable {
            IndexerCall::onMainThread([receiver, category = std::move(category), failure = std::move(failure),
                                       then = std::move(then), error, result = std::move(result)]() mutable {
                if (error)
                    IndexerCall::logFailure(category, failure, error);
                if (receiver && then)
                    then(error ? std::nullopt : std::optional<T>(std::move(result)));
            });
        });
}

// An operation without a result: the continuation learns whether it succeeded.
void callIndexer(Indexer& indexer, asio::awaitable<void> operation, QObject* receiver, std::string category,
                 std::string failure, std::function<void(bool succeeded)> then = {});

}  // namespace kaviplex
