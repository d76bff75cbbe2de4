#pragma once
// The search panel's content: the search row (symbol, field, clear button), a
// divider, and below it the results column (header and grid) or one of three
// empty states. It reads the panel's model, writes its query and opens the
// selected result on Return; keyboard navigation is the panel's.
#include "SearchViewModel.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace kaviplex {

class ResultsGridView;

class SearchPanelView : public QWidget {
    Q_OBJECT

public:
    // The panel's shape, which the search window takes: its size before a
    // small screen shrinks it, and its rounded corners.
    static constexpr int panelWidth = 680;
    static constexpr int panelHeight = 500;
    static constexpr qreal cornerRadius = 12;

    enum class Content { NoResults, NothingIndexed, Results, IndexUnreadable };

    explicit SearchPanelView(SearchViewModel* viewModel, QWidget* parent = nullptr);

    // Which content shows below the divider. An empty list over a damaged
    // store says so, whether browsing or searching.
    static Content content(bool shownListEmpty, bool isBrowsing, bool indexUnreadable);
    // "Recent" while browsing, else "1 result" or "N results".
    static QString headerText(bool isBrowsing, int resultCount);

    // Without a compositor the backdrop is painted opaque.
    void setTranslucent(bool translucent);
    // Scrolls the results just enough to show the selected card whole; the
    // panel calls it after each keyboard move of the selection. A click never
    // scrolls, so the second click of a double click meets the same card.
    void ensureSelectedVisible();

    QLineEdit* searchField() const { return field_; }
    QToolButton* clearButton() const { return clearButton_; }
    QLabel* header() const { return header_; }
    ResultsGridView* grid() const { return grid_; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    Content shownContent() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeEmptyState(const QPixmap& symbol, const QString& text);
    void refresh();
    void submit();

    QPointer<SearchViewModel> viewModel_;
    QLineEdit* field_ = nullptr;
    QToolButton* clearButton_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* column_ = nullptr;
    QLabel* header_ = nullptr;
    ResultsGridView* grid_ = nullptr;
    bool translucent_ = true;
    bool focusedOnce_ = false;
};

}  // namespace kaviplex
