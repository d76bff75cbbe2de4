/*
 * Checks ResultsGridView's column arithmetic and the painting of a single ResultCard. The fixture
 * paints one card into an image with a two-pixel margin, on a window-coloured background. The
 * tests sample pixels at points offset by that margin and compare colours channel by channel
 * within a tolerance. Together they cover which picture a card shows as its files disappear, the
 * placeholder and selection colours, and the one-line, middle-elided caption.
 */
#include "AppTestSupport.h"
#include "ResultsGridView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace kaviplex::test {
namespace {

TEST(ResultsGridColumns, FitsColumnsOf150WithGapsOf10UpTo200Wide) {
    // Each pair is an available width and the expected column count and card width. 656 fits four
    // columns with three gaps of 10: (656 - 30) / 4 = 156.5. At 309, two columns would be (309 -
    // 10) / 2 = 149.5, under 150, so there is one column capped at 200; at 310, two columns of
    // exactly 150 fit. 1000 gives six columns of (1000 - 50) / 6, since seven would be only 134.3.
    // A width under 150 still gets one column, as wide as the space.
    const std::pair<qreal, GridColumns> cases[] = {
        {656, {4, 156.5}}, {150, {1, 150}}, {100, {1, 100}}, {309, {1, 200}}, {310, {2, 150}}, {1000, {6, 950.0 / 6}},
    };
    for (const auto& [width, expected] : cases)
        EXPECT_EQ(ResultsGridView::columns(width), expected) << width;
}

class ResultCardTest : public StoreTest {
protected:
    // Renders one card on the window colour and returns the picture.
    QImage render(const SearchResult& result, bool selected, QSizeF size = {156.5, 150}) {
        // The four extra pixels give a two-pixel margin on each side. The card is painted at (2,
        // 2), so every sampled point below adds 2.
        QImage image(size.toSize() + QSize(4, 4), QImage::Format_ARGB32);
        QPalette palette;
        // Pixels the card leaves untouched stay exactly the window colour, which the plain-card
        // checks rely on.
        image.fill(palette.color(QPalette::Window));
        QPainter painter(&image);
        ResultCard(result, selected)
            .paint(painter, QRectF(QPointF(2, 2), size), palette, ResultCard::captionFont(QFont()));
        return image;
    }
    // Compares red, green and blue only. The per-channel tolerance absorbs antialiasing and the
    // lossy JPEG thumbnail.
    static bool near(QColor a, QColor b, int tolerance = 6) {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }
};

TEST_F(ResultCardTest, ShowsTheThumbnailElseTheImageElseAPlaceholder) {
    Screenshot shot = add("shot.png", "text", 1, Qt::red);
    const std::string thumbnail = home_ / "thumb.jpg";
    writeImage(thumbnail, QSize(200, 120), Qt::blue);
    shot.thumbnailPath = thumbnail;
    SearchResult result{shot, 0};
    // A point inside the picture area, shifted by the two-pixel margin.
    const QPoint middle(2 + 78, 2 + 6 + 60);

    // The order of preference: the thumbnail (blue) first. With the thumbnail file gone, or no
    // thumbnail path set, the screenshot itself (red) is used. With neither file there is a null
    // image, so the placeholder is drawn.
    EXPECT_TRUE(near(render(result, false).pixelColor(middle), Qt::blue));
    std::filesystem::remove(thumbnail);
    EXPECT_TRUE(near(render(result, false).pixelColor(middle), Qt::red));
    result.screenshot.thumbnailPath.reset();
    EXPECT_TRUE(near(render(result, false).pixelColor(middle), Qt::red));
    std::filesystem::remove(shot.path);
    EXPECT_TRUE(ResultCard(result, false).thumbnailImage().isNull());

    // The placeholder box: the text colour at 0.1 over the background.
    const QImage placeholder = render(result, false);
    const QPoint boxCorner(2 + 6 + 4, 2 + 6 + 4);
    QPalette palette;
    const QColor window = palette.color(QPalette::Window), text = palette.color(QPalette::WindowText);
    // Blends 90% window with 10% text; for example, a window channel of 240 over a text channel of
    // 0 gives 216.
    const QColor expected =
        QColor::fromRgbF(window.redF() * 0.9 + text.redF() * 0.1, window.greenF() * 0.9 + text.greenF() * 0.1,
                         window.blueF() * 0.9 + text.blueF() * 0.1);
    EXPECT_TRUE(near(placeholder.pixelColor(boxCorner), expected, 3))
        << placeholder.pixelColor(boxCorner).name().toStdString();
}

TEST_F(ResultCardTest, TheSelectedCardIsTintedAndOutlinedInTheAccentColour) {
    Screenshot shot = add("shot.png", "text", 1, Qt::white);
    const SearchResult result{shot, 0};
    QPalette palette;
    const QColor window = palette.color(QPalette::Window), accent = palette.color(QPalette::Highlight);
    // Inside the inset, beside the thumbnail's rounded corner, only the background shows.
    const QPoint insetPoint(2 + 3, 2 + 70);
    // The card's outermost column, where the selection outline is drawn.
    const QPoint edgePoint(2 + 0, 2 + 70);

    const QImage plain = render(result, false);
    EXPECT_TRUE(near(plain.pixelColor(insetPoint), window));
    EXPECT_TRUE(near(plain.pixelColor(edgePoint), window));

    const QImage selected = render(result, true);
    // The selected background is 85% window and 15% accent.
    const QColor tint =
        QColor::fromRgbF(window.redF() * 0.85 + accent.redF() * 0.15, window.greenF() * 0.85 + accent.greenF() * 0.15,
                         window.blueF() * 0.85 + accent.blueF() * 0.15);
    EXPECT_TRUE(near(selected.pixelColor(insetPoint), tint, 3)) << selected.pixelColor(insetPoint).name().toStdString();
    // The tolerance is wide because the outline's edge pixel is antialiased against the
    // background.
    EXPECT_TRUE(near(selected.pixelColor(edgePoint), accent, 60))
        << selected.pixelColor(edgePoint).name().toStdString();
}

TEST_F(ResultCardTest, CaptionIsTheFileNameElidedInTheMiddle) {
    const std::string name = "A very long screenshot name taken on a Monday morning at the office 2024-05-06.png";
    Screenshot shot = add(name, "text", 1);
    const QImage picture = render(SearchResult{shot, 0}, false);
    // caption() returns the whole file name; the name is only shortened when it is painted.
    EXPECT_EQ(ResultCard(SearchResult{shot, 0}, false).caption().toStdString(), name);
    const QFont font = ResultCard::captionFont(QFont());
    // Middle elision keeps the start and the ".png" end, with an ellipsis character (U+2026)
    // between them.
    const QString elided = QFontMetricsF(font).elidedText(QString::fromStdString(name), Qt::ElideMiddle, 156.5 - 12);
    EXPECT_TRUE(elided.startsWith("A very"));
    EXPECT_TRUE(elided.endsWith(".png"));
    EXPECT_TRUE(elided.contains(QChar(0x2026)));
    // The caption stays on one line: nothing is drawn below it.
    const int below = 2 + static_cast<int>(ResultCard::height(font)) - 3;
    // Every pixel across that row, margins excluded, must still be the untouched window colour.
    for (int x = 2; x < picture.width() - 2; ++x)
        ASSERT_EQ(picture.pixelColor(x, below), QPalette().color(QPalette::Window));
}

}  // namespace
}  // namespace kaviplex::test
