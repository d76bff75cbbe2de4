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
#include "Database.h"
#include "Models.h"
#include "Search.h"
#include "SearchWorker.h"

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

signals:
    void queryTextChanged();
    void resultsChanged();
    void recentResultsChanged();
    void selectedResultChanged();
    void onDismissChanged();
    void onPreviewChanged();

private:
    void land(SearchWorker::Answer answer);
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
    std::unique_ptr<SearchWorker> worker_;
};

}  // namespace kaviplex
