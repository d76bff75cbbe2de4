#pragma once
// The state of one opening of the search panel: the query, the hits of the
// current query, the recent screenshots shown while the query is blank, the
// highlighted result, and the three things a result can be asked to do (open,
// reveal, preview). Main thread only; every panel builds its own model.
//
// A non-blank query is searched on the model's own worker thread (see
// SearchWorker), so assigning the text returns at once; the results, and the
// selection they bring, land later through a queued call. Only the newest
// query's results are ever shown: an older query's results are dropped, and
// until the newest land the earlier lists stay shown. A blank query needs no
// search and shows the recent list at once. Destroying the model stops its
// search and waits for its thread; nothing lands after that.
//
// While it follows the store (its panel is shown), a write to the store runs
// the shown query again on the same worker, or reads the recent list again
// while browsing, at most once a StoreCheck interval and never over a query
// on its way: a keystroke stops such a run, and its answer is then dropped.
// An answer that shows what is shown already changes nothing; another keeps
// the selection on its screenshot while that is still listed, else moves it
// to the first (a recent list that nobody has selected in yet stays so).
// Once the store is found damaged, by any of its calls, the lists shown are
// emptied at the next look, so that the panel says the index cannot be read.
#include "Database.h"
#include "Models.h"
#include "Search.h"
#include "SearchWorker.h"
#include "StoreCheck.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kaviplex {

using ResultList = std::vector<SearchResult>;

class SearchViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString queryText READ queryText WRITE setQueryText NOTIFY queryTextChanged)
    Q_PROPERTY(bool isBrowsing READ isBrowsing NOTIFY resultsChanged)

public:
    static constexpr int recentLimit = 40;
    static constexpr int searchLimit = 20;
    static constexpr int actionDelayMs = 100;  // open and reveal run after the panel is gone

    SearchViewModel(Search search, std::shared_ptr<Database> db, QObject* parent = nullptr);
    ~SearchViewModel() override;

    // Every assignment searches, also of an equal text; only a text that
    // differs (canonical Unicode equivalence) notifies, at once.
    QString queryText() const { return queryText_; }
    void setQueryText(const QString& text);

    // These notify on every assignment, also of an equal value.
    const ResultList& results() const { return results_; }
    void setResults(ResultList results);
    const ResultList& recentResults() const { return recentResults_; }
    void setRecentResults(ResultList results);
    const std::optional<SearchResult>& selectedResult() const { return selectedResult_; }
    void setSelectedResult(std::optional<SearchResult> result);

    const std::function<void()>& onDismiss() const { return onDismiss_; }
    void setOnDismiss(std::function<void()> callback);
    const std::function<void(const std::string& path)>& onPreview() const { return onPreview_; }
    void setOnPreview(std::function<void(const std::string& path)> callback);

    // True while the lists shown are those of a blank query (blank once white
    // space and line breaks are trimmed): the recent list is shown then, the
    // results otherwise. It follows the results: after a blank query's
    // assignment at once, after a non-blank one when its results land.
    bool isBrowsing() const { return browsing_; }
    // True from a non-blank query's assignment until its results land.
    bool isSearching() const { return pendingTicket_.has_value(); }
    const ResultList& shownResults() const;
    // True once the store was found damaged: every read fails from then on,
    // so an empty list tells nothing about what is indexed.
    bool isIndexUnreadable() const;
    bool isSelected(const SearchResult& result) const;

    void loadRecent();
    void performSearch();
    void selectNext();
    void selectPrevious();
    void previewSelected();
    void open(const SearchResult& result);
    // Shows the file selected in the file manager.
    void revealInFileManager(const SearchResult& result);
    // Return and Ctrl+O: opens the selected result, if any. While the newest
    // query's results are on their way it waits for them and opens what is
    // selected once they are in place.
    void openSelected();

    // Results are the same result when they show the same screenshot.
    static bool sameResult(const SearchResult& a, const SearchResult& b);
    // Lists look the same when they show the same screenshots in the same
    // order, from the same files and thumbnails.
    static bool looksTheSame(const ResultList& a, const ResultList& b);

    // Follows the store's writes from start to stop (see above); the panel
    // does while it is shown.
    void startFollowingStore();
    void stopFollowingStore();
    bool isFollowingStore() const { return storeCheck_->isActive(); }

signals:
    void queryTextChanged();
    void resultsChanged();
    void recentResultsChanged();
    void selectedResultChanged();
    void onDismissChanged();
    void onPreviewChanged();

private:
    // A run of the shown query (or of the recent list) again after a write.
    struct Refresh {
        SearchWorker::Ticket ticket = 0;
        bool recent = false;
    };

    void land(SearchWorker::Answer answer);
    void storeChecked(bool storeChanged);
    // Starts a refresh when the store changed under what is shown and the
    // worker has nothing else to do.
    void refreshIfOutdated();
    void landRefresh(const Refresh& refresh, SearchWorker::Answer answer);
    // Forgets the refresh on its way, whose answer is dropped.
    void dropRefresh();
    // After a refresh changed the shown list: the selection's screenshot, as
    // the list now holds it, or the first.
    void keepSelectionIn(const ResultList& list);
    void openSelectedWhenAsked();
    void selectAt(const ResultList& list, std::size_t index);
    std::optional<std::size_t> selectedIndex(const ResultList& list) const;  // none when not in it

    QString queryText_;
    ResultList results_;
    ResultList recentResults_;
    std::optional<SearchResult> selectedResult_;
    std::function<void()> onDismiss_;
    std::function<void(const std::string& path)> onPreview_;
    Search search_;
    std::shared_ptr<Database> db_;
    bool browsing_ = true;
    std::optional<SearchWorker::Ticket> pendingTicket_;  // the newest query, while its results are on their way
    bool openWhenLanded_ = false;
    std::optional<Refresh> refresh_;  // on its way
    bool recentOutdated_ = false;  // the store changed since the recent list was read
    bool resultsOutdated_ = false;  // ... since the shown results' query was handed over
    StoreCheck* storeCheck_;  // looks from before the recent list is read
    std::unique_ptr<SearchWorker> worker_;
};

}  // namespace kaviplex
