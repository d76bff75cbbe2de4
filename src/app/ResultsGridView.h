#pragma once
// The grid of result cards under the panel's header: the recent screenshots
// while the query is blank, else the hits. A click selects a card, a double
// click opens it, the context menu previews, opens or reveals it. Cards are
// painted only where they are visible, and each paint reads its image file.
#include "SearchViewModel.h"

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <memory>

class QMenu;

namespace kaviplex {

// One card: the thumbnail area above the file name, tinted and outlined when
// it is the selected result.
class ResultCard {
public:
    static constexpr qreal inset = 6;
    static constexpr qreal thumbnailHeight = 120;
    static constexpr qreal spacing = 4;
    static constexpr qreal thumbnailRadius = 6;
    static constexpr qreal cardRadius = 8;
    static constexpr qreal outlineWidth = 1.5;
    static constexpr qreal selectedTintOpacity = 0.15;
    static constexpr qreal placeholderOpacity = 0.1;

    ResultCard(const SearchResult& result, bool isSelected) : result_(result), isSelected_(isSelected) {}

    // The card's height for a caption in `captionFont`; its width is the column's.
    static qreal height(const QFont& captionFont);
    static QFont captionFont(const QFont& base);

    // The thumbnail file's image, else the screenshot's own, else a null
    // image (the placeholder is drawn).
    QImage thumbnailImage() const;
    QString caption() const;

    void paint(QPainter& painter, const QRectF& rect, const QPalette& palette, const QFont& captionFont) const;

private:
    void paintThumbnail(QPainter& painter, const QRectF& area, const QPalette& palette) const;

    const SearchResult& result_;
    bool isSelected_;
};

struct GridColumns {
    int count = 1;
    qreal width = 0;
    bool operator==(const GridColumns&) const = default;
};

class ResultsGridView : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal minimumColumnWidth = 150;
    static constexpr qreal maximumColumnWidth = 200;
    static constexpr qreal columnSpacing = 10;
    static constexpr qreal rowSpacing = 10;

    explicit ResultsGridView(SearchViewModel* viewModel, QWidget* parent = nullptr);

    // As many columns of at least 150 with 10 between them as fit, at least
    // one, sharing the width equally but never wider than 200.
    static GridColumns columns(qreal availableWidth);

    QRectF cardRect(int index) const;
    int cardAt(const QPoint& point) const;  // -1 off every card
    std::unique_ptr<QMenu> makeContextMenu(int index);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void listChanged();
    qreal cardHeight() const;

    QPointer<SearchViewModel> viewModel_;
};

}  // namespace kaviplex
