#include "SearchViewModel.h"

#include "Desktop.h"
#include "Text.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace kaviplex {
namespace {

// A card shows its screenshot's file name and thumbnail; the actions use its
// id and path.
bool looksAlike(const SearchResult& a, const SearchResult& b) {
    return a.screenshot.id == b.screenshot.id && a.screenshot.path == b.screenshot.path &&
           a.screenshot.thumbnailPath == b.screenshot.thumbnailPath;
}

}  // namespace

SearchViewModel::SearchViewModel(Search search, std::shared_ptr<Database> db, QObject* parent)
    : QObject(parent), search_(std::move(search)), db_(std::move(db)), storeCheck_(new StoreCheck(db_->path(), this)) {
    connect(storeCheck_, &StoreCheck::checked, this, &SearchViewModel::storeChecked);
    // The answer is queued to this object: a call still queued when the
    // model goes is dropped with it, and the worker is joined before that.
    worker_ = std::make_unique<SearchWorker>(search_, searchLimit, recentLimit, [this](SearchWorker::Answer answer) {
        QMetaObject::invokeMethod(
            this, [this, answer = std::move(answer)]() mutable { land(std::move(answer)); }, Qt::QueuedConnection);
    });
    loadRecent();
}

// First: the worker's thread must be gone while every field is still whole.
SearchViewModel::~SearchViewModel() {
    worker_.reset();
}

void SearchViewModel::setQueryText(const QString& text) {
    const bool changed = !Text::canonicallyEqual(queryText_.toStdString(), text.toStdString());
    queryText_ = text;
    performSearch();
    if (changed)
        emit queryTextChanged();
}

void SearchViewModel::setResults(ResultList results) {
    results_ = std::move(results);
    emit resultsChanged();
}

void SearchViewModel::setRecentResults(ResultList results) {
    recentResults_ = std::move(results);
    emit recentResultsChanged();
}

void SearchViewModel::setSelectedResult(std::optional<SearchResult> result) {
    selectedResult_ = std::move(result);
    emit selectedResultChanged();
}

void SearchViewModel::setOnDismiss(std::function<void()> callback) {
    onDismiss_ = std::move(callback);
    emit onDismissChanged();
}

void SearchViewModel::setOnPreview(std::function<void(const std::string&)> callback) {
    onPreview_ = std::move(callback);
    emit onPreviewChanged();
}

const ResultList& SearchViewModel::shownResults() const {
    return isBrowsing() ? recentResults_ : results_;
}

bool SearchViewModel::isIndexUnreadable() const {
    return db_->status().state == Database::Status::State::damaged;
}

bool SearchViewModel::isSelected(const SearchResult& result) const {
    return selectedResult_ && sameResult(*selectedResult_, result);
}

bool SearchViewModel::sameResult(const SearchResult& a, const SearchResult& b) {
    return a.screenshot.id == b.screenshot.id;
}

bool SearchViewModel::looksTheSame(const ResultList& a, const ResultList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), looksAlike);
}

void SearchViewModel::loadRecent() {
    ResultList recent;
    try {
        for (Screenshot& screenshot : db_->recentScreenshots(recentLimit))
            recent.push_back(SearchResult{std::move(screenshot), 0});
    } catch (const std::exception&) {
        recent.clear();  // an unreadable store shows as an empty index
    }
    setRecentResults(std::move(recent));
}

void SearchViewModel::performSearch() {
    const std::string query = Text::trimmed(queryText_.toStdString());
    if (!query.empty()) {
        dropRefresh();  // the query's answer takes its place
        pendingTicket_ = worker_->submit(query);
        resultsOutdated_ = false;  // the query reads the store as it is from now on
        return;
    }
    if (!refresh_ || !refresh_->recent) {  // a recent list on its way is the one to show
        worker_->cancel();
        dropRefresh();
    }
    pendingTicket_.reset();
    browsing_ = true;
    setResults({});
    setSelectedResult(recentResults_.empty() ? std::nullopt : std::optional(recentResults_.front()));
    openSelectedWhenAsked();
    refreshIfOutdated();
}

void SearchViewModel::land(SearchWorker::Answer answer) {
    if (refresh_ && answer.ticket == refresh_->ticket) {
        const Refresh refresh = *std::exchange(refresh_, std::nullopt);
        landRefresh(refresh, std::move(answer));
        return;
    }
    if (answer.ticket != pendingTicket_)
        return;  // a newer query was assigned after this one's answer was sent
    pendingTicket_.reset();
    browsing_ = false;
    if (!answer.results) {
        setResults({});  // the selection stays as it was
    } else {
        setResults(std::move(*answer.results));
        if (!selectedIndex(results_))
            setSelectedResult(results_.empty() ? std::nullopt : std::optional(results_.front()));
    }
    openSelectedWhenAsked();
    refreshIfOutdated();
}

void SearchViewModel::startFollowingStore() {
    storeCheck_->start();
}

void SearchViewModel::stopFollowingStore() {
    storeCheck_->stop();
}

void SearchViewModel::storeChecked(bool storeChanged) {
    // Damage found by any call, the indexer's included: what is shown was
    // read before, and the panel says instead that nothing can be read.
    if (isIndexUnreadable()) {
        if (!results_.empty() || !recentResults_.empty()) {
            setResults({});
            setRecentResults({});
            setSelectedResult(std::nullopt);
        }
        return;
    }
    if (storeChanged)
        recentOutdated_ = resultsOutdated_ = true;
    refreshIfOutdated();
}

void SearchViewModel::refreshIfOutdated() {
    // A preparation is left to end: stopped, its work would fall to the
    // first keystroke.
    if (!isFollowingStore() || pendingTicket_ || refresh_ || worker_->isPreparing())
        return;
    bool& outdated = browsing_ ? recentOutdated_ : resultsOutdated_;
    if (!std::exchange(outdated, false))
        return;
    // Not browsing and nothing on its way: the results shown are those of
    // the query text as it stands. The empty query asks for the recent list.
    const std::string query = browsing_ ? std::string() : Text::trimmed(queryText_.toStdString());
    refresh_ = Refresh{worker_->submit(query), browsing_};
}

void SearchViewModel::landRefresh(const Refresh& refresh, SearchWorker::Answer answer) {
    // A failed run leaves the list shown; the next write tries again.
    if (answer.results) {
        const ResultList& shown = refresh.recent ? recentResults_ : results_;
        if (!looksTheSame(shown, *answer.results)) {
            if (refresh.recent)
                setRecentResults(std::move(*answer.results));
            else
                setResults(std::move(*answer.results));
            keepSelectionIn(shown);
        }
    }
    refreshIfOutdated();
}

void SearchViewModel::dropRefresh() {
    if (refresh_ && refresh_->recent)
        recentOutdated_ = true;  // read once the query is blank again
    refresh_.reset();
}

void SearchViewModel::keepSelectionIn(const ResultList& list) {
    if (!selectedResult_ && &list == &recentResults_)
        return;  // nobody has selected in the recent list yet
    if (const std::optional<std::size_t> index = selectedIndex(list)) {
        // The same screenshot as the list now has it: a move gives it another path.
        if (!looksAlike(*selectedResult_, list[*index]))
            setSelectedResult(list[*index]);
        return;
    }
    setSelectedResult(list.empty() ? std::nullopt : std::optional(list.front()));
}

void SearchViewModel::openSelected() {
    openWhenLanded_ = true;
    if (!pendingTicket_)
        openSelectedWhenAsked();
}

void SearchViewModel::openSelectedWhenAsked() {
    if (!std::exchange(openWhenLanded_, false) || !selectedResult_)
        return;
    const SearchResult selected = *selectedResult_;
    open(selected);
}

void SearchViewModel::selectAt(const ResultList& list, std::size_t index) {
    setSelectedResult(list[index]);
}

std::optional<std::size_t> SearchViewModel::selectedIndex(const ResultList& list) const {
    auto it = std::find_if(list.begin(), list.end(), [this](const SearchResult& r) { return isSelected(r); });
    if (it == list.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
}

void SearchViewModel::selectNext() {
    const ResultList& list = shownResults();
    if (list.empty())
        return;
    if (const std::optional<std::size_t> index = selectedIndex(list); !index)
        selectAt(list, 0);
    else if (*index + 1 < list.size())
        selectAt(list, *index + 1);
}

void SearchViewModel::selectPrevious() {
    const ResultList& list = shownResults();
    if (list.empty())
        return;
    if (const std::optional<std::size_t> index = selectedIndex(list); !index)
        selectAt(list, list.size() - 1);
    else if (*index > 0)
        selectAt(list, *index - 1);
}

void SearchViewModel::previewSelected() {
    if (selectedResult_ && onPreview_)
        onPreview_(selectedResult_->screenshot.path);
}

void SearchViewModel::open(const SearchResult& result) {
    const std::string path = result.screenshot.path;
    const std::string id = result.screenshot.id;
    if (onDismiss_)
        onDismiss_();
    try {
        db_->incrementOpenCount(id);
    } catch (const std::exception&) {
        // an open that cannot be counted still opens
    }
    // Timed on the application, not on this model: the panel and its model
    // are usually gone by the time the file opens.
    QTimer::singleShot(actionDelayMs, QCoreApplication::instance(), [path] { Desktop::openFile(path); });
}

void SearchViewModel::revealInFileManager(const SearchResult& result) {
    const std::string path = result.screenshot.path;
    if (onDismiss_)
        onDismiss_();
    QTimer::singleShot(actionDelayMs, QCoreApplication::instance(), [path] { Desktop::revealFile(path); });
}

}  // namespace kaviplex
