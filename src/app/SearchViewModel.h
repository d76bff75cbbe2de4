#pragma once
// The state of one opening of the search panel: the query, the hits of the
// current query, the recent screenshots shown while the query is blank, the
// highlighted result, and the three things a result can be asked to do (open,
// reveal, preview). Main thread only; every panel builds its own model.
#include "Database.h"
#include "Models.h"
#include "Search.h"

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
    Q_PROPERTY(bool isBrowsing READ isBrowsing NOTIFY queryTextChanged)

public:
    static constexpr int recentLimit = 40;
    static constexpr int searchLimit = 20;
    static constexpr int actionDelayMs = 100;  // open and reveal run after the panel is gone

    SearchViewModel(Search search, std::shared_ptr<Database> db, QObject* parent = nullptr);

    // Every assignment searches; only a text that differs (canonical Unicode
    // equivalence) notifies, after the results and selection are in place.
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

    // True while the query is blank once white space and line breaks are
    // trimmed; the recent list is shown then, the results otherwise.
    bool isBrowsing() const;
    const ResultList& shownResults() const;
    bool isSelected(const SearchResult& result) const;

    void loadRecent();
    void performSearch();
    void selectNext();
    void selectPrevious();
    void previewSelected();
    void open(const SearchResult& result);
    void revealInFinder(const SearchResult& result);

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
};

}  // namespace kaviplex
