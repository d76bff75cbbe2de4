#include "AppTestSupport.h"
#include "FilePath.h"
#include "SearchViewModel.h"
#include "Sqlite.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kaviplex::test {
namespace {

class SearchViewModelTest : public StoreTest {
protected:
    // Newest first: a, b, c.
    Screenshot a_ = add("alpha.png", "invoice alpha", 1);
    Screenshot b_ = add("beta.png", "invoice beta", 2);
    Screenshot c_ = add("gamma.png", "receipt gamma", 3);

    std::optional<std::string> selectedId(const SearchViewModel& model) {
        if (!model.selectedResult())
            return std::nullopt;
        return model.selectedResult()->screenshot.id;
    }
    static std::vector<std::string> ids(const ResultList& list) {
        std::vector<std::string> out;
        for (const SearchResult& r : list)
            out.push_back(r.screenshot.id);
        return out;
    }
};

TEST_F(SearchViewModelTest, StartsBrowsingTheRecentListWithNothingSelected) {
    SearchViewModel model(search(), db_);
    EXPECT_TRUE(model.isBrowsing());
    EXPECT_TRUE(model.results().empty());
    EXPECT_EQ(ids(model.recentResults()), (std::vector<std::string>{a_.id, b_.id, c_.id}));
    for (const SearchResult& r : model.recentResults())
        EXPECT_EQ(r.score, 0);
    EXPECT_FALSE(model.selectedResult());
}

TEST_F(SearchViewModelTest, RecentListHoldsTheFortyNewest) {
    for (int i = 0; i < 42; ++i)
        add("extra" + std::to_string(i) + ".png", "extra", 10 + i);
    SearchViewModel model(search(), db_);
    ASSERT_EQ(model.recentResults().size(), 40u);
    EXPECT_EQ(model.recentResults().front().screenshot.id, a_.id);
    EXPECT_EQ(model.recentResults().back().screenshot.id, "id-extra36.png");
}

TEST_F(SearchViewModelTest, MovesTheSelectionWithoutWrappingAround) {
    struct Case {
        std::vector<char> moves;  // n: next, p: previous
        std::optional<int> expected;
    };
    const Case cases[] = {
        {{'n'}, 0},      {{'p'}, 2},      {{'n', 'n'}, 1}, {{'n', 'n', 'n', 'n', 'n'}, 2}, {{'p', 'p', 'p', 'p'}, 0},
        {{'n', 'p'}, 0}, {{'p', 'n'}, 2},
    };
    for (const Case& c : cases) {
        SearchViewModel model(search(), db_);
        for (char move : c.moves)
            move == 'n' ? model.selectNext() : model.selectPrevious();
        EXPECT_EQ(selectedId(model), model.recentResults()[*c.expected].screenshot.id) << c.moves.size();
    }
}

TEST_F(SearchViewModelTest, ASelectionOutsideTheShownListJumpsToAnEnd) {
    SearchViewModel model(search(), db_);
    SearchResult stranger;
    stranger.screenshot.id = "elsewhere";
    stranger.screenshot.path = "/nowhere.png";
    model.setSelectedResult(stranger);
    model.selectNext();
    EXPECT_EQ(selectedId(model), a_.id);
    model.setSelectedResult(stranger);
    model.selectPrevious();
    EXPECT_EQ(selectedId(model), c_.id);
}

TEST_F(SearchViewModelTest, AnEmptyShownListLeavesTheSelectionAlone) {
    {
        breakStore();
        SearchViewModel model(search(), db_);
        EXPECT_TRUE(model.recentResults().empty());  // an unreadable store reads as empty
        model.selectNext();
        model.selectPrevious();
        EXPECT_FALSE(model.selectedResult());
    }
}

TEST_F(SearchViewModelTest, ANonBlankQueryKeepsASelectionThatIsStillFound) {
    SearchViewModel model(search(), db_);
    model.setQueryText("beta");
    ASSERT_TRUE(waitForResults(model));
    EXPECT_EQ(ids(model.results()), std::vector<std::string>{b_.id});
    EXPECT_EQ(selectedId(model), b_.id);

    QSignalSpy selectionChanges(&model, &SearchViewModel::selectedResultChanged);
    model.setQueryText("invoice");
    ASSERT_TRUE(waitForResults(model));
    EXPECT_EQ(model.results().size(), 2u);
    EXPECT_EQ(selectedId(model), b_.id);
    EXPECT_EQ(selectionChanges.count(), 0);

    model.setQueryText("receipt");
    ASSERT_TRUE(waitForResults(model));
    EXPECT_EQ(selectedId(model), c_.id);

    model.setQueryText("nothingmatchesthis");
    ASSERT_TRUE(waitForResults(model));
    EXPECT_TRUE(model.results().empty());
    EXPECT_FALSE(model.selectedResult());
}

TEST_F(SearchViewModelTest, BlankQueriesBrowseWithoutSearching) {
    // With the full-text table gone any search would fail and keep the old
    // selection; a blank query selects the first recent screenshot instead.
    breakSearch();
    for (const char* blank : {"", " ", "\t\n", "  \u2003\r\n "}) {
        SearchViewModel model(search(), db_);
        model.setSelectedResult(model.recentResults()[2]);
        model.setQueryText(QString::fromUtf8(blank));
        EXPECT_TRUE(model.isBrowsing()) << blank;
        EXPECT_TRUE(model.results().empty());
        EXPECT_EQ(selectedId(model), a_.id);
        EXPECT_EQ(&model.shownResults(), &model.recentResults());
    }
}

TEST_F(SearchViewModelTest, QueryIsTrimmedBeforeItIsSearched) {
    SearchViewModel model(search(), db_);
    model.setQueryText("  gamma ");
    ASSERT_TRUE(waitForResults(model));
    EXPECT_FALSE(model.isBrowsing());
    EXPECT_EQ(ids(model.results()), std::vector<std::string>{c_.id});
}

TEST_F(SearchViewModelTest, AnUnchangedQueryStillSearchesButDoesNotNotify) {
    SearchViewModel model(search(), db_);
    QSignalSpy textChanges(&model, &SearchViewModel::queryTextChanged);
    QSignalSpy resultChanges(&model, &SearchViewModel::resultsChanged);
    QSignalSpy selectionChanges(&model, &SearchViewModel::selectedResultChanged);

    model.setQueryText("");  // equal to the initial text
    EXPECT_EQ(textChanges.count(), 0);
    EXPECT_EQ(resultChanges.count(), 1);
    EXPECT_EQ(selectionChanges.count(), 1);

    model.setQueryText("beta");
    ASSERT_TRUE(waitForResults(model));
    model.setQueryText("beta");
    ASSERT_TRUE(waitForResults(model));
    EXPECT_EQ(textChanges.count(), 1);
    EXPECT_EQ(resultChanges.count(), 3);

    // Precomposed and decomposed "é" are the same text.
    model.setQueryText(QString::fromUtf8("caf\u00e9"));
    model.setQueryText(QString::fromUtf8("cafe\u0301"));
    EXPECT_EQ(textChanges.count(), 2);
    EXPECT_EQ(model.queryText(), QString::fromUtf8("cafe\u0301"));
}

TEST_F(SearchViewModelTest, ResultsLandAfterTheTextWithTheListsShownUntilThen) {
    SearchViewModel model(search(), db_);
    std::vector<std::string> seenWithText;
    QObject::connect(&model, &SearchViewModel::queryTextChanged, [&] { seenWithText = ids(model.results()); });
    model.setQueryText("gamma");
    // The text is in at once; the recent list stays shown until the results land.
    EXPECT_TRUE(seenWithText.empty());
    EXPECT_TRUE(model.isSearching());
    EXPECT_TRUE(model.isBrowsing());
    EXPECT_EQ(&model.shownResults(), &model.recentResults());
    ASSERT_TRUE(waitForResults(model));
    EXPECT_FALSE(model.isBrowsing());
    EXPECT_EQ(ids(model.shownResults()), std::vector<std::string>{c_.id});

    // And the results of "gamma" stay shown until those of the next query land.
    model.setQueryText("invoice");
    EXPECT_EQ(ids(model.shownResults()), std::vector<std::string>{c_.id});
    ASSERT_TRUE(waitForResults(model));
    EXPECT_EQ(ids(model.shownResults()), (std::vector<std::string>{a_.id, b_.id}));
}

TEST_F(SearchViewModelTest, ClearingTheQueryReselectsTheFirstRecent) {
    add("d.png", "d", 4);
    add("e.png", "e", 5);
    SearchViewModel model(search(), db_);
    model.setSelectedResult(model.recentResults()[4]);
    model.setQueryText("x");
    ASSERT_TRUE(waitForResults(model));
    model.setQueryText("");
    EXPECT_EQ(selectedId(model), a_.id);
}

TEST_F(SearchViewModelTest, AFailedSearchEmptiesTheResultsAndKeepsTheSelection) {
    SearchViewModel model(search(), db_);
    model.setQueryText("beta");
    ASSERT_TRUE(waitForResults(model));
    breakSearch();
    model.setQueryText("invoice");
    ASSERT_TRUE(waitForResults(model));
    EXPECT_TRUE(model.results().empty());
    EXPECT_EQ(selectedId(model), b_.id);
    model.selectNext();  // the shown list is empty
    model.selectPrevious();
    EXPECT_EQ(selectedId(model), b_.id);

    std::vector<std::string> previewed;
    model.setOnPreview([&](const std::string& path) { previewed.push_back(path); });
    model.previewSelected();
    EXPECT_EQ(previewed, std::vector<std::string>{b_.path});
}

TEST_F(SearchViewModelTest, PreviewNeedsBothASelectionAndACallback) {
    SearchViewModel model(search(), db_);
    std::vector<std::string> previewed;
    model.setOnPreview([&](const std::string& path) { previewed.push_back(path); });
    model.previewSelected();
    EXPECT_TRUE(previewed.empty());
    model.setOnPreview(nullptr);
    model.selectNext();
    model.previewSelected();  // no callback: nothing happens
    EXPECT_TRUE(previewed.empty());
}

TEST_F(SearchViewModelTest, OpenClosesFirstThenCountsThenOpensTheFileLater) {
    OpenedUrls opened;
    SearchViewModel model(search(), db_);
    std::int64_t countWhenDismissed = -1;
    model.setOnDismiss([&] { countWhenDismissed = openCount(b_.path); });
    model.open(model.recentResults()[1]);

    EXPECT_EQ(countWhenDismissed, 0);
    EXPECT_EQ(openCount(b_.path), 1);
    EXPECT_TRUE(opened.paths.isEmpty());  // not yet: a tenth of a second later
    EXPECT_TRUE(opened.waitForAny());
    EXPECT_EQ(opened.paths, QStringList{QString::fromStdString(b_.path)});
    EXPECT_FALSE(model.selectedResult());
}

TEST_F(SearchViewModelTest, OpenWorksWithoutDismissAndAfterTheModelIsGone) {
    OpenedUrls opened;
    {
        SearchViewModel model(search(), db_);
        model.open(model.recentResults()[2]);
    }
    EXPECT_EQ(openCount(c_.path), 1);
    EXPECT_TRUE(opened.waitForAny());
    EXPECT_EQ(opened.paths, QStringList{QString::fromStdString(c_.path)});
}

TEST_F(SearchViewModelTest, AnOpenThatCannotBeCountedStillOpens) {
    OpenedUrls opened;
    SearchViewModel model(search(), db_);
    const SearchResult first = model.recentResults()[0];
    breakStore();
    model.open(first);
    EXPECT_TRUE(opened.waitForAny());
    EXPECT_EQ(opened.paths, QStringList{QString::fromStdString(a_.path)});
}

TEST_F(SearchViewModelTest, RevealClosesAndShowsTheFolderWhenNoFileManagerAnswers) {
    OpenedUrls opened;
    SearchViewModel model(search(), db_);
    int dismissed = 0;
    model.setOnDismiss([&] { ++dismissed; });
    model.revealInFileManager(model.recentResults()[0]);
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(opened.waitForAny());
    EXPECT_EQ(opened.paths, QStringList{QString::fromStdString(home_.path().string())});
    EXPECT_EQ(openCount(a_.path), 0);
}

// A name that is not UTF-8 reaches the desktop as its own bytes, not as a
// name with replacement characters that no file has.
TEST_F(SearchViewModelTest, OpenAndRevealHandOverTheNamesOwnBytes) {
    std::filesystem::create_directory(home_ / "Caf\xe9");
    const Screenshot shot = add("Caf\xe9/50%\xff.png", "menu", 0);
    SearchViewModel model(search(), db_);
    ASSERT_EQ(model.recentResults()[0].screenshot.path, shot.path);

    OpenedUrls opened;
    model.open(model.recentResults()[0]);
    ASSERT_TRUE(opened.waitForAny());
    EXPECT_TRUE(opened.urls[0].toEncoded().endsWith("/Caf%E9/50%25%FF.png")) << opened.urls[0].toEncoded().data();
    EXPECT_EQ(FilePath::fromUrl(opened.urls[0]), shot.path);

    opened.urls.clear();
    opened.paths.clear();
    model.revealInFileManager(model.recentResults()[0]);  // no file manager here: the folder opens
    ASSERT_TRUE(opened.waitForAny());
    EXPECT_EQ(FilePath::fromUrl(opened.urls[0]), home_ / "Caf\xe9");
}

// The panel's model searches through db_; the indexer writes through a
// connection of its own, as another process would.
class FollowingStoreTest : public SearchViewModelTest {
protected:
    Database indexer_{dbPath_};

    Screenshot index(const std::string& name, const std::string& text, int ageMinutes) {
        return add(name, text, ageMinutes, Qt::darkCyan, &indexer_);
    }
    // A model that follows the store, with the list of `query` in place.
    std::unique_ptr<SearchViewModel> showing(const QString& query) {
        auto model = std::make_unique<SearchViewModel>(search(), db_);
        model->startFollowingStore();
        model->setQueryText(query);
        EXPECT_TRUE(waitForResults(*model));
        return model;
    }
    static bool lists(const ResultList& list, const std::string& id) {
        return std::any_of(list.begin(), list.end(), [&](const SearchResult& r) { return r.screenshot.id == id; });
    }
};

TEST_F(FollowingStoreTest, AQueryWithNoResultsShowsAMatchIndexedMeanwhile) {
    auto owned = showing("quarterly");
    SearchViewModel& model = *owned;
    ASSERT_TRUE(model.results().empty());
    QSignalSpy textChanges(&model, &SearchViewModel::queryTextChanged);

    const Screenshot report = index("report.png", "quarterly report", 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.results().empty(); }, 5000));
    EXPECT_EQ(ids(model.results()), std::vector<std::string>{report.id});
    EXPECT_EQ(selectedId(model), report.id) << "Return opens it";
    EXPECT_FALSE(model.isBrowsing());
    EXPECT_EQ(model.queryText(), "quarterly");
    EXPECT_EQ(textChanges.count(), 0);
}

// The same for the recent list and for a query's results: a new screenshot
// joins the shown list with the selection left on its own, and a selected
// screenshot that is deleted hands the selection to the first.
TEST_F(FollowingStoreTest, ANewScreenshotJoinsTheShownListAndTheSelectionStaysOnItsOwn) {
    for (const char* query : {"", "invoice"}) {
        SCOPED_TRACE(query);
        auto owned = showing(query);
        SearchViewModel& model = *owned;
        const ResultList& shown = model.shownResults();
        for (const SearchResult& r : shown)
            if (r.screenshot.id == b_.id)
                model.setSelectedResult(r);
        QSignalSpy selectionChanges(&model, &SearchViewModel::selectedResultChanged);

        const Screenshot newest = index(std::string("new") + query + ".png", "invoice new", 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return lists(model.shownResults(), newest.id); }, 5000));
        EXPECT_EQ(model.shownResults().front().screenshot.id, newest.id);
        EXPECT_EQ(selectedId(model), b_.id);
        EXPECT_EQ(selectionChanges.count(), 0);

        indexer_.deleteById(b_.id);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !lists(model.shownResults(), b_.id); }, 5000));
        EXPECT_EQ(selectedId(model), newest.id);
        indexer_.deleteById(newest.id);
        indexer_.insert(b_);  // for the next case
    }
}

TEST_F(FollowingStoreTest, ARecentListNobodySelectedInYetStaysWithoutASelection) {
    SearchViewModel model(search(), db_);
    model.startFollowingStore();
    const Screenshot newest = index("new.png", "new", 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lists(model.recentResults(), newest.id); }, 5000));
    EXPECT_FALSE(model.selectedResult());
}

// A moved file keeps its record: the card and the selection show its new
// name, and opening it opens the file where it is now.
TEST_F(FollowingStoreTest, AMovedScreenshotIsShownAndOpenedUnderItsNewName) {
    auto owned = showing("gamma");
    SearchViewModel& model = *owned;
    const std::string moved = home_ / "renamed.png";
    std::filesystem::rename(c_.path, moved);
    ASSERT_TRUE(indexer_.movePath(c_.path, moved).moved);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.results().at(0).screenshot.path == moved; }, 5000));
    EXPECT_EQ(model.selectedResult()->screenshot.path, moved);
    OpenedUrls opened;
    model.openSelected();
    ASSERT_TRUE(opened.waitForAny());
    EXPECT_EQ(opened.paths, QStringList{QString::fromStdString(moved)});
}

// An answer that shows what is shown changes nothing: no list or selection
// is assigned, so nothing is drawn again.
TEST_F(FollowingStoreTest, AWriteThatChangesNothingShownIsNotShown) {
    for (const char* query : {"", "invoice"}) {
        SCOPED_TRACE(query);
        auto owned = showing(query);
        SearchViewModel& model = *owned;
        QSignalSpy resultChanges(&model, &SearchViewModel::resultsChanged);
        QSignalSpy recentChanges(&model, &SearchViewModel::recentResultsChanged);
        QSignalSpy selectionChanges(&model, &SearchViewModel::selectedResultChanged);
        indexer_.updateEmbedding(c_.id, Blob(16, 1));  // gamma: neither recent enough to move nor an invoice
        indexer_.incrementOpenCount(c_.id);
        waitSeveralLooks();
        EXPECT_EQ(resultChanges.count(), 0);
        EXPECT_EQ(recentChanges.count(), 0);
        EXPECT_EQ(selectionChanges.count(), 0);
    }
}

TEST_F(FollowingStoreTest, NothingIsReadWhileStoppedAndWhatWasMissedShowsOnceStarted) {
    SearchViewModel model(search(), db_);
    EXPECT_FALSE(model.isFollowingStore()) << "until its panel is shown";
    const Screenshot first = index("first.png", "first", 0);
    waitSeveralLooks();
    EXPECT_FALSE(lists(model.recentResults(), first.id));
    model.startFollowingStore();
    EXPECT_TRUE(QTest::qWaitFor([&] { return lists(model.recentResults(), first.id); }, 5000));
    model.stopFollowingStore();
    const Screenshot second = index("second.png", "second", 0);
    waitSeveralLooks();
    EXPECT_FALSE(lists(model.recentResults(), second.id));
}

// Cleared after the store changed under a query, the query's recent list is
// the one read before: it is read again.
TEST_F(FollowingStoreTest, ClearingTheQueryAfterAWriteReadsTheRecentListAgain) {
    auto owned = showing("receipt");
    SearchViewModel& model = *owned;
    const Screenshot newest = index("new.png", "receipt new", 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lists(model.results(), newest.id); }, 5000));
    model.setQueryText("");
    EXPECT_TRUE(QTest::qWaitFor([&] { return lists(model.recentResults(), newest.id); }, 5000));
    EXPECT_EQ(selectedId(model), a_.id) << "the first of the list shown when cleared";
}

// A store large enough that a pasted page of text takes the search a second
// or more (the full-text query over thousands of records), written in one
// transaction, and the paste itself.
class SlowSearchTest : public SearchViewModelTest {
protected:
    void SetUp() override {
        static const char* const words[] = {"meeting", "agenda",   "budget", "flight", "booking", "error",
                                            "compile", "password", "login",  "recipe", "chart",   "revenue"};
        Sqlite store(dbPath_);
        store.write([&](SqliteConnection& db) {
            for (int i = 0; i < 3000; ++i) {
                std::string text;
                for (int k = 0; k < 60; ++k)
                    text += std::string(k ? " " : "") + words[(i * 7 + k * 5) % 12];
                Screenshot record{"bulk-" + std::to_string(i), home_ / ("bulk" + std::to_string(i) + ".png"),
                                  Clock::now() - std::chrono::hours(1 + i), text};
                db.execute(R"(INSERT INTO "screenshots" ("id", "path", "createdAt", "ocrText", "openCount")
                              VALUES (?, ?, ?, ?, ?))",
                           {record.id, record.path, rowValues(record)[2], record.ocrText, 0});
            }
        });
        for (int i = 0; paste_.size() < 8 * 1024; ++i)
            paste_ += std::string(words[(i * 5) % 12]) + (i % 9 == 8 ? "\n" : " ");
    }
    QString paste() const { return QString::fromStdString(paste_); }

    std::string paste_;
};

TEST_F(SlowSearchTest, TypingDuringASlowSearchShowsOnlyTheNewestQuerysResults) {
    SearchViewModel model(search(), db_);
    QSignalSpy resultChanges(&model, &SearchViewModel::resultsChanged);
    model.setQueryText(paste());
    // Returned with the search still to run: nothing has landed.
    EXPECT_TRUE(model.isSearching());
    EXPECT_EQ(resultChanges.count(), 0);
    model.setQueryText(paste() + "x");  // replaces the first paste before or while it runs
    model.setQueryText("invoice");
    EXPECT_EQ(model.queryText(), "invoice");
    EXPECT_TRUE(model.isSearching());

    ASSERT_TRUE(waitForResults(model, 30000));
    EXPECT_EQ(ids(model.results()), (std::vector<std::string>{a_.id, b_.id}));
    EXPECT_EQ(selectedId(model), a_.id);
    QTest::qWait(50);  // an answer to the pastes would have landed by now
    EXPECT_EQ(resultChanges.count(), 1);
    EXPECT_EQ(ids(model.results()), (std::vector<std::string>{a_.id, b_.id}));
}

TEST_F(SlowSearchTest, ReturnDuringASearchOpensTheNewestQuerysFirstResult) {
    OpenedUrls opened;
    SearchViewModel model(search(), db_);
    int dismissed = 0;
    model.setOnDismiss([&] { ++dismissed; });
    model.setSelectedResult(model.recentResults()[2]);  // gamma, which "invoice" does not find
    model.setQueryText(paste());
    model.setQueryText("invoice");
    model.openSelected();
    EXPECT_EQ(dismissed, 0);  // not before the results are in
    EXPECT_EQ(selectedId(model), c_.id);

    EXPECT_TRUE(opened.waitForAny(30000));
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(opened.paths, QStringList{QString::fromStdString(a_.path)});
    EXPECT_EQ(openCount(a_.path), 1);
    EXPECT_EQ(openCount(c_.path), 0);
}

TEST_F(SlowSearchTest, ReturnWithNoSearchPendingOpensAtOnceAndABlankQueryCarriesItOut) {
    OpenedUrls opened;
    SearchViewModel model(search(), db_);
    int dismissed = 0;
    model.setOnDismiss([&] { ++dismissed; });
    model.openSelected();  // nothing selected: nothing to open
    EXPECT_EQ(dismissed, 0);

    // Cleared while the paste is searched: the recent list is in place at once.
    model.setQueryText(paste());
    model.openSelected();
    model.setQueryText("");
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(opened.waitForAny());
    EXPECT_EQ(opened.paths, QStringList{QString::fromStdString(a_.path)});
}

TEST_F(SlowSearchTest, DestroyingTheModelStopsItsSearch) {
    for (int i = 0; i < 3; ++i) {
        auto model = std::make_unique<SearchViewModel>(search(), db_);
        model->setQueryText(paste());
        if (i > 0)
            QTest::qWait(20 * i);  // well into the search
        model.reset();  // stops the search and waits for the worker's thread
        QTest::qWait(10);  // a queued answer would reach the destroyed model now
    }
    // The store is untouched by the stopped searches and works on.
    EXPECT_EQ(db_->status().state, Database::Status::State::ready);
    SearchViewModel model(search(), db_);
    model.setQueryText("receipt");
    ASSERT_TRUE(waitForResults(model));
    EXPECT_EQ(ids(model.results()), std::vector<std::string>{c_.id});
}

// A run after a write never lands over a query typed meanwhile: typing stops
// it, and its answer is dropped.
TEST_F(SlowSearchTest, ATypedQueryIsNeverReplacedByARunAfterAWrite) {
    SearchViewModel model(search(), db_);
    model.startFollowingStore();
    model.setQueryText(paste());
    ASSERT_TRUE(waitForResults(model, 30000));
    Database(dbPath_).insert(Screenshot{"late", home_ / "late.png", Clock::now(), "meeting agenda", 0});
    QTest::qWait(2 * StoreCheck::intervalMs);  // the paste is being searched again by now
    model.setQueryText("gamma");
    ASSERT_TRUE(waitForResults(model, 30000));
    EXPECT_EQ(ids(model.results()), std::vector<std::string>{c_.id});
    QTest::qWait(3000);  // what the paste's second search would have brought is in by now
    EXPECT_EQ(ids(model.results()), std::vector<std::string>{c_.id});
    EXPECT_EQ(selectedId(model), c_.id);
}

}  // namespace
}  // namespace kaviplex::test
