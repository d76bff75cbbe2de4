/*
 * Tests SearchPanelView, first through its pure rules for the header and for what an empty list
 * shows, then as a live view over a SearchViewModel. build() makes a fresh model whose dismiss
 * callback counts requests and whose preview callback records paths. It then shows a view on that
 * model and processes events so the first recent list is laid out; it can be called again after
 * adding screenshots. Searches finish later than the keystrokes, so tests call waitForResults
 * before reading results. The last two tests drive a whole SearchPanel to check scrolling,
 * selection and focus as the keyboard moves and the store changes.
 */
#include "AppTestSupport.h"
#include "ResultsGridView.h"
#include "SearchPanel.h"
#include "SearchPanelView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <tuple>

namespace kaviplex::test {
namespace {

using Content = SearchPanelView::Content;

TEST(SearchPanelViewRules, HeaderCountsTheResults) {
    // Browsing always reads "Recent" whatever the count. A query shows its count, with "result"
    // singular only for 1.
    EXPECT_EQ(SearchPanelView::headerText(true, 0), "Recent");
    EXPECT_EQ(SearchPanelView::headerText(true, 7), "Recent");
    EXPECT_EQ(SearchPanelView::headerText(false, 1), "1 result");
    EXPECT_EQ(SearchPanelView::headerText(false, 2), "2 results");
    EXPECT_EQ(SearchPanelView::headerText(false, 20), "20 results");
}

TEST(SearchPanelViewRules, AnEmptyListShowsTheStateOfItsModeOrOfADamagedIndex) {
    // Each tuple holds empty, browsing, unreadable and the expected content. A non-empty list
    // always shows Results. An empty list shows IndexUnreadable when the index is unreadable,
    // otherwise NothingIndexed while browsing and NoResults after a query.
    const std::tuple<bool, bool, bool, Content> cases[] = {
        {true, false, false, Content::NoResults},     {true, true, false, Content::NothingIndexed},
        {false, true, false, Content::Results},       {false, false, false, Content::Results},
        {true, true, true, Content::IndexUnreadable}, {true, false, true, Content::IndexUnreadable},
        {false, true, true, Content::Results},
    };
    for (auto [empty, browsing, unreadable, expected] : cases)
        EXPECT_EQ(SearchPanelView::content(empty, browsing, unreadable), expected) << empty << browsing << unreadable;
}

class SearchPanelViewTest : public StoreTest {
protected:
    OpenedUrls opened_;
    std::unique_ptr<SearchViewModel> model_;
    std::unique_ptr<SearchPanelView> view_;
    int dismissed_ = 0;
    std::vector<std::string> previewed_;

    void build() {
        // A second build replaces both the model and the view with new ones.
        model_ = std::make_unique<SearchViewModel>(search(), db_);
        model_->setOnDismiss([this] { ++dismissed_; });
        model_->setOnPreview([this](const std::string& path) { previewed_.push_back(path); });
        view_ = std::make_unique<SearchPanelView>(model_.get());
        view_->show();
        // Lets the first recent list and the layout arrive before the test looks.
        QCoreApplication::processEvents();
    }
    void fill(int count) {
        // The ids the tests compare come out as id-shotN.png.
        for (int i = 0; i < count; ++i)
            add("shot" + std::to_string(i) + ".png", "common word" + std::to_string(i), i + 1);
    }
    ResultsGridView* grid() { return view_->grid(); }
    // The centre of a card in the grid's own coordinates, the same coordinates that mouse events
    // on grid() use.
    QPoint cardCentre(int index) { return grid()->cardRect(index).center().toPoint(); }
    std::string selectedId() { return model_->selectedResult() ? model_->selectedResult()->screenshot.id : ""; }
};

TEST_F(SearchPanelViewTest, AFreshPanelShowsTheRecentGridInFourColumns) {
    fill(40);
    build();
    EXPECT_EQ(view_->shownContent(), Content::Results);
    EXPECT_EQ(view_->header()->text(), "Recent");
    EXPECT_TRUE(view_->searchField()->text().isEmpty());
    EXPECT_EQ(view_->searchField()->placeholderText(), "Search screenshots...");
    EXPECT_FALSE(view_->clearButton()->isVisible());
    EXPECT_EQ(view_->size(), QSize(680, 500));
    // At 656 wide the grid holds four columns of 156.5 (see ResultsGridColumns).
    EXPECT_EQ(grid()->width(), 656);
    EXPECT_EQ(grid()->cardRect(3).width(), 156.5);
    // Card 4 starts the second row, directly under card 0.
    EXPECT_EQ(grid()->cardRect(4).x(), grid()->cardRect(0).x());
    EXPECT_GT(grid()->cardRect(4).y(), grid()->cardRect(0).bottom());
    // Cards 36 to 39 share a row, so 40 cards make ten rows of four.
    EXPECT_EQ(grid()->cardRect(39).y(), grid()->cardRect(36).y());  // ten rows
    // The grid is tall enough for every row; scrolling is left to the surrounding scroll area.
    EXPECT_GE(grid()->height(), grid()->cardRect(39).bottom());
    EXPECT_FALSE(model_->selectedResult());
}

TEST_F(SearchPanelViewTest, AnEmptyIndexAndAFruitlessQueryShowTheirStates) {
    build();
    // An empty store while browsing shows NothingIndexed. After fill(2), the rebuilt view shows
    // NoResults for a query that matches nothing.
    EXPECT_EQ(view_->shownContent(), Content::NothingIndexed);
    fill(2);
    build();
    QTest::keyClicks(view_->searchField(), "zzzz");
    ASSERT_TRUE(waitForResults(*model_));
    EXPECT_EQ(view_->shownContent(), Content::NoResults);
    EXPECT_TRUE(view_->clearButton()->isVisible());
}

TEST_F(SearchPanelViewTest, ADamagedIndexSaysSoInPlaceOfTheEmptyStates) {
    const std::string damaged = home_ / "damaged.db";
    // 8192 bytes of 'x' are not a readable database, so the view shows IndexUnreadable, even after
    // a query.
    writeFile(damaged, std::string(8192, 'x'));
    db_ = std::make_shared<Database>(damaged);
    build();
    // Collects the texts of visible, non-empty labels, so the check can require that only one
    // message shows.
    auto shownText = [this] {
        QStringList texts;
        for (QLabel* label : view_->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                texts << label->text();
        return texts;
    };
    EXPECT_EQ(view_->shownContent(), Content::IndexUnreadable);
    EXPECT_EQ(shownText(), QStringList{"The index cannot be read"});
    QTest::keyClicks(view_->searchField(), "common");
    ASSERT_TRUE(waitForResults(*model_));
    EXPECT_EQ(view_->shownContent(), Content::IndexUnreadable);
}

TEST_F(SearchPanelViewTest, TypingShowsCountedResultsAndBlanksKeepBrowsing) {
    fill(3);
    add("other.png", "unrelated", 10);
    build();
    QTest::keyClicks(view_->searchField(), "common");
    EXPECT_EQ(model_->queryText(), "common");
    ASSERT_TRUE(waitForResults(*model_));
    EXPECT_EQ(view_->header()->text(), "3 results");
    // The query grows to "common word1", which matches one screenshot.
    QTest::keyClicks(view_->searchField(), " word1");
    ASSERT_TRUE(waitForResults(*model_));
    EXPECT_EQ(view_->header()->text(), "1 result");

    view_->searchField()->clear();
    // A query of blanks counts as browsing, but the clear button shows because the field is not
    // empty.
    QTest::keyClicks(view_->searchField(), "   ");
    EXPECT_TRUE(view_->clearButton()->isVisible());
    EXPECT_EQ(view_->header()->text(), "Recent");
    EXPECT_EQ(view_->shownContent(), Content::Results);
}

TEST_F(SearchPanelViewTest, TheClearButtonEmptiesTheQueryAndReselectsTheFirstRecent) {
    fill(3);
    build();
    QTest::keyClicks(view_->searchField(), "word2");
    ASSERT_TRUE(waitForResults(*model_));
    // A search selects its first hit, here shot2.
    ASSERT_EQ(selectedId(), "id-shot2.png");
    QTest::mouseClick(view_->clearButton(), Qt::LeftButton);
    EXPECT_EQ(view_->searchField()->text(), QString());
    EXPECT_FALSE(view_->clearButton()->isVisible());
    EXPECT_EQ(view_->header()->text(), "Recent");
    // Clearing returns to browsing and selects the first recent card, shot0.
    EXPECT_EQ(selectedId(), "id-shot0.png");
}

TEST_F(SearchPanelViewTest, ReturnOpensTheSelectionOnlyWhenThereIsOne) {
    fill(2);
    build();
    // A fresh view has nothing selected, so Return does nothing; selectNext then selects shot0.
    QTest::keyClick(view_->searchField(), Qt::Key_Return);
    EXPECT_EQ(dismissed_, 0);
    model_->selectNext();
    QTest::keyClick(view_->searchField(), Qt::Key_Return);
    EXPECT_EQ(dismissed_, 1);
    EXPECT_TRUE(opened_.waitForAny());
    EXPECT_EQ(opened_.paths, QStringList{QString::fromStdString(home_ / "shot0.png")});
}

TEST_F(SearchPanelViewTest, AfterAFailedSearchReturnStillOpensTheEarlierSelection) {
    fill(2);
    build();
    QTest::keyClicks(view_->searchField(), "word1");
    ASSERT_TRUE(waitForResults(*model_));
    // breakSearch makes the next search fail. The list then shows NoResults, but the selection
    // made on the earlier hit, shot1, is kept, and Return opens it.
    breakSearch();
    QTest::keyClicks(view_->searchField(), "x");
    ASSERT_TRUE(waitForResults(*model_));
    EXPECT_EQ(view_->shownContent(), Content::NoResults);
    QTest::keyClick(view_->searchField(), Qt::Key_Return);
    EXPECT_TRUE(opened_.waitForAny());
    EXPECT_EQ(opened_.paths, QStringList{QString::fromStdString(home_ / "shot1.png")});
}

TEST_F(SearchPanelViewTest, AClickSelectsAndADoubleClickOpens) {
    fill(5);
    build();
    QTest::mouseClick(grid(), Qt::LeftButton, {}, cardCentre(4));
    EXPECT_EQ(selectedId(), "id-shot4.png");
    QTest::mouseClick(grid(), Qt::LeftButton, {}, cardCentre(1));
    EXPECT_EQ(selectedId(), "id-shot1.png");
    EXPECT_EQ(dismissed_, 0);
    // A point near the grid's lower right corner, outside every card, leaves the selection
    // unchanged.
    QTest::mouseClick(grid(), Qt::LeftButton, {}, QPoint(650, grid()->height() - 2));  // between cards
    EXPECT_EQ(selectedId(), "id-shot1.png");

    // A double-click opens its card and asks the owner to close.
    QTest::mouseDClick(grid(), Qt::LeftButton, {}, cardCentre(2));
    EXPECT_EQ(dismissed_, 1);
    EXPECT_TRUE(opened_.waitForAny());
    EXPECT_EQ(opened_.paths, QStringList{QString::fromStdString(home_ / "shot2.png")});
}

TEST_F(SearchPanelViewTest, ClickingACardLeavesTheKeyboardInTheSearchField) {
    fill(3);
    build();
    view_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    // Clicking selects a card without taking focus from the search field, so Return sent to the
    // window opens the clicked card.
    QTest::mouseClick(grid(), Qt::LeftButton, {}, cardCentre(2));
    EXPECT_EQ(QApplication::focusWidget(), view_->searchField());
    QTest::keyClick(view_->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(dismissed_, 1);
    EXPECT_TRUE(opened_.waitForAny());
    EXPECT_EQ(opened_.paths, QStringList{QString::fromStdString(home_ / "shot2.png")});
}

TEST_F(SearchPanelViewTest, TheContextMenuActsOnItsOwnCard) {
    fill(3);
    build();
    model_->selectNext();
    // The menu is built for card 2 while card 0 is selected, so each action must act on card 2 and
    // leave the selection alone.
    std::unique_ptr<QMenu> menu = grid()->makeContextMenu(2);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Preview (Ctrl+L)");
    EXPECT_EQ(actions[1]->text(), "Open");
    EXPECT_EQ(actions[2]->text(), "Show in File Manager");

    actions[0]->trigger();
    EXPECT_EQ(previewed_, std::vector<std::string>{home_ / "shot2.png"});
    EXPECT_EQ(selectedId(), "id-shot0.png");

    // With no preview callback, the action does nothing.
    model_->setOnPreview(nullptr);
    actions[0]->trigger();  // no preview callback: nothing
    EXPECT_EQ(previewed_.size(), 1u);

    // Show in File Manager opens the folder holding the file, here home_, and asks the owner to
    // close.
    actions[2]->trigger();
    EXPECT_EQ(dismissed_, 1);
    EXPECT_TRUE(opened_.waitForAny());
    EXPECT_EQ(opened_.paths, QStringList{QString::fromStdString(home_.path().string())});

    opened_.paths.clear();
    actions[1]->trigger();
    EXPECT_EQ(dismissed_, 2);
    EXPECT_TRUE(opened_.waitForAny());
    EXPECT_EQ(opened_.paths, QStringList{QString::fromStdString(home_ / "shot2.png")});
    // Exactly one open is recorded for the file.
    EXPECT_EQ(openCount(home_ / "shot2.png"), 1);
}

using KeyboardScrollTest = StoreTest;

// Under three rows fit in the panel; sixteen cards make four.
TEST_F(KeyboardScrollTest, KeyboardMovesKeepTheSelectedCardWholeInViewAndClicksDoNotScroll) {
    for (int i = 0; i < 16; ++i)
        add("shot" + std::to_string(i) + ".png", "word", i + 1);
    SearchPanel panel(search(), db_);
    panel.onDismiss = [&panel] { panel.dismiss(); };
    panel.show();
    QCoreApplication::processEvents();
    ResultsGridView* grid = panel.view()->grid();
    QWidget* viewport = panel.view()->scrollArea()->viewport();
    QScrollBar* bar = panel.view()->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the cards must not all fit";
    // Each edge of a card is extended by half the outline width before the card counts as whole.
    const qreal outline = ResultCard::outlineWidth / 2;
    // Maps a card into the viewport's coordinates through the grid's offset, which becomes
    // negative as the area scrolls down.
    auto seen = [&](int index) { return grid->cardRect(index).translated(grid->mapTo(viewport, QPoint())); };
    auto whole = [&](int index) {
        const QRectF card = seen(index);
        // Allows half a pixel of slack for fractional card positions.
        return card.top() - outline >= -0.5 && card.bottom() + outline <= viewport->height() + 0.5;
    };

    auto press = [&](Qt::Key key) { QTest::keyClick(panel.windowHandle(), key); };
    // The first Down selects card 0, so after each press index is the selected card.
    for (int index = 0; index < 16; ++index) {
        const int before = bar->value();
        press(Qt::Key_Down);
        EXPECT_TRUE(whole(index)) << index << " at " << seen(index).top() << " in " << viewport->height();
        if (bar->value() != before) {  // just enough: the card meets the lower edge
            EXPECT_NEAR(seen(index).bottom() + outline, viewport->height(), 1) << index;
        }
    }
    EXPECT_GT(bar->value(), 0);
    // The selection ends on card 15, so the first Up selects card 14.
    for (int index = 14; index >= 0; --index) {
        const int before = bar->value();
        press(Qt::Key_Up);
        EXPECT_TRUE(whole(index)) << index;
        if (bar->value() != before) {
            // Scrolling up is also just enough: the card's top meets the viewport's top edge.
            EXPECT_NEAR(seen(index).top() - outline, 0, 1) << index;
        }
    }

    // A card cut by the lower edge: a click selects it where it stands.
    int cut = 0;
    // Finds the first card whose bottom passes the viewport's lower edge, which is therefore only
    // partly visible.
    while (seen(cut).bottom() <= viewport->height())
        ++cut;
    // The card's top must lie at least 10 pixels inside the viewport, so a click 5 pixels below
    // its top lands on the visible part.
    ASSERT_LT(seen(cut).top(), viewport->height() - 10);
    const int before = bar->value();
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cardRect(cut).topLeft().toPoint() + QPoint(20, 5));
    EXPECT_EQ(panel.viewModel()->selectedResult()->screenshot.id, "id-shot" + std::to_string(cut) + ".png");
    // Clicking a partly hidden card does not scroll.
    EXPECT_EQ(bar->value(), before);
    panel.dismiss();
}

// A screenshot indexed while the panel is open joins the recent list without
// moving the user: the scroll position, the selection and the keyboard stay.
TEST_F(KeyboardScrollTest, ANewScreenshotLeavesTheScrollTheSelectionAndTheKeyboardAlone) {
    for (int i = 0; i < 16; ++i)
        add("shot" + std::to_string(i) + ".png", "word", i + 1);
    SearchPanel panel(search(), db_);
    panel.onDismiss = [&panel] { panel.dismiss(); };
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    // Twelve Downs select shot0 to shot11 in turn, far enough to scroll the area.
    for (int i = 0; i < 12; ++i)
        QTest::keyClick(panel.windowHandle(), Qt::Key_Down);
    QScrollBar* bar = panel.view()->scrollArea()->verticalScrollBar();
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);

    // A second Database on the same file writes the new screenshot, as a separate indexer would.
    Database indexer(dbPath_);
    add("new.png", "word", 0, Qt::darkCyan, &indexer);
    // While shown, the model follows the store, so it picks up the new row and grows from 16 to 17
    // results.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.viewModel()->recentResults().size() == 17; }, 5000));
    QCoreApplication::processEvents();
    // The new screenshot heads the recent list. The scroll value, the selection on shot11, the
    // active window and the focused field must all be unchanged.
    EXPECT_EQ(panel.viewModel()->recentResults().front().screenshot.id, "id-new.png");
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(panel.viewModel()->selectedResult()->screenshot.id, "id-shot11.png");
    EXPECT_TRUE(panel.isActiveWindow());
    EXPECT_EQ(QApplication::focusWidget(), panel.view()->searchField());
    panel.dismiss();
}

}  // namespace
}  // namespace kaviplex::test
