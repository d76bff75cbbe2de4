/*
 * Exercises SettingsWindow through the fixture's makeModel and db_: showSettings creating, reusing
 * or restoring a window held in a unique_ptr; the model following the store only while a window is
 * shown and not minimised; and the static placement rule that fits the frame into an available
 * area. Records are inserted through db_, and the tests then read the model's totalCount, the
 * totalCount label and the window geometry to see what each step changed.
 */
#include "SettingsFixture.h"

#include "AppTestSupport.h"
#include "SettingsView.h"
#include "SettingsWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <memory>

namespace kaviplex::test {
namespace {

using SettingsWindowTest = SettingsTest;

// Four showSettings calls run in order: the first makes and shows a window, the second finds it
// visible and reuses it, the third follows a close and makes a new one, and the fourth restores
// the same minimised window.
TEST_F(SettingsWindowTest, ShowSettingsRaisesAVisibleWindowOrMakesANewOne) {
    auto& model = makeModel();
    std::unique_ptr<SettingsWindow> window;
    showSettings(window, model);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Kaviplex Settings");
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are how a fixed size shows, and the content is expected at
    // 450 by 600 on the offscreen screen.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_EQ(window->width(), 450);
    // The first show must not take activation, unlike the restore of a minimised window at the end
    // of this test.
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(window->isActiveWindow());
    EXPECT_EQ(window->height(), 600);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred, but for the room left for a title bar this platform does not draw.
    EXPECT_LE(std::abs(window->frameGeometry().center().x() - available.center().x()), 1);
    EXPECT_LE(std::abs(window->frameGeometry().center().y() - available.center().y()), 20);

    // The record goes in before the second show, so any refresh would lift totalCount to 1; a
    // count still at 0 shows that reusing the window refreshed nothing.
    db_->insert(record("/s/1.png"));
    // A QPointer turns null once its object is deleted, which the check after close relies on to
    // see that the closed window was destroyed and not reused.
    QPointer<SettingsWindow> first = window.get();
    showSettings(window, model);
    EXPECT_EQ(window.get(), first.data());
    EXPECT_EQ(model.totalCount(), 0) << "raising refreshes nothing";

    window->close();
    showSettings(window, model);
    EXPECT_TRUE(first.isNull()) << "the closed window was dropped";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(model.totalCount(), 1) << "refreshed for the new window";

    // A minimised window comes back, in front and active.
    QPointer<SettingsWindow> second = window.get();
    window->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(window->isMinimized());
    showSettings(window, model);
    EXPECT_EQ(window.get(), second.data());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    // Activation comes through the event loop, so the test waits for it instead of reading
    // isActiveWindow at once.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
}

TEST_F(SettingsWindowTest, TheCountsFollowTheStoreWhileAWindowIsShownOnly) {
    auto& model = makeModel();
    std::unique_ptr<SettingsWindow> window;
    showSettings(window, model);
    EXPECT_TRUE(model.isFollowingStore());
    db_->insert(record("/s/1.png"));
    // The label is updated later, through the event loop, so the test polls its text for up to
    // five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->findChild<QLabel*>("totalCount")->text() == "1"; }, 5000));

    window->close();
    EXPECT_FALSE(model.isFollowingStore());
    db_->insert(record("/s/2.png"));
    // With the window closed, the second record must not reach the model: after waitSeveralLooks
    // the count is still 1.
    waitSeveralLooks();
    EXPECT_EQ(model.totalCount(), 1);

    showSettings(window, model);
    EXPECT_TRUE(model.isFollowingStore());
    window->setWindowState(Qt::WindowMinimized);
    // Minimising alone stops the following, with no close, and the next showSettings resumes it.
    EXPECT_FALSE(model.isFollowingStore()) << "minimised";
    showSettings(window, model);
    EXPECT_TRUE(model.isFollowingStore());
}

TEST(SettingsWindowPlacement, FitsTheFrameInsideTheAvailableArea) {
    struct Case {
        QRect available;
        QMargins frame;
        QRect content;
    };
    // Each expected rectangle centres the frame and shrinks the content when room runs short.
    // First case: the frame is 452 by 621, so it starts at (1920-452)/2 = 734 and (1080-621)/2 =
    // 229, and the content sits 1 and 20 inside, at 735, 249. Third case: the height becomes 540 -
    // 12 = 528 and x is (960-450)/2 = 255. Last case: 400 - 2 = 398 wide and 300 - 11 = 289 high.
    const Case cases[] = {
        // Room to spare: 450 by 600, the frame centred.
        {{0, 0, 1920, 1080}, {1, 20, 1, 1}, {735, 249, 450, 600}},
        {{0, 0, 1920, 1080}, {}, {735, 240, 450, 600}},
        // A 1080 high screen at twice the scale: as high as the title bar leaves room for.
        {{0, 0, 960, 540}, {0, 12, 0, 0}, {255, 12, 450, 528}},
        // Below a panel, on the second of two screens.
        {{960, 24, 960, 516}, {2, 12, 2, 2}, {1215, 36, 450, 502}},
        // Narrower than the column as well.
        {{0, 0, 400, 300}, {1, 10, 1, 1}, {1, 10, 398, 289}},
    };
    for (const Case& c : cases) {
        const QRect content = SettingsWindow::placement(c.available, c.frame);
        EXPECT_EQ(content, c.content) << c.available.height();
        // Beyond the exact rectangle, the frame added back around the content must stay inside the
        // available area in every case.
        EXPECT_TRUE(c.available.contains(content.marginsAdded(c.frame)));
    }
}

// place is called before show, so the window opens already fitted to the small area; a vertical
// scroll bar maximum above zero means the column is taller than the room left for it.
TEST_F(SettingsWindowTest, AWindowPlacedOnASmallScreenFitsAndItsColumnScrolls) {
    auto& model = makeModel();
    SettingsWindow window(model);
    const QRect small(0, 0, 960, 400);
    window.place(small);
    window.show();
    // The events are processed so that show and geometry settle before any size is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.width(), 450);
    EXPECT_LT(window.height(), 400) << "room for a title bar";
    EXPECT_TRUE(small.contains(window.frameGeometry()));
    EXPECT_GT(window.view()->verticalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace kaviplex::test
