/*
 * Builds the panel's content once in the constructor, then keeps it in step with the model. Each
 * change of query text, results or recent list calls refresh, which syncs the field, shows the
 * clear button only for a non-empty query, picks the stacked page through content() and rewrites
 * the header. The stacked widget's page indices are the Content values, so shownContent reads the
 * current page straight back. Typing flows the other way, from the field into setQueryText, and
 * Return goes to openSelected. The widget paints its own rounded backdrop.
 */
#include "SearchPanelView.h"

#include "ResultsGridView.h"
#include "Symbols.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kaviplex {
namespace {

constexpr int rowInset = 12;
constexpr int rowSpacing = 8;
constexpr int columnInset = 12;
constexpr int columnSpacing = 8;
constexpr int emptyStateSpacing = 8;
// The scroll bar lies inside the column's right inset, so the grid keeps
// the full width between the insets whether or not it scrolls.
constexpr int scrollBarWidth = 8;
// The 8px width here must equal scrollBarWidth, because the column's right margin shrinks by that
// constant when the bar appears.
constexpr auto scrollBarStyle =
    "QScrollBar:vertical { width: 8px; background: transparent; margin: 0; }"
    "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 0.55); border-radius: 3px; min-height: 24px; "
    "margin: 1px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";
// Alpha of the Window colour while translucent; otherwise the backdrop is opaque.
constexpr qreal translucentAlpha = 0.82;

// Sizes against the body text's 13: the query, the results header, and the
// symbols of the empty states.
constexpr qreal queryScale = 15.0 / 13.0;
constexpr qreal headerScale = 11.0 / 13.0;
constexpr qreal emptyStateSymbolScale = 26.0 / 13.0;

// Multiplies the point size, so a 13pt body font gives 15pt for the query and 11pt for the header.
QFont scaled(const QFont& base, qreal factor) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    return font;
}

// The pixel size the font really resolves to, so symbols match the height of the text beside them.
int pixelSize(const QFont& font) {
    return QFontInfo(font).pixelSize();
}

// Derives the muted colour from the widget's own text colour, so it follows the palette.
void setSecondaryForeground(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Symbols::secondary(palette.color(QPalette::WindowText)));
    widget->setPalette(palette);
}

}  // namespace

SearchPanelView::SearchPanelView(SearchViewModel* viewModel, QWidget* parent) : QWidget(parent), viewModel_(viewModel) {
    resize(panelWidth, panelHeight);  // the panel sets the size it fits on its screen
    const QColor secondary = Symbols::secondary(palette().color(QPalette::WindowText));
    const QFont queryFont = scaled(font(), queryScale);

    auto* searchSymbol = new QLabel;
    // One size for the search symbol and the clear button, so the row's symbols match the query
    // text.
    const int symbolSize = pixelSize(queryFont);
    searchSymbol->setPixmap(Symbols::icon(Symbols::Symbol::MagnifyingGlass, secondary).pixmap(symbolSize, symbolSize));

    field_ = new QLineEdit;
    field_->setFrame(false);
    field_->setFont(queryFont);
    field_->setPlaceholderText(tr("Search screenshots..."));
    // A transparent base lets the panel's painted backdrop show through the field.
    QPalette fieldPalette = field_->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    field_->setPalette(fieldPalette);

    clearButton_ = new QToolButton;
    clearButton_->setAutoRaise(true);
    // Clicking the button must not take the keyboard from the field.
    clearButton_->setFocusPolicy(Qt::NoFocus);
    clearButton_->setIcon(Symbols::icon(Symbols::Symbol::ClearText, secondary));
    clearButton_->setIconSize(QSize(symbolSize, symbolSize));
    clearButton_->setStyleSheet("QToolButton { border: none; background: transparent; }");
    // Hidden until refresh sees a non-empty query.
    clearButton_->hide();

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(rowInset, rowInset, rowInset, rowInset);
    searchRow->setSpacing(rowSpacing);
    searchRow->addWidget(searchSymbol);
    searchRow->addWidget(field_, 1);
    searchRow->addWidget(clearButton_);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    setSecondaryForeground(divider);

    header_ = new QLabel;
    header_->setFont(scaled(font(), headerScale));
    setSecondaryForeground(header_);
    grid_ = new ResultsGridView(viewModel);

    column_ = new QWidget;
    column_->setAutoFillBackground(false);
    auto* columnLayout = new QVBoxLayout(column_);
    columnLayout->setContentsMargins(columnInset, columnInset, columnInset, columnInset);
    columnLayout->setSpacing(columnSpacing);
    columnLayout->addWidget(header_);
    columnLayout->addWidget(grid_);
    // The stretch keeps header and grid at the top when the cards fill less than the view.
    columnLayout->addStretch(1);

    scrollArea_ = new QScrollArea;
    scrollArea_->setFrameShape(QFrame::NoFrame);
    // The search field keeps the keyboard when a card is clicked: typing
    // and Return still reach it, and the keys that move the selection are
    // the panel's anyway.
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    // The column follows the viewport's width, so only vertical scrolling is possible.
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea_->verticalScrollBar()->setStyleSheet(scrollBarStyle);
    scrollArea_->setWidget(column_);
    // Neither viewport nor column fills its background, so the rounded backdrop shows through.
    scrollArea_->viewport()->setAutoFillBackground(false);
    column_->setAutoFillBackground(false);
    // When the bar appears the viewport narrows by 8 and the right margin drops from 12 to 4, so
    // the grid's width stays the same.
    connect(scrollArea_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        const int right = maximum > 0 ? columnInset - scrollBarWidth : columnInset;
        column_->layout()->setContentsMargins(columnInset, columnInset, right, columnInset);
    });

    // Twice the body size, shared by all three empty states.
    const int largeSymbol = pixelSize(scaled(font(), emptyStateSymbolScale));
    content_ = new QStackedWidget;
    // Pages go in at indices 0 to 3 in order, so each index equals its Content value; a different
    // order would mismatch pages and Content.
    content_->insertWidget(
        int(Content::NoResults),
        makeEmptyState(Symbols::icon(Symbols::Symbol::MagnifyingGlass, secondary).pixmap(largeSymbol, largeSymbol),
                       tr("No results found")));
    content_->insertWidget(
        int(Content::NothingIndexed),
        makeEmptyState(Symbols::icon(Symbols::Symbol::PhotoStack, secondary).pixmap(largeSymbol, largeSymbol),
                       tr("No screenshots indexed yet")));
    content_->insertWidget(int(Content::Results), scrollArea_);
    content_->insertWidget(
        int(Content::IndexUnreadable),
        makeEmptyState(Symbols::icon(Symbols::Symbol::PhotoStack, secondary).pixmap(largeSymbol, largeSymbol),
                       tr("The index cannot be read")));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addLayout(searchRow);
    root->addWidget(divider);
    root->addWidget(content_, 1);

    // textEdited fires only for user edits, so refresh's setText does not echo back into the
    // model.
    connect(field_, &QLineEdit::textEdited, viewModel, &SearchViewModel::setQueryText);
    connect(field_, &QLineEdit::returnPressed, this, &SearchPanelView::submit);
    // Clearing goes through the model; its notification then empties the field in refresh.
    connect(clearButton_, &QToolButton::clicked, viewModel, [viewModel] { viewModel->setQueryText(QString()); });
    for (auto signal :
         {&SearchViewModel::queryTextChanged, &SearchViewModel::resultsChanged, &SearchViewModel::recentResultsChanged})
        connect(viewModel, signal, this, &SearchPanelView::refresh);
    // Shows the right page and header before any model signal arrives.
    refresh();
}

QWidget* SearchPanelView::makeEmptyState(const QPixmap& symbol, const QString& text) {
    auto* state = new QWidget;
    auto* layout = new QVBoxLayout(state);
    layout->setSpacing(emptyStateSpacing);
    auto* symbolLabel = new QLabel;
    symbolLabel->setPixmap(symbol);
    symbolLabel->setAlignment(Qt::AlignCenter);
    auto* textLabel = new QLabel(text);
    textLabel->setAlignment(Qt::AlignCenter);
    setSecondaryForeground(textLabel);
    layout->addStretch(1);
    layout->addWidget(symbolLabel);
    layout->addWidget(textLabel);
    layout->addStretch(1);
    return state;
}

SearchPanelView::Content SearchPanelView::content(bool shownListEmpty, bool isBrowsing, bool indexUnreadable) {
    // An empty list over a damaged store wins over both other empty states; a non-empty list shows
    // even when the store is damaged.
    if (shownListEmpty && indexUnreadable)
        return Content::IndexUnreadable;
    if (shownListEmpty)
        return isBrowsing ? Content::NothingIndexed : Content::NoResults;
    return Content::Results;
}

QString SearchPanelView::headerText(bool isBrowsing, int resultCount) {
    if (isBrowsing)
        return tr("Recent");
    // 1 gives "1 result", 0 or 3 give "0 results" or "3 results".
    return tr("%1 result%2").arg(resultCount).arg(resultCount == 1 ? QString() : QStringLiteral("s"));
}

SearchPanelView::Content SearchPanelView::shownContent() const {
    return Content(content_->currentIndex());
}

void SearchPanelView::setTranslucent(bool translucent) {
    translucent_ = translucent;
    update();
}

void SearchPanelView::ensureSelectedVisible() {
    // Nothing to do once the model is gone or an empty state is shown.
    if (!viewModel_ || shownContent() != Content::Results)
        return;
    const ResultList& shown = viewModel_->shownResults();
    const auto selected = std::find_if(shown.begin(), shown.end(),
                                       [this](const SearchResult& result) { return viewModel_->isSelected(result); });
    if (selected == shown.end())
        return;
    // The outline's outer half belongs to the card as seen.
    const QRectF card = grid_->cardRect(static_cast<int>(selected - shown.begin()))
                            .translated(grid_->pos())
                            .adjusted(0, -ResultCard::outlineWidth / 2, 0, ResultCard::outlineWidth / 2);
    // Rounding outward covers cards that sit on fractional pixels.
    const int top = static_cast<int>(std::floor(card.top()));
    const int bottom = static_cast<int>(std::ceil(card.bottom()));
    QScrollBar* bar = scrollArea_->verticalScrollBar();
    const int visible = scrollArea_->viewport()->height();
    // Scrolls the least distance: a card above aligns its top, one below aligns its bottom. With
    // value 100, a 300px viewport and bottom 450, the value becomes 150.
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + visible)
        bar->setValue(bottom - visible);
}

void SearchPanelView::refresh() {
    if (!viewModel_)
        return;
    const QString text = viewModel_->queryText();
    // Writing only a different text leaves the cursor where the user put it.
    if (field_->text() != text)
        field_->setText(text);
    clearButton_->setVisible(!text.isEmpty());
    const ResultList& shown = viewModel_->shownResults();
    const bool browsing = viewModel_->isBrowsing();
    content_->setCurrentIndex(int(content(shown.empty(), browsing, viewModel_->isIndexUnreadable())));
    // Counts the query's results, not the shown list; while browsing the header reads "Recent"
    // anyway.
    header_->setText(headerText(browsing, static_cast<int>(viewModel_->results().size())));
}

void SearchPanelView::submit() {
    if (viewModel_)
        viewModel_->openSelected();
}

void SearchPanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The field takes the keyboard on the first show only; later shows leave focus where it was.
    if (!focusedOnce_) {
        focusedOnce_ = true;
        field_->setFocus(Qt::OtherFocusReason);
    }
}

void SearchPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor backdrop = palette().color(QPalette::Window);
    if (translucent_)
        backdrop.setAlphaF(translucentAlpha);
    QPainterPath shape;
    // Only the rounded shape is filled, leaving the corners outside it unpainted.
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, backdrop);
}

}  // namespace kaviplex
