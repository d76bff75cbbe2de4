/*
 * Paints the view model's shown results as a grid of cards and maps mouse events back to them.
 * columns() fixes how many cards fit across and how wide, cardRect() places card i by row and
 * column, and heightForWidth() reports the height all rows need. List and query changes relayout
 * the grid, while selection changes only repaint it. Each ResultCard paints one result within a
 * single paint call, using a caption font derived from the widget's font. A click selects, a
 * double click opens, and the context menu's actions call the view model.
 */
#include "ResultsGridView.h"

#include "Keys.h"
#include "Paths.h"
#include "Symbols.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kaviplex {
namespace {

// The caption's and placeholder's text styles against the body text size.
constexpr qreal captionScale = 10.0 / 13.0;
constexpr qreal placeholderSymbolScale = 26.0 / 13.0;

constexpr auto revealTitle = "Show in File Manager";

// Names the panel's own key for it, as the settings window does.
QString previewTitle() {
    // Built each time a menu is made, so the translation is looked up then.
    return ResultsGridView::tr("Preview (%1)")
        .arg(QString::fromStdString(Keys::shortcutText(HotkeyConfig(37, HotkeyConfig::command))));  // L
}

QImage loadImage(const std::string& path) {
    return QImage(QString::fromStdString(path));
}

}  // namespace

// ResultCard

QFont ResultCard::captionFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * captionScale);
    return font;
}

qreal ResultCard::height(const QFont& font) {
    // The fixed parts come to 6 + 120 + 4 + 6 = 136, so a 16 px caption line makes a 152 px card.
    return inset + thumbnailHeight + spacing + QFontMetricsF(font).height() + inset;
}

QImage ResultCard::thumbnailImage() const {
    const Screenshot& screenshot = result_.screenshot;
    // Files are read again on every call, once per visible card each paint; a null or unreadable
    // thumbnail falls back to the screenshot.
    if (screenshot.thumbnailPath) {
        if (QImage thumbnail = loadImage(*screenshot.thumbnailPath); !thumbnail.isNull())
            return thumbnail;
    }
    return loadImage(screenshot.path);
}

QString ResultCard::caption() const {
    return QString::fromStdString(Paths::lastPathComponent(result_.screenshot.path));
}

void ResultCard::paint(QPainter& painter, const QRectF& rect, const QPalette& palette, const QFont& font) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    QPainterPath cardShape;
    cardShape.addRoundedRect(rect, cardRadius, cardRadius);
    const QColor accent = palette.color(QPalette::Highlight);
    // The tint goes down first so the thumbnail and caption draw over it.
    if (isSelected_) {
        QColor tint = accent;
        tint.setAlphaF(selectedTintOpacity);
        painter.fillPath(cardShape, tint);
    }

    const QRectF content = rect.adjusted(inset, inset, -inset, -inset);
    // The inner save limits the card-shaped clip to the thumbnail and caption; it is restored
    // before the outline, whose outer half the clip would cut off.
    painter.save();
    painter.setClipPath(cardShape);
    paintThumbnail(painter, QRectF(content.left(), content.top(), content.width(), thumbnailHeight), palette);

    // It takes what is left below the thumbnail, which is one caption line high when rect came
    // from height().
    const QRectF captionRect(content.left(), content.top() + thumbnailHeight + spacing, content.width(),
                             content.bottom() - (content.top() + thumbnailHeight + spacing));
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(Symbols::secondary(palette.color(QPalette::WindowText)));
    // Elided in the middle, so a long name keeps both its start and its end visible.
    painter.drawText(captionRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                     metrics.elidedText(caption(), Qt::ElideMiddle, captionRect.width()));
    painter.restore();

    if (isSelected_) {
        painter.setPen(QPen(accent, outlineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(rect, cardRadius, cardRadius);
    }
    painter.restore();
}

void ResultCard::paintThumbnail(QPainter& painter, const QRectF& area, const QPalette& palette) const {
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(area, thumbnailRadius, thumbnailRadius);
    // Intersected with the card shape set by paint, so the rounded thumbnail also stays inside the
    // card.
    painter.setClipPath(clip, Qt::IntersectClip);
    if (const QImage image = thumbnailImage(); !image.isNull()) {
        // The image is scaled up or down to the largest size keeping its aspect, then centred,
        // leaving bands on the short side.
        const QSizeF fitted = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        painter.drawImage(target, image);
    } else {
        QColor box = palette.color(QPalette::WindowText);
        box.setAlphaF(placeholderOpacity);
        painter.fillRect(area, box);
        // The painter still has the widget font here; with 13 px the symbol is 13 x 2 x 1.3 =
        // 33.8, rounded to 34 px square.
        const int symbolSize = qRound(QFontInfo(painter.font()).pixelSize() * placeholderSymbolScale * 1.3);
        const QPixmap symbol =
            Symbols::icon(Symbols::Symbol::Photo, Symbols::secondary(palette.color(QPalette::WindowText)))
                .pixmap(symbolSize, symbolSize);
        painter.drawPixmap(QPointF(area.center().x() - symbolSize / 2.0, area.center().y() - symbolSize / 2.0), symbol);
    }
    painter.restore();
}

// ResultsGridView

ResultsGridView::ResultsGridView(SearchViewModel* viewModel, QWidget* parent) : QWidget(parent), viewModel_(viewModel) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height for width lets the enclosing layout ask heightForWidth how tall the rows are at a
    // given width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(viewModel, &SearchViewModel::resultsChanged, this, &ResultsGridView::listChanged);
    connect(viewModel, &SearchViewModel::recentResultsChanged, this, &ResultsGridView::listChanged);
    connect(viewModel, &SearchViewModel::queryTextChanged, this, &ResultsGridView::listChanged);
    // Selection changes the geometry of nothing, so it only repaints.
    connect(viewModel, &SearchViewModel::selectedResultChanged, this, qOverload<>(&QWidget::update));
}

GridColumns ResultsGridView::columns(qreal availableWidth) {
    // For 500 px, 510 / 160 floors to 3 columns of min(200, 480 / 3) = 160; at 300 px one column
    // is capped at 200 and centred from x 50; below 150 the single column is narrower.
    const int count = std::max(
        1, static_cast<int>(std::floor((availableWidth + columnSpacing) / (minimumColumnWidth + columnSpacing))));
    const qreal width = std::min(maximumColumnWidth, (availableWidth - columnSpacing * (count - 1)) / count);
    return {count, width};
}

qreal ResultsGridView::cardHeight() const {
    return ResultCard::height(ResultCard::captionFont(font()));
}

QRectF ResultsGridView::cardRect(int index) const {
    const GridColumns grid = columns(width());
    // Columns capped at their widest are centred as a block.
    const qreal used = grid.count * grid.width + columnSpacing * (grid.count - 1);
    const qreal left = (width() - used) / 2;
    const int row = index / grid.count;
    const int column = index % grid.count;
    // Rows start at the top with no margin; row r begins at r times card height plus 10.
    return QRectF(left + column * (grid.width + columnSpacing), row * (cardHeight() + rowSpacing), grid.width,
                  cardHeight());
}

int ResultsGridView::cardAt(const QPoint& point) const {
    if (!viewModel_)
        return -1;
    const int count = static_cast<int>(viewModel_->shownResults().size());
    // A linear scan; points in the gaps between cards also give -1.
    for (int i = 0; i < count; ++i) {
        if (cardRect(i).contains(point))
            return i;
    }
    return -1;
}

int ResultsGridView::heightForWidth(int width) const {
    const int count = viewModel_ ? static_cast<int>(viewModel_->shownResults().size()) : 0;
    if (count == 0)
        return 0;
    // Ceiling division: 7 results in 3 columns need 3 rows, three cards high plus two gaps of 10.
    const int rows = (count + columns(width).count - 1) / columns(width).count;
    return static_cast<int>(std::ceil(rows * cardHeight() + (rows - 1) * rowSpacing));
}

QSize ResultsGridView::sizeHint() const {
    return QSize(width(), heightForWidth(width()));
}

void ResultsGridView::listChanged() {
    // updateGeometry makes the layout ask heightForWidth again for the new count.
    updateGeometry();
    update();
}

void ResultsGridView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void ResultsGridView::paintEvent(QPaintEvent* event) {
    if (!viewModel_)
        return;
    QPainter painter(this);
    const QFont captionFont = ResultCard::captionFont(font());
    const ResultList& list = viewModel_->shownResults();
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const QRectF rect = cardRect(i);
        // The outline's outer half reaches past the card.
        if (!event->rect().intersects(rect.adjusted(-1, -1, 1, 1).toAlignedRect()))
            continue;
        // The card holds a reference to list[i] and lives only for this statement, so it never
        // outlives the element.
        ResultCard(list[i], viewModel_->isSelected(list[i])).paint(painter, rect, palette(), captionFont);
    }
}

void ResultsGridView::mousePressEvent(QMouseEvent* event) {
    const int index = cardAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || index < 0 || !viewModel_) {
        QWidget::mousePressEvent(event);
        return;
    }
    viewModel_->setSelectedResult(viewModel_->shownResults()[index]);
}

void ResultsGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int index = cardAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || index < 0 || !viewModel_) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // A copy, so the result stays valid whatever open() does to the shown list.
    const SearchResult result = viewModel_->shownResults()[index];
    viewModel_->open(result);
}

std::unique_ptr<QMenu> ResultsGridView::makeContextMenu(int index) {
    // Unparented: an action may close the panel, and this view with it, while
    // the menu still runs.
    auto menu = std::make_unique<QMenu>();
    if (!viewModel_ || index < 0 || index >= static_cast<int>(viewModel_->shownResults().size()))
        return menu;
    const SearchResult result = viewModel_->shownResults()[index];
    // The actions capture a guarded model and a copy of the result, not this view, so they still
    // work if the view is gone when they fire.
    QPointer<SearchViewModel> model = viewModel_;
    menu->addAction(previewTitle(), [model, result] {
        // onPreview may be unset; the search panel sets it to send the path to its preview
        // coordinator.
        if (model && model->onPreview())
            model->onPreview()(result.screenshot.path);
    });
    menu->addAction(tr("Open"), [model, result] {
        if (model)
            model->open(result);
    });
    menu->addAction(tr(revealTitle), [model, result] {
        if (model)
            model->revealInFileManager(result);
    });
    return menu;
}

void ResultsGridView::contextMenuEvent(QContextMenuEvent* event) {
    const int index = cardAt(event->pos());
    // Off every card no menu is shown, and the event stays accepted, so no parent shows one
    // either.
    if (index < 0)
        return;
    std::unique_ptr<QMenu> menu = makeContextMenu(index);
    menu->exec(event->globalPos());
}

}  // namespace kaviplex
