/*
 * Tests of the application delegate and its launch, run on Qt's offscreen platform inside a
 * temporary home: the pure rule behind the panel toggle, the display check, the tray menu, the
 * order of the Accessibility alert, the notice shown when no tray host appears, and the opening,
 * closing and replacing of the search panel. StoreStateTest covers launches over a store or
 * config.json that cannot be read, and the move-aside and re-index path. Each fixture builds the
 * delegate with a no-op accessibilityCheck so the launch never stops on that alert. Panels are
 * destroyed only once events run, and indexing finishes through the event loop, so the tests wait
 * with QTest::qWaitFor rather than checking at once.
 */
#include "App.h"
#include "AppTestSupport.h"
#include "DesktopCommandShortcut.h"
#include "SearchPanel.h"
#include "SearchPanelView.h"
#include "SearchViewModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace kaviplex::test {
namespace {

using Steps = AppDelegate::ToggleSteps;

// Read with the test's name, the three cases give: no panel means only open, a visible panel means
// only close, and a hidden panel means close it and open a new one.
TEST(AppDelegateRules, AToggleClosesAVisiblePanelAndReplacesAHiddenOne) {
    EXPECT_EQ(AppDelegate::toggleSteps(false, false), (Steps{false, true}));
    EXPECT_EQ(AppDelegate::toggleSteps(true, true), (Steps{true, false}));
    EXPECT_EQ(AppDelegate::toggleSteps(true, false), (Steps{true, true}));
}

// The braces in the test end each case's ScopedEnv objects before the next case sets its own.
class DisplayProblemTest : public HomeTest {};

TEST_F(DisplayProblemTest, NeedsAnXDisplayUnlessAnotherPlatformIsChosen) {
    {
        // The offscreen platform needs no X server, so an empty DISPLAY is no problem here and the
        // check returns nothing.
        ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
        ScopedEnv display("DISPLAY", "");
        EXPECT_FALSE(KaviplexApp::displayProblem());
    }
    {
        // With every variable that could pick another platform empty, the missing DISPLAY is what
        // gets reported.
        ScopedEnv platform("QT_QPA_PLATFORM", "");
        ScopedEnv display("DISPLAY", "");
        ScopedEnv wayland("WAYLAND_DISPLAY", "");
        EXPECT_EQ(KaviplexApp::displayProblem(), "no display to show on: DISPLAY is not set");
    }
    {
        // xcb is chosen explicitly with a display name that no server in the test answers, so the
        // check reports that the open failed and names the display.
        ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
        ScopedEnv display("DISPLAY", ":4711");
        EXPECT_EQ(KaviplexApp::displayProblem(), "cannot open the display :4711");
    }
}

class AppDelegateTest : public HomeTest {
protected:
    // This is made in the member initializer, before SetUp runs, so the delegate has already
    // opened the store when SetUp writes its record through a second connection.
    std::unique_ptr<AppDelegate> delegate_ = makeDelegate();

    // The offscreen platform has no X11 connection, so the launch would show
    // the Accessibility alert and wait; the test answers "Later" at once.
    static std::unique_ptr<AppDelegate> makeDelegate() {
        auto delegate = std::make_unique<AppDelegate>();
        delegate->accessibilityCheck = [] {};
        return delegate;
    }

    // One record in the store the delegate opened, written through a
    // connection of the test's own.
    void SetUp() override {
        // This is a separate Database on the same file the delegate opened; it closes at the end
        // of SetUp.
        Database store(dataDir() + "/kaviplex.db");
        Screenshot shot;
        shot.id = "only";
        shot.path = home_ / "only.png";
        // createdAt is cut to milliseconds.
        shot.createdAt = std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::now());
        store.insert(shot);
    }
};

TEST_F(AppDelegateTest, OpensTheStoreInTheDataFolder) {
    // Constructing the delegate alone creates the store file and leaves the hotkey at its default.
    EXPECT_TRUE(std::filesystem::exists(dataDir() + "/kaviplex.db"));
    EXPECT_EQ(delegate_->currentHotkey(), HotkeyConfig());
}

TEST_F(AppDelegateTest, LaunchBuildsTheTrayMenu) {
    delegate_->applicationDidFinishLaunching();
    // After launch, shared() returns this delegate.
    EXPECT_EQ(AppDelegate::shared(), delegate_.get());
    ASSERT_NE(delegate_->contextMenu(), nullptr);
    const QList<QAction*> entries = delegate_->contextMenu()->actions();
    // Three entries are expected: Settings, a separator and Quit, and none of them carries a
    // keyboard shortcut.
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->text(), "Settings...");
    EXPECT_TRUE(entries[1]->isSeparator());
    EXPECT_EQ(entries[2]->text(), "Quit Kaviplex");
    for (QAction* entry : entries)
        EXPECT_TRUE(entry->shortcut().isEmpty());
    ASSERT_NE(delegate_->trayIcon(), nullptr);
    ASSERT_NE(delegate_->trayIcon()->statusItem(), nullptr);
    EXPECT_FALSE(delegate_->trayIcon()->statusItem()->icon().isNull());
    // The status item has no context menu of its own; the menu is reached through the delegate's
    // contextMenu().
    EXPECT_EQ(delegate_->trayIcon()->statusItem()->contextMenu(), nullptr);
}

TEST_F(AppDelegateTest, WithoutAccessibilityTheAlertComesAfterTheTrayIconAndTheLaunchGoesOn) {
    bool iconShownFirst = false;
    int alerts = 0;
    // This check counts its calls and records whether the tray icon already existed when it ran.
    delegate_->accessibilityCheck = [&] {
        ++alerts;
        iconShownFirst = delegate_->trayIcon() != nullptr;
    };
    delegate_->applicationDidFinishLaunching();
    EXPECT_EQ(alerts, 1);
    // The alert comes only after the icon exists, so the user can still reach the program while
    // the alert is open.
    EXPECT_TRUE(iconShownFirst);
    // No grab without X11, yet the tray icon still opens the panel.
    delegate_->toggleSearchPanel();
    // Even without a hotkey grab, toggling by hand opens a visible panel.
    ASSERT_NE(delegate_->searchPanel(), nullptr);
    EXPECT_TRUE(delegate_->searchPanel()->isVisible());
}

// The offscreen platform has no tray; nor a way to take the shortcut, so the
// desktop would have to run the toggle command.
TEST_F(AppDelegateTest, WithoutATrayHostTheLaunchSaysHowToReachTheProgramAndOpensTheSettings) {
    // A zero wait makes the search for a tray host as short as possible, but it still runs later
    // through the event loop.
    delegate_->trayHostWait = std::chrono::milliseconds(0);
    delegate_->applicationDidFinishLaunching();
    // Right after launch the notice is still missing, because the first look for a host has not
    // run yet.
    EXPECT_EQ(delegate_->noTrayHostNotice(), nullptr) << "not before the first look for a host";
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate_->noTrayHostNotice() != nullptr; }, 5000));
    QMessageBox* notice = delegate_->noTrayHostNotice();
    EXPECT_TRUE(notice->isVisible());
    // The notice is non-modal, so the settings window opened beside it stays usable.
    EXPECT_EQ(notice->windowModality(), Qt::NonModal);
    EXPECT_TRUE(notice->text().contains("shows no tray icons")) << notice->text().toStdString();
    // The text quotes the command line the user should bind in the desktop's own shortcut
    // settings.
    EXPECT_TRUE(notice->text().contains("\"" + DesktopCommandShortcut::commandLine() + "\""))
        << notice->text().toStdString();
    EXPECT_FALSE(notice->text().contains("Choose a shortcut")) << "no shortcut of the program's works here";
    // The settings window is found by its title among the visible top-level widgets.
    const QWidgetList windows = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [](QWidget* window) {
        return window->isVisible() && window->windowTitle() == "Kaviplex Settings";
    }));
    // Left shown, for Qt to put into a tray that comes later.
    EXPECT_TRUE(delegate_->trayIcon()->statusItem()->isVisible());
    // The icon stays shown and the watcher keeps looking, so a tray host that starts later still
    // gets the icon.
    EXPECT_TRUE(delegate_->trayIcon()->watcher()->isWatching());
}

TEST_F(AppDelegateTest, TogglingOpensClosesAndReplacesAHiddenPanel) {
    delegate_->toggleSearchPanel();
    QPointer<SearchPanel> first = delegate_->searchPanel();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    // The one recent result is the record written in SetUp.
    EXPECT_EQ(first->viewModel()->recentResults().size(), 1u);

    delegate_->toggleSearchPanel();
    // The delegate drops its pointer at once, while the widget itself goes away only once events
    // run.
    EXPECT_EQ(delegate_->searchPanel(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));

    delegate_->toggleSearchPanel();
    QPointer<SearchPanel> second = delegate_->searchPanel();
    // Hiding the panel behind the delegate's back leaves it neither visible nor forgotten.
    second->hide();  // as when another application became active
    // A toggle over a hidden panel replaces it instead of closing it, so the user gets a visible
    // panel again.
    delegate_->toggleSearchPanel();
    ASSERT_NE(delegate_->searchPanel(), nullptr);
    EXPECT_NE(delegate_->searchPanel(), second.data());
    EXPECT_TRUE(delegate_->searchPanel()->isVisible());
    // The replaced panel no longer watches the keyboard, so it cannot catch keys meant for the new
    // one.
    EXPECT_FALSE(second->isKeyMonitorInstalled());
}

TEST_F(AppDelegateTest, EscapeInThePanelMakesTheDelegateForgetIt) {
    delegate_->toggleSearchPanel();
    QPointer<SearchPanel> panel = delegate_->searchPanel();
    // Escape is sent to the panel's native window, as a real key press would arrive.
    QTest::keyClick(panel->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(delegate_->searchPanel(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
    // After Escape the next toggle opens a fresh panel instead of closing a stale one.
    delegate_->toggleSearchPanel();
    EXPECT_TRUE(delegate_->searchPanel()->isVisible());
}

TEST_F(AppDelegateTest, ThePanelClosesWhenTheUserTurnsToTheSettingsWindow) {
    delegate_->applicationDidFinishLaunching();
    delegate_->toggleSearchPanel();
    QPointer<SearchPanel> panel = delegate_->searchPanel();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    // Settings is shown without taking keyboard focus, so nothing yet tells the panel to close.
    delegate_->showSettings();  // shown without taking the keyboard: the panel stays
    QWidget* settings = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowTitle() == "Kaviplex Settings")
            settings = window;
    ASSERT_NE(settings, nullptr);
    // This short wait gives any deactivation event time to arrive; the panel must survive it.
    QTest::qWait(50);
    EXPECT_EQ(delegate_->searchPanel(), panel.data());

    // Activating the settings window deactivates the panel, and that closes it and clears the
    // delegate's pointer.
    settings->activateWindow();  // a click into it
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    EXPECT_EQ(delegate_->searchPanel(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
    delegate_->toggleSearchPanel();
    EXPECT_TRUE(delegate_->searchPanel()->isVisible()) << "the next toggle opens a new one";
}

}  // namespace
}  // namespace kaviplex::test

namespace kaviplex::test {
namespace {

// A store that cannot be read or written says so at launch instead of
// passing for an empty index.
class StoreStateTest : public HomeTest {
protected:
    // The program launched over the store in the data folder, watching `watched`.
    static std::unique_ptr<AppDelegate> launchWatching(const std::string& watched) {
        // The config is saved before the delegate exists, so the launch reads the watched folder
        // from it.
        AppConfig config;
        config.watchedDirectories = {watched};
        config.save();
        auto delegate = std::make_unique<AppDelegate>();
        delegate->accessibilityCheck = [] {};
        delegate->applicationDidFinishLaunching();
        return delegate;
    }
};

// Each case breaks the store file in its own way, launches, and expects an alert naming the fault
// and the file.
TEST_F(StoreStateTest, LaunchSaysWhenTheStoreIsDamagedOrOfANewerVersion) {
    const std::string dataDir = home_ / ".local/share/Kaviplex";
    const std::string file = dataDir + "/kaviplex.db";
    // Each case is a label for failure messages, a function that breaks the file, and a word the
    // alert must contain.
    const struct {
        const char* fault;
        std::function<void()> make;
        const char* says;
    } cases[] = {
        {"not a database", [&] { writeFile(file, std::string(8192, 'x')); }, "damaged"},
        {"a newer version's", [&] { writeNewerVersionStore(file); }, "newer version"},
    };
    // A watched folder with an image in it: the launch does not scan it.
    const std::string watched = home_ / "Pictures";
    std::filesystem::create_directories(watched);
    writeImage(watched + "/shot.png", QSize(64, 48), Qt::white);
    for (const auto& c : cases) {
        // A fresh data folder for each case keeps files from the previous case out of this one.
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dataDir);
        c.make();
        // The launched delegate lives until the end of this iteration, together with its alert.
        const std::unique_ptr<AppDelegate> launched = launchWatching(watched);
        AppDelegate& delegate = *launched;

        QMessageBox* box = delegate.storeAlert();
        ASSERT_NE(box, nullptr) << c.fault;
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->text().contains(c.says)) << c.fault << ": " << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QString::fromStdString(file))) << box->text().toStdString();
        // The panel opens over it and takes the keys; Return only closes it.
        EXPECT_EQ(box->windowModality(), Qt::NonModal) << c.fault;
        // The cast makes both sides the same pointer type; Close being the default means Return
        // dismisses the alert and does nothing else.
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Close)) << c.fault;
        delegate.toggleSearchPanel();
        ASSERT_NE(delegate.searchPanel(), nullptr);
        EXPECT_TRUE(delegate.searchPanel()->isVisible());
        // No modal widget may block the panel that opens over the alert.
        EXPECT_FALSE(QApplication::activeModalWidget()) << c.fault;
        box->close();
        // Processing events lets anything the close would start begin before the indexing state is
        // read.
        QApplication::processEvents();
        EXPECT_FALSE(delegate.settingsViewModel()->isIndexing()) << c.fault;
        // An empty status confirms that no scan ran over the faulty store.
        EXPECT_EQ(delegate.settingsViewModel()->indexingStatus(), QString()) << c.fault;
    }
}

// A config.json that cannot be read is told at launch, not only in the
// settings window, with the settings window's own line.
TEST_F(StoreStateTest, LaunchSaysWhenConfigJsonCouldNotBeRead) {
    const std::string dataDir = home_ / ".local/share/Kaviplex";
    std::filesystem::create_directories(dataDir);
    // The JSON is cut off in the middle of an array, so parsing it fails.
    writeFile(dataDir + "/config.json", "{\"watchedDirectories\": [");
    auto delegate = std::make_unique<AppDelegate>();
    delegate->accessibilityCheck = [] {};
    delegate->applicationDidFinishLaunching();

    QMessageBox* box = delegate->configAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    // section("\n\n", 1) keeps everything after the first blank line, which is the same line the
    // settings window shows.
    const QString line = box->text().section("\n\n", 1);
    // Only the prefix of the copy's name is checked, because the suffix is not fixed.
    EXPECT_TRUE(line.contains("your copy is at " + QString::fromStdString(dataDir) + "/config.json.damaged-"))
        << box->text().toStdString();
    // The alert and the settings model hold the identical problem line.
    EXPECT_TRUE(delegate->settingsViewModel()->problems().contains(line)) << line.toStdString();
}

TEST_F(StoreStateTest, TheDamagedStoresWarningMovesItAsideAndTheSearchFindsWhatIsIndexedAgain) {
    const std::string dataDir = home_ / ".local/share/Kaviplex";
    std::filesystem::create_directories(dataDir);
    const std::string garbage(8192, 'x');
    // 8192 bytes of 'x' are not a database, so the launch finds the store damaged and offers to
    // move it aside.
    writeFile(dataDir + "/kaviplex.db", garbage);
    const std::string watched = home_ / "Pictures";
    std::filesystem::create_directories(watched);
    ASSERT_TRUE(writeTextImage(watched + "/invoice.png", "Quarterly invoice"));
    const std::unique_ptr<AppDelegate> launched = launchWatching(watched);
    AppDelegate& delegate = *launched;

    // A QPointer is used because clicking the button deletes the box; the wait at 293 sees it
    // become null.
    QPointer<QMessageBox> box = delegate.storeAlert();
    ASSERT_TRUE(box);
    QAbstractButton* moveAside = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == "Move Aside and Re-index")
            moveAside = button;
    ASSERT_NE(moveAside, nullptr);
    SettingsViewModel* model = delegate.settingsViewModel();
    // The spy counts isIndexingChanged signals, so both the start and the end of the re-index can
    // be seen.
    QSignalSpy indexing(model, &SettingsViewModel::isIndexingChanged);
    moveAside->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 5000)) << "closed";
    const QWidgetList windows = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [](QWidget* window) {
        return window->isVisible() && window->windowTitle() == "Kaviplex Settings";
    })) << "the settings window shows the progress";
    // At least two changes, on then off, with indexing now stopped; the long limit leaves room for
    // text recognition.
    ASSERT_TRUE(QTest::qWaitFor([&] { return indexing.count() >= 2 && !model->isIndexing(); }, 60000));
    EXPECT_FALSE(model->storeDamaged());
    // Only invoice.png is indexed, because the damaged file's contents were not carried over.
    EXPECT_EQ(model->totalCount(), 1);

    // The search reads the new store through its own connection.
    delegate.toggleSearchPanel();
    SearchViewModel* search = delegate.searchPanel()->viewModel();
    EXPECT_EQ(search->recentResults().size(), 1u);
    search->setQueryText("invoice");
    ASSERT_TRUE(waitForResults(*search));
    ASSERT_EQ(search->results().size(), 1u);
    EXPECT_EQ(search->results()[0].screenshot.path, watched + "/invoice.png");

    std::vector<std::string> copies;
    // Only files whose names start with the moved-aside prefix are gathered here.
    for (const auto& entry : std::filesystem::directory_iterator(dataDir))
        if (entry.path().filename().string().starts_with("kaviplex.db.damaged-"))
            copies.push_back(entry.path().string());
    ASSERT_EQ(copies.size(), 1u);
    // Exactly one copy exists, and it holds the damaged bytes unchanged.
    EXPECT_EQ(readFile(copies[0]), garbage);
}

// Overwrites the first page of the records' table and of the full-text
// index in the store's file, under the program's open connections, as a
// failing disk would. The WAL is copied into the file first, so that the
// pages are read from it; then one more commit makes the connections drop
// what they keep in memory, as a write of another process does.
void damagePagesUnderTheProgram(const std::string& file) {
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &connection), SQLITE_OK);
    // The busy timeout lets the checkpoint wait for the program's connections instead of failing
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(connection, 5000);
    // A TRUNCATE checkpoint writes every WAL frame into the main file and empties the WAL, so
    // overwriting the file reaches the only copy of those pages.
    ASSERT_EQ(sqlite3_exec(connection, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<long> pages;
    // This row callback turns each row's first column into a long and appends it to the vector
    // passed as context.
    auto collect = [](void* found, int, char** values, char**) {
        static_cast<std::vector<long>*>(found)->push_back(std::stol(values[0]));
        return 0;
    };
    // The page size is collected first, so it lands at pages.front(); the three root pages follow,
    // four values in all.
    sqlite3_exec(connection, "PRAGMA page_size", collect, &pages, nullptr);
    sqlite3_exec(connection,
                 "SELECT rootpage FROM sqlite_schema "
                 "WHERE name IN ('screenshots', 'screenshots_fts_data', 'screenshots_fts_idx')",
                 collect, &pages, nullptr);
    ASSERT_EQ(pages.size(), 4u);
    const long pageSize = pages.front();
    pages.erase(pages.begin());
    std::string bytes = readFile(file);
    for (long page : pages) {
        // Page numbers start at 1, so page p covers bytes (p-1)*pageSize up to p*pageSize; for
        // example, page 3 at 4096 bytes covers 8192 to 12287. The file must reach that far.
        ASSERT_GE(static_cast<long>(bytes.size()), page * pageSize);
        std::fill_n(bytes.begin() + (page - 1) * pageSize, pageSize, '\x5a');
    }
    // The stream opens for both reading and writing so the file is overwritten in place and not
    // truncated first.
    std::fstream(file, std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), std::streamsize(bytes.size()));
    // This write through the test's own connection is the extra commit that makes the program's
    // connections drop their cached pages.
    EXPECT_EQ(sqlite3_exec(connection, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(connection);
}

TEST_F(StoreStateTest, DamageThatOnlyTheSearchFindsAfterLaunchIsShownInThePanelAndTheSettings) {
    const std::string dataDir = home_ / ".local/share/Kaviplex";
    std::filesystem::create_directories(dataDir);
    {
        // Their files exist, outside the watched folder: the launch keeps the records and scans nothing.
        Database store(dataDir + "/kaviplex.db");
        // All 200 records contain "status", and their files exist, so the launch keeps them.
        for (int i = 0; i < 200; ++i) {
            const std::string path = home_ / ("shot" + std::to_string(i) + ".png");
            writeFile(path, "x");
            store.insert(Screenshot{"id" + std::to_string(i), path, Clock::now(),
                                    "status report number " + std::to_string(i), 0});
        }
    }
    const std::string watched = home_ / "Pictures";
    std::filesystem::create_directories(watched);
    const std::unique_ptr<AppDelegate> launched = launchWatching(watched);
    AppDelegate& delegate = *launched;
    SettingsViewModel* settings = delegate.settingsViewModel();
    // The launch's scan of the empty watched folder must finish first, so its writes cannot race
    // the damage below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !settings->isIndexing(); }, 10000));

    delegate.toggleSearchPanel();
    SearchPanel* panel = delegate.searchPanel();
    SearchViewModel* search = panel->viewModel();
    search->setQueryText("status");
    ASSERT_TRUE(waitForResults(*search));
    // Of 200 matches, the expected count is 20, so the search returns fewer results than match.
    EXPECT_EQ(search->results().size(), 20u);

    damagePagesUnderTheProgram(dataDir + "/kaviplex.db");
    // Setting the same query again starts a fresh search that reads the damaged pages.
    search->setQueryText("status");
    ASSERT_TRUE(waitForResults(*search));
    EXPECT_TRUE(search->results().empty());
    EXPECT_TRUE(search->isIndexUnreadable()) << "the search's own connection found it, the program's store knows";
    // The panel shows the unreadable-index state, not an empty result list.
    EXPECT_EQ(panel->view()->shownContent(), SearchPanelView::Content::IndexUnreadable);

    // The settings window's line, under which it offers the way out.
    settings->refresh();
    EXPECT_TRUE(settings->storeDamaged());
    ASSERT_FALSE(settings->problems().isEmpty());
    EXPECT_TRUE(settings->problems().front().startsWith("The index cannot be read: ")) << settings->problems().front().toStdString();
    // With the records' table unreadable, the count is zero and the problem line explains why.
    EXPECT_EQ(settings->totalCount(), 0);

    // Browsing shows the same word, not an empty index.
    search->setQueryText("");
    // An empty query browses recent records; several looks at the store pass, and the state must
    // still read as unreadable.
    waitSeveralLooks();
    EXPECT_EQ(panel->view()->shownContent(), SearchPanelView::Content::IndexUnreadable);
}

TEST_F(AppDelegateTest, LaunchCleansTheIndexUpAndWatchesTheConfiguredFolders) {
    const std::string watched = home_ / "Watched";
    std::filesystem::create_directories(watched);
    // The config is loaded and changed, not rebuilt, so its other settings stay.
    AppConfig config = AppConfig::load();
    config.watchedDirectories = {watched};
    config.save();

    delegate_->applicationDidFinishLaunching();
    Database store(dataDir() + "/kaviplex.db");
    // The record of SetUp names a file that does not exist.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.allScreenshots().empty(); }, 10000));

    bool indexed = false;
    // The watcher starts on the indexer's strand after launch returned; a
    // file there before it listens is not new to it (the launch's scan
    // finds only what is there when it lists the folder), so add new ones
    // until one is seen.
    for (int attempt = 0; attempt < 10 && !indexed; ++attempt) {
        // Each attempt writes a new name, so an earlier file the watcher missed cannot count as a
        // hit.
        const std::string added = watched + "/added-" + std::to_string(attempt) + ".png";
        writeImage(added, QSize(64, 48), Qt::white);
        indexed = QTest::qWaitFor([&] { return store.screenshotByPath(added).has_value(); }, 3000);
    }
    EXPECT_TRUE(indexed);
}

TEST_F(AppDelegateTest, LaunchIndexesWhatArrivedInTheWatchedFoldersWhileItWasNotRunning) {
    const std::string watched = home_ / "Pictures";
    // One image sits in a subfolder, so the launch's scan must descend into it.
    std::filesystem::create_directories(watched + "/2024");
    const std::pair<std::string, const char*> images[] = {
        {watched + "/invoice.png", "invoice"},
        {watched + "/2024/receipt.png", "receipt"},
    };
    ASSERT_TRUE(writeTextImage(images[0].first, "Quarterly invoice"));
    ASSERT_TRUE(writeTextImage(images[1].first, "Grocery receipt"));
    AppConfig config = AppConfig::load();
    config.watchedDirectories = {watched};
    config.save();

    delegate_->applicationDidFinishLaunching();
    SettingsViewModel* model = delegate_->settingsViewModel();
    ASSERT_NE(model, nullptr) << "made at launch";
    // Each status is recorded with the indexing flag it was sent with.
    std::vector<std::pair<bool, QString>> shown;  // each status with isIndexing beside it
    std::vector<double> progress;
    QObject::connect(model, &SettingsViewModel::indexingStatusChanged,
                     [&] { shown.emplace_back(model->isIndexing(), model->indexingStatus()); });
    QObject::connect(model, &SettingsViewModel::indexingProgressChanged,
                     [&] { progress.push_back(model->indexingProgress()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty() && !model->isIndexing(); }, 60000));

    // The first status names the watched folder by its last path component and comes with indexing
    // on.
    EXPECT_EQ(shown.front(), (std::pair<bool, QString>{true, "Indexing Pictures..."}));
    EXPECT_EQ(shown.back(), (std::pair<bool, QString>{false, ""}));
    // Every status between the first and the last is sent while indexing and ends with "/2)", the
    // count of files found.
    for (std::size_t i = 1; i + 1 < shown.size(); ++i)
        EXPECT_TRUE(shown[i].first && shown[i].second.endsWith("/2)")) << shown[i].second.toStdString();
    // Progress is reported once per file: 1 of 2 gives 0.5 and 2 of 2 gives 1.0.
    EXPECT_EQ(progress, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(model->totalCount(), 2) << "the record of SetUp is cleaned up first";
    EXPECT_EQ(model->withTextCount(), 2);
    Database store(dataDir() + "/kaviplex.db");
    for (const auto& [path, word] : images) {
        const std::optional<Screenshot> shot = store.screenshotByPath(path);
        ASSERT_TRUE(shot) << path;
        // Recognised text is compared in lower case, because the image's words are capitalised.
        EXPECT_NE(QString::fromStdString(shot->ocrText).toLower().indexOf(word), -1) << shot->ocrText;
    }
}

}  // namespace
}  // namespace kaviplex::test
