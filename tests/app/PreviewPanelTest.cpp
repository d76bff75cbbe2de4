/*
 * Drives the preview flow end to end: a PreviewCoordinator is the data source, and its show()
 * loads an image path into the one shared PreviewPanel window. The tests then read that window
 * back through sharedPreviewPanel(false), and the same window is expected after each show. The
 * fixture writes solid-colour images into the HomeTest home directory. Checks read the panel's
 * title, its top-left pixel, its size and its position, and which coordinator it reports as its
 * data source. The panel outlives each test, so TearDown hides it so that every test starts from a
 * hidden window.
 */
#include "AppTestSupport.h"
#include "PreviewCoordinator.h"
#include "PreviewPanel.h"

#include <QTest>

namespace kaviplex::test {
namespace {

class PreviewTest : public HomeTest {
protected:
    // The panel is shared across tests, so it is hidden here rather than destroyed.
    void TearDown() override { PreviewPanel::sharedPreviewPanel()->hide(); }
    // Writes a size×color image under the test home and returns its full path for show().
    std::string image(const char* name, QSize size, QColor color) {
        const std::string path = home_ / name;
        writeImage(path, size, color);
        return path;
    }
};

// Before any show the coordinator already reports one item, yet that item is null.
TEST_F(PreviewTest, OffersOneItemEvenBeforeAnyIsShown) {
    PreviewCoordinator coordinator;
    EXPECT_EQ(coordinator.numberOfPreviewItems(), 1);
    EXPECT_EQ(coordinator.previewItem(0), nullptr);
    coordinator.show(image("a.png", {40, 30}, Qt::red));
    // After a show, the item is the shown file even at index 3, so the index a caller asks for
    // does not choose the item.
    ASSERT_NE(coordinator.previewItem(3), nullptr);
    EXPECT_EQ(coordinator.previewItem(3)->path(), home_ / "a.png");
}

TEST_F(PreviewTest, ShowsAFileWhoseNameIsNotUtf8) {
    PreviewCoordinator coordinator;
    // The byte 0xE9 on its own is not valid UTF-8, so the path must go through as raw bytes; the
    // URL keeps it as %E9, with the space as %20 and '%' as %25.
    const std::string path = image("Caf\xe9 50%.png", {40, 30}, Qt::green);
    coordinator.show(path);
    PreviewPanel* panel = PreviewPanel::sharedPreviewPanel(false);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->image().pixelColor(0, 0), QColor(Qt::green));
    EXPECT_TRUE(coordinator.previewItem(0)->previewItemURL().toEncoded().endsWith("/Caf%E9%2050%25.png"));
}

TEST_F(PreviewTest, ASecondRequestReplacesTheImageInPlace) {
    PreviewCoordinator coordinator;
    coordinator.show(image("first.png", {400, 300}, Qt::red));
    PreviewPanel* panel = PreviewPanel::sharedPreviewPanel(false);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // Waits for the window manager to activate the panel, not just map it.
    EXPECT_TRUE(QTest::qWaitForWindowActive(panel));
    EXPECT_EQ(panel->windowTitle(), "first.png");
    EXPECT_EQ(panel->image().pixelColor(0, 0), QColor(Qt::red));
    // Remembered so the refresh below can be shown to keep the window where it was.
    const QRect frame = panel->geometry();

    panel->resize(500, 420);  // the user's size survives a refresh
    coordinator.show(image("second shot.png", {300, 300}, Qt::blue));
    EXPECT_EQ(PreviewPanel::sharedPreviewPanel(false), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), "second shot.png");
    EXPECT_EQ(panel->image().pixelColor(0, 0), QColor(Qt::blue));
    // Both the user's size and the old position survive, although the new image is 300×300.
    EXPECT_EQ(panel->size(), QSize(500, 420));
    EXPECT_EQ(panel->pos(), frame.topLeft());

    // Another coordinator takes the same window over.
    PreviewCoordinator other;
    other.show(image("third.png", {10, 10}, Qt::green));
    // The panel's data source switches to the coordinator that showed last.
    EXPECT_EQ(panel->dataSource(), &other);
    EXPECT_EQ(panel->windowTitle(), "third.png");
}

TEST_F(PreviewTest, AMissingFileShowsAnEmptyPreview) {
    PreviewCoordinator coordinator;
    // No image is written for this path.
    coordinator.show(home_ / "gone.png");
    PreviewPanel* panel = PreviewPanel::sharedPreviewPanel(false);
    EXPECT_TRUE(panel->isVisible());
    // The panel still opens with a null image, titled by the file name alone.
    EXPECT_TRUE(panel->image().isNull());
    EXPECT_EQ(panel->windowTitle(), "gone.png");
}

}  // namespace
}  // namespace kaviplex::test
