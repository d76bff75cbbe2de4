/*
 * Tests SearchPanel's pure rules first: where it sits on a screen, how it fits into the available
 * area, and which keys it claims. It then tests the live window over a store of three screenshots.
 * In the fixture, onDismiss acts as the owner: it counts each request and hides the panel.
 * TearDown dismisses the panel and hides the shared preview, so no state reaches the next test.
 * Keys are sent to chosen windows to show that the panel's key monitor acts across the program
 * while installed and stops once the panel is dismissed. Opened files are awaited through opened_.
 */
#include "AppTestSupport.h"
#include "PreviewPanel.h"
#include "SearchPanel.h"
#include "SearchPanelView.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

namespace kaviplex::test {
namespace {

using Command = SearchPanel::KeyCommand;

TEST(SearchPanelGeometry, CentresOnTheScreenWithTheTopEdge200Down) {
    // Qt's screen coordinates grow downwards; the bottom edge measured up
    // from the screen's bottom gives the figures of a y-up system.
    struct Case {
        QRect screen;
        QRect expected;
        int bottomFromScreenBottom;
    };
    // For the first screen, x = (1512 - 680) / 2 = 416 and y = 200. The rectangle's bottom is 200
    // + 500 - 1 = 699 and the screen's is 981, 282 apart. Screens whose origin is not (0, 0) shift
    // x and y by that origin: -1920 + 620 = -1300, 1920 + 940 = 2860 and 100 + 200 = 300.
    const Case cases[] = {
        {QRect(0, 0, 1512, 982), QRect(416, 200, 680, 500), 282},
        {QRect(-1920, 0, 1920, 1080), QRect(-1300, 200, 680, 500), 380},
        {QRect(1920, 100, 2560, 1440), QRect(2860, 300, 680, 500), 740},
    };
    for (const Case& c : cases) {
        const QRect rect = SearchPanel::contentRect(c.screen);
        EXPECT_EQ(rect, c.expected) << c.screen.x();
        // QRect::bottom() is top + height - 1 on both sides, so the difference is the exact gap in
        // pixels.
        EXPECT_EQ(c.screen.bottom() - rect.bottom(), c.bottomFromScreenBottom);
    }
}

TEST(SearchPanelGeometry, MovesUpThenShrinksIntoTheAvailableArea) {
    struct Case {
        QRect screen;
        QRect available;
        QRect expected;
    };
    // In the second case the rectangle placed 200 down would end at 699 on a screen 540 high, so
    // it moves up to y = 540 - 500 = 40. In the third case the available area ends at 511, so the
    // top moves to 12. The rectangle only shrinks when the available height is under 500. It only
    // spans the area from its left edge when that area is under 680 wide.
    const Case cases[] = {
        // Room enough: the rectangle as it is.
        {QRect(0, 0, 1920, 1080), QRect(0, 24, 1920, 1056), QRect(620, 200, 680, 500)},
        // 1920x1080 at a scale of 2: moved up until its bottom meets the screen's.
        {QRect(0, 0, 960, 540), QRect(0, 0, 960, 540), QRect(140, 40, 680, 500)},
        {QRect(960, 0, 960, 540), QRect(960, 12, 960, 500), QRect(1100, 12, 680, 500)},
        // Too low even at the top: shrunk to the available height.
        {QRect(0, 0, 960, 540), QRect(0, 30, 960, 480), QRect(140, 30, 680, 480)},
        // Too narrow as well: as wide as the area, from its left edge.
        {QRect(0, 0, 640, 480), QRect(0, 20, 600, 460), QRect(0, 20, 600, 460)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchPanel::frameOnScreen(c.screen, c.available), c.expected)
            << c.available.x() << "," << c.available.y();
}

TEST(SearchPanelKeys, CtrlAloneOrAnArrowBelongsToThePanel) {
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool capsLock;
        Command expected;
    };
    // Ctrl with J, K, L or O, and no other modifier or caps lock, maps to a command. Any extra
    // modifier, including the keypad flag, or caps lock passes the key on. Arrows select whatever
    // the modifiers and caps lock. Return and Escape are always passed on by this rule.
    const Case cases[] = {
        {Qt::Key_J, ctrl, false, Command::SelectNext},
        {Qt::Key_K, ctrl, false, Command::SelectPrevious},
        {Qt::Key_L, ctrl, false, Command::Preview},
        {Qt::Key_O, ctrl, false, Command::Open},
        {Qt::Key_J, ctrl, true, Command::PassOn},
        {Qt::Key_J, ctrl | Qt::ShiftModifier, false, Command::PassOn},
        {Qt::Key_K, ctrl | Qt::AltModifier, false, Command::PassOn},
        {Qt::Key_L, ctrl | Qt::MetaModifier, false, Command::PassOn},
        {Qt::Key_O, ctrl | Qt::KeypadModifier, false, Command::PassOn},
        {Qt::Key_J, none, false, Command::PassOn},
        {Qt::Key_O, Qt::ShiftModifier, false, Command::PassOn},
        {Qt::Key_Down, none, false, Command::SelectNext},
        {Qt::Key_Down, Qt::KeypadModifier | Qt::ShiftModifier, true, Command::SelectNext},
        {Qt::Key_Up, ctrl | Qt::AltModifier, false, Command::SelectPrevious},
        {Qt::Key_Up, none, false, Command::SelectPrevious},
        {Qt::Key_Return, none, false, Command::PassOn},
        {Qt::Key_Escape, none, false, Command::PassOn},
        {Qt::Key_A, ctrl, false, Command::PassOn},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchPanel::keyCommand(c.key, c.modifiers, c.capsLock), c.expected)
            << c.key << " " << c.modifiers.toInt();
}

class SearchPanelTest : public StoreTest {
protected:
    // Members are initialised in declaration order, so the three screenshots are in the store
    // before panel_ is built on it.
    Screenshot a_ = add("alpha.png", "invoice alpha", 1, Qt::red);
    Screenshot b_ = add("beta.png", "invoice beta", 2, Qt::green);
    Screenshot c_ = add("gamma.png", "receipt gamma", 3, Qt::blue);
    OpenedUrls opened_;
    SearchPanel panel_{search(), db_};
    int dismissed_ = 0;

    void SetUp() override {
        // Plays the owner: it counts the request and then hides the panel. A panel without this
        // callback does not hide on Escape.
        panel_.onDismiss = [this] {
            ++dismissed_;
            panel_.dismiss();
        };
    }
    void TearDown() override {
        // The preview is one shared window. Passing false only fetches it, so the result is null
        // if nothing has created it yet.
        panel_.dismiss();
        if (PreviewPanel* preview = PreviewPanel::sharedPreviewPanel(false))
            preview->hide();
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWindow* window = nullptr) {
        // Keys go to a window rather than a widget, so the monitor tests can aim them at windows
        // other than the panel's.
        QTest::keyClick(window ? window : panel_.windowHandle(), Qt::Key(key), modifiers);
    }
    std::string selectedId() {
        const auto& selected = panel_.viewModel()->selectedResult();
        // Empty string when nothing is selected.
        return selected ? selected->screenshot.id : "";
    }
    QLineEdit* field() { return panel_.view()->searchField(); }
};

TEST_F(SearchPanelTest, IsAFramelessToolWindowOnTopOfThePrimaryScreen) {
    panel_.show();
    // x = (1920 - 680) / 2 = 620, with the top 200 down.
    EXPECT_EQ(panel_.geometry(), QRect(620, 200, 680, 500));  // the 1920x1080 test screen
    const Qt::WindowFlags flags = panel_.windowFlags();
    // Tool is a window type made of several bits, so it is compared under WindowType_Mask rather
    // than tested as a single flag.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel_.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(panel_.isVisible());
    EXPECT_TRUE(panel_.isKeyMonitorInstalled());
    // Focus is checked only once the panel is the active window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&panel_));
    EXPECT_EQ(QApplication::focusWidget(), field());
}

TEST_F(SearchPanelTest, MovesWhenDraggedByItsBackground) {
    panel_.show();
    const QPoint start = panel_.pos();
    QWidget* view = panel_.view();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseMove(view, QPoint(104, 54));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(104, 54));
    // A press at (4, 4) on the view's background, dragged by (100, 50), moves the window by the
    // same amount.
    EXPECT_EQ(panel_.pos(), start + QPoint(100, 50));
}

TEST_F(SearchPanelTest, ArrowsAndCtrlKeysMoveTheSelectionOncePerPress) {
    panel_.show();
    // From no selection, the first Down selects the first result; the order here is alpha, beta,
    // gamma.
    press(Qt::Key_Down);
    EXPECT_EQ(selectedId(), a_.id);
    press(Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(selectedId(), b_.id);
    // Shift does not stop an arrow, and none of these keys reaches the field.
    press(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selectedId(), c_.id);
    press(Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(selectedId(), b_.id);
    press(Qt::Key_Up);
    EXPECT_EQ(selectedId(), a_.id);
    EXPECT_EQ(field()->text(), QString());
}

TEST_F(SearchPanelTest, PlainLettersAndOtherModifiersReachTheField) {
    panel_.show();
    for (int key : {Qt::Key_J, Qt::Key_K, Qt::Key_L, Qt::Key_O})
        press(key);
    EXPECT_EQ(field()->text(), "jklo");
    EXPECT_EQ(panel_.viewModel()->queryText(), "jklo");
    // Ctrl+Shift+J is passed on, yet it adds nothing to the query.
    press(Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(panel_.viewModel()->queryText(), "jklo");
    EXPECT_FALSE(panel_.viewModel()->selectedResult());
}

TEST_F(SearchPanelTest, CtrlOOpensTheSelectionAndIsSwallowedWithoutOne) {
    panel_.show();
    // With nothing selected, Ctrl+O does nothing and its letter is not typed. Return with no
    // selection opens nothing either.
    press(Qt::Key_O, Qt::ControlModifier);
    press(Qt::Key_Return);
    EXPECT_EQ(dismissed_, 0);
    EXPECT_TRUE(panel_.isVisible());
    EXPECT_EQ(field()->text(), QString());

    press(Qt::Key_Down);
    // Now a_ is selected, so Ctrl+O opens it and asks the owner to close.
    press(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dismissed_, 1);
    EXPECT_FALSE(panel_.isVisible());
    EXPECT_TRUE(opened_.waitForAny());
    EXPECT_EQ(opened_.paths, QStringList{QString::fromStdString(a_.path)});
}

TEST_F(SearchPanelTest, TypingThenReturnOpensTheFirstHit) {
    panel_.show();
    for (char letter : std::string("gamma"))
        QTest::keyClick(panel_.windowHandle(), letter);
    // Pressed before the results can have landed: it waits for them.
    press(Qt::Key_Return);
    EXPECT_TRUE(opened_.waitForAny());
    EXPECT_EQ(dismissed_, 1);
    EXPECT_EQ(opened_.paths, QStringList{QString::fromStdString(c_.path)});
    // Although Return arrived early, the file is still opened only once.
    EXPECT_EQ(openCount(c_.path), 1);
}

TEST_F(SearchPanelTest, EscapeAsksTheOwnerToClose) {
    panel_.show();
    press(Qt::Key_Escape);
    EXPECT_EQ(dismissed_, 1);
    EXPECT_FALSE(panel_.isVisible());

    // Without onDismiss nobody answers the request, so Escape leaves the panel shown.
    SearchPanel ownerless(search(), db_);
    ownerless.show();
    QTest::keyClick(ownerless.windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(ownerless.isVisible());
    ownerless.dismiss();
}

TEST_F(SearchPanelTest, TheMonitorActsInOtherWindowsUntilDismissed) {
    QLineEdit other;
    other.show();
    panel_.show();
    // The other window has the keyboard, yet the panel's monitor turns its Down into a selection
    // move. A plain letter still goes on to the other field.
    press(Qt::Key_Down, Qt::NoModifier, other.windowHandle());
    EXPECT_EQ(selectedId(), a_.id);
    press(Qt::Key_J, Qt::NoModifier, other.windowHandle());
    EXPECT_EQ(other.text(), "j");

    panel_.dismiss();
    EXPECT_FALSE(panel_.isKeyMonitorInstalled());
    // With the monitor gone, Down reaches the other window and the selection stays on a_.
    press(Qt::Key_Down, Qt::NoModifier, other.windowHandle());
    EXPECT_EQ(selectedId(), a_.id);
    panel_.dismiss();  // again, on a hidden panel
}

TEST_F(SearchPanelTest, AnOpenMenuKeepsItsArrowKeys) {
    panel_.show();
    QMenu menu;
    QAction* first = menu.addAction("First");
    menu.addAction("Second");
    menu.popup(QPoint(700, 400));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // An open menu keeps Down for itself: the panel's selection stays empty and the menu's first
    // action becomes active.
    press(Qt::Key_Down, Qt::NoModifier, menu.windowHandle());
    EXPECT_FALSE(panel_.viewModel()->selectedResult());
    EXPECT_EQ(menu.activeAction(), first);
    menu.close();
}

TEST_F(SearchPanelTest, HidesWhenTheApplicationTurnsInactiveButKeepsItsMonitor) {
    panel_.show();
    // Emitting the signal directly simulates the program losing focus. The panel hides without
    // asking its owner, and its monitor stays installed.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(panel_.isVisible());
    EXPECT_TRUE(panel_.isKeyMonitorInstalled());
    EXPECT_EQ(dismissed_, 0);
}

TEST_F(SearchPanelTest, ItsModelFollowsTheStoreOnlyWhileItIsShown) {
    SearchViewModel* model = panel_.viewModel();
    // The model follows store changes only while the panel is shown, whether it is later hidden by
    // inactivity or by dismiss.
    EXPECT_FALSE(model->isFollowingStore());
    panel_.show();
    EXPECT_TRUE(model->isFollowingStore());
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(model->isFollowingStore());
    panel_.show();
    EXPECT_TRUE(model->isFollowingStore());
    panel_.dismiss();
    EXPECT_FALSE(model->isFollowingStore());
}

// The panel floats above every window: left open, it would cover the
// settings window the user clicked into.
TEST_F(SearchPanelTest, ClosesThroughItsOwnerWhenAnotherWindowOfTheProgramTakesTheKeyboard) {
    panel_.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel_));
    press(Qt::Key_Down);
    // A menu of its own is part of it, as its preview is.
    QMenu menu;
    menu.addAction("First");
    menu.popup(QPoint(700, 400));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // Lets the window changes caused by the menu be processed before the checks, so a dismiss
    // caused by them would be counted.
    QTest::qWait(50);
    menu.close();
    EXPECT_EQ(dismissed_, 0);
    EXPECT_TRUE(panel_.isVisible());

    QLineEdit settings;
    settings.show();
    // When another window of the program takes the keyboard, the panel asks its owner to close and
    // removes its monitor.
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    EXPECT_EQ(dismissed_, 1);
    EXPECT_FALSE(panel_.isVisible());
    EXPECT_FALSE(panel_.isKeyMonitorInstalled());
    press(Qt::Key_Down, Qt::NoModifier, settings.windowHandle());  // the window's own key again
    EXPECT_EQ(selectedId(), a_.id);

    // Hidden when the program turned inactive, its monitor would still take
    // the keys of the window the user comes back to.
    panel_.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel_));
    // Inactivity hides the panel but leaves its monitor in place. Activating settings afterwards
    // must still dismiss the panel, raising the count to 2, and remove the monitor.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    EXPECT_EQ(dismissed_, 2);
    EXPECT_FALSE(panel_.isKeyMonitorInstalled());
}

TEST_F(SearchPanelTest, CtrlLPreviewsTheSelectionAndOpeningHidesThePreviewFirst) {
    panel_.show();
    press(Qt::Key_L, Qt::ControlModifier);  // nothing selected: nothing to preview
    PreviewPanel* preview = PreviewPanel::sharedPreviewPanel(false);
    // The preview may not exist yet, or may exist but stay hidden.
    EXPECT_TRUE(!preview || !preview->isVisible());

    press(Qt::Key_Down);
    press(Qt::Key_L, Qt::ControlModifier);
    preview = PreviewPanel::sharedPreviewPanel(false);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->windowTitle(), "alpha.png");

    bool previewVisibleAtDismiss = true;
    // Records whether the preview is visible at the moment the owner is asked to close, showing
    // that opening hides the preview first.
    panel_.onDismiss = [&] {
        previewVisibleAtDismiss = preview->isVisible();
        panel_.dismiss();
    };
    press(Qt::Key_O, Qt::ControlModifier);
    EXPECT_FALSE(previewVisibleAtDismiss);
}

TEST_F(SearchPanelTest, ClosingThePreviewGivesTheKeyboardBackToThePanel) {
    panel_.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel_));
    press(Qt::Key_Down);
    press(Qt::Key_L, Qt::ControlModifier);
    PreviewPanel* preview = PreviewPanel::sharedPreviewPanel(false);
    ASSERT_TRUE(preview);
    ASSERT_TRUE(QTest::qWaitForWindowActive(preview));

    // Escape in the preview hides it and hands activation back to the panel, where typing reaches
    // the field again.
    QTest::keyClick(preview->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(preview->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&panel_));
    EXPECT_TRUE(panel_.isVisible());
    QTest::keyClick(panel_.windowHandle(), 'b');
    EXPECT_EQ(field()->text(), "b");

    // Closed by the window manager's close button.
    press(Qt::Key_Backspace);  // browsing again, the first recent selected
    // Something is selected again, so Ctrl+L shows the preview once more.
    press(Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitForWindowActive(preview));
    // close() takes the same path as the window manager's close button.
    preview->close();
    EXPECT_FALSE(preview->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&panel_));
    EXPECT_TRUE(panel_.isVisible());
}

TEST_F(SearchPanelTest, DismissClosesAVisiblePreview) {
    panel_.show();
    press(Qt::Key_Down);
    press(Qt::Key_L, Qt::ControlModifier);
    panel_.dismiss();
    // Dismissing the panel also hides the preview it showed.
    EXPECT_FALSE(PreviewPanel::sharedPreviewPanel()->isVisible());
    EXPECT_FALSE(panel_.isVisible());
}

}  // namespace
}  // namespace kaviplex::test
