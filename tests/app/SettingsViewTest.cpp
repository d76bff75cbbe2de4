/*
 * Drives a real SettingsView, built over the fixture's view model, and checks its layout geometry,
 * the order of its column, the shortcut recorder, the folder list, the problem and progress
 * blocks, when it refreshes and the login switch. Each test gets a model from makeModel(), builds
 * the view on it and shows it so layouts settle. It then acts through clicks, key events or direct
 * model calls and reads widgets back by object name. Confirm dialogs are answered by the fixture's
 * dialogs_, and background tasks are awaited by passing a QSignalSpy on isIndexingChanged to
 * waitForTasks.
 */
#include "SettingsFixture.h"

#include "Autostart.h"
#include "ElidedLabel.h"
#include "SettingsView.h"
#include "ShortcutRecorderView.h"

#include <QApplication>
#include <QKeyEvent>

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>

namespace kaviplex::test {
namespace {

namespace fs = std::filesystem;

// Adds widget lookup and a flat textual description of the view's column to the shared settings
// fixture.
class SettingsViewTest : public SettingsTest {
protected:
    // Looks a descendant up by object name and type T. It uses EXPECT rather than ASSERT because
    // gtest's ASSERT macros cannot be used in a function that returns a value, so a miss is
    // reported with the name and nullptr is still returned.
    template <typename T = QWidget>
    T* find(QWidget& root, const char* name) {
        auto* widget = root.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // What the column holds, one entry for each of its elements.
    static std::vector<QString> describeColumn(SettingsView& view) {
        std::vector<QString> elements;
        // Labels are tried first, then buttons, so a QLabel (itself a QFrame) never falls to the
        // frame check. A horizontal-line frame prints as "---", and anything else prints as its
        // objectName, which is why an unnamed container shows as "".
        auto describe = [](QWidget* widget) -> QString {
            if (auto* label = qobject_cast<QLabel*>(widget))
                return label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                return button->text();
            if (auto* frame = qobject_cast<QFrame*>(widget); frame && frame->frameShape() == QFrame::HLine)
                return "---";
            return widget->objectName();
        };
        QLayout* column = view.widget()->layout();
        // Each top-level item gives one entry: a widget is described, a nested layout becomes its
        // parts joined by " | ", and a bare spacer gives "<stretch>". For example, the button row
        // gives "Add Directory... | <stretch> | Re-index All".
        for (int i = 0; i < column->count(); ++i) {
            QLayoutItem* item = column->itemAt(i);
            if (item->widget()) {
                elements.push_back(describe(item->widget()));
            } else if (item->layout()) {
                QStringList parts;
                for (int j = 0; j < item->layout()->count(); ++j) {
                    QLayoutItem* part = item->layout()->itemAt(j);
                    // Only one level is flattened: any non-widget part, a spacer or a further
                    // layout, prints as "<stretch>".
                    parts << (part->widget() ? describe(part->widget()) : "<stretch>");
                }
                elements.push_back(parts.join(" | "));
            } else {
                elements.push_back("<stretch>");
            }
        }
        return elements;
    }
};

// Hidden blocks still have layout items, so they appear in the list even when not shown.
TEST_F(SettingsViewTest, ShowsTheSixteenElementsInOrder) {
    auto& model = makeModel();
    SettingsView view(model);
    view.show();
    EXPECT_EQ(view.size(), QSize(450, 600));
    QLayout* column = view.widget()->layout();
    EXPECT_EQ(column->contentsMargins(), QMargins(20, 20, 20, 20));
    EXPECT_EQ(column->spacing(), 16);
    EXPECT_EQ(describeColumn(view), (std::vector<QString>{
                                        "Watched Directories",
                                        "folderBox",
                                        "Add Directory... | <stretch> | Re-index All",
                                        "---",
                                        "Index Status",
                                        "problemsBlock",  // hidden while there are none
                                        "",  // the count rows
                                        "progressBlock",
                                        "---",
                                        "Launch at login",
                                        "Global Shortcut",
                                        "Open Kaviplex | <stretch> | shortcutRecorder",
                                        "Keyboard shortcuts",
                                        "shortcutTable",
                                        "<stretch>",
                                        "---",
                                        "Kaviplex v0.2.0 | <stretch>",
                                    }));

    std::vector<QString> table;
    // findChildren returns labels in creation order, so keys and descriptions alternate row by row
    // and the first label is the key of the first row.
    for (auto* label : find(view, "shortcutTable")->findChildren<QLabel*>())
        table.push_back(label->text());
    EXPECT_EQ(table, (std::vector<QString>{"Ctrl+Shift+;", "Open Kaviplex", "Ctrl+J / Down", "Next result",
                                           "Ctrl+K / Up", "Previous result", "Ctrl+L", "Preview", "Ctrl+O", "Open file",
                                           "Enter", "Open selected", "Esc", "Close panel"}));
    // The key column has a fixed width of 120 pixels.
    EXPECT_EQ(find(view, "shortcutTable")->findChildren<QLabel*>().front()->width(), 120);
}

// Recording a key combination must update the model, the recorder's label and the table's first
// row together, and must persist the hotkey exactly once.
TEST_F(SettingsViewTest, ARecordedShortcutIsShownAtOnceAndSavedOnce) {
    auto& model = makeModel();
    SettingsView view(model);
    view.show();
    auto* keyOfFirstRow = find(view, "shortcutTable")->findChildren<QLabel*>().front();
    ShortcutRecorderField* field = view.shortcutRecorder()->field();
    EXPECT_EQ(field->label()->text(), "Ctrl+Shift+;");

    // Ctrl+Shift and the K key (X11 key code 45): Command+Shift+K.
    field->button()->click();
    // The arguments after the modifiers are the native scan code, virtual key and modifiers; only
    // the scan code is set.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, 45, 0, 0);
    QApplication::sendEvent(field, &press);
    // The expected config is compared whole, so both the key value and the combined modifier bits
    // must match.
    const HotkeyConfig recorded(40, HotkeyConfig::command | HotkeyConfig::shift);
    EXPECT_EQ(model.hotkey(), recorded);
    EXPECT_EQ(keyOfFirstRow->text(), "Ctrl+Shift+K");
    // hotkeysSaved_ records every saveHotkey() call; a single element shows the save was not
    // repeated by both the recorder and the model.
    EXPECT_EQ(hotkeysSaved_, std::vector<HotkeyConfig>{recorded}) << "saveHotkey() ran once";
    // Reloading from disk checks the hotkey was written to the saved config, not just held in
    // memory.
    EXPECT_EQ(AppConfig::load().hotkey, recorded);

    // A shortcut set elsewhere shows in the table and the recorder alike.
    const HotkeyConfig other(1, HotkeyConfig::control);
    // A change made only through the model must reach both displays through its notifications.
    model.setHotkey(other);
    EXPECT_EQ(keyOfFirstRow->text(), "Super+S");
    EXPECT_EQ(field->label()->text(), "Super+S");
}

// A trigger description reported by the desktop replaces the shortcut's own name in both places.
TEST_F(SettingsViewTest, TheDesktopsNameOfTheTriggerInForceIsShownAsItIs) {
    auto& model = makeModel();
    SettingsView view(model);
    view.show();
    auto* keyOfFirstRow = find(view, "shortcutTable")->findChildren<QLabel*>().front();
    ShortcutRecorderField* field = view.shortcutRecorder()->field();

    model.setTriggerDescription("Meta+Space <b>(KWin)</b>");  // the portal's words, markup and all
    EXPECT_EQ(field->label()->text(), "Meta+Space <b>(KWin)</b>");
    EXPECT_EQ(keyOfFirstRow->text(), "Meta+Space <b>(KWin)</b>");
    // Plain text format makes the markup show literally instead of being rendered.
    EXPECT_EQ(field->label()->textFormat(), Qt::PlainText);
    // The first click starts recording and shows the prompt; the second cancels and restores the
    // description.
    field->button()->click();
    EXPECT_EQ(field->label()->text(), "Press shortcut...");
    field->button()->click();
    EXPECT_EQ(field->label()->text(), "Meta+Space <b>(KWin)</b>");

    // A null description falls back to the configured hotkey's name.
    model.setTriggerDescription(QString());  // the program's own name again
    EXPECT_EQ(field->label()->text(), "Ctrl+Shift+;");
    EXPECT_EQ(keyOfFirstRow->text(), "Ctrl+Shift+;");
}

// The desktop's words can be longer than the row has room for: they wrap,
// and the column keeps the window's width ("Record" and the counts stay in
// view).
TEST_F(SettingsViewTest, ALongNameOfTheTriggerWrapsInsteadOfWideningTheColumn) {
    auto& model = makeModel();
    SettingsView view(model);
    view.show();
    ShortcutRecorderField* field = view.shortcutRecorder()->field();
    for (const QString& description :
         {QString("Set in the desktop's keyboard settings"),
          QString("Not in force: bind \"/home/ann/.local/opt/kaviplex-0.2.0/bin/Kaviplex --toggle\" to a key")}) {
        SCOPED_TRACE(description.toStdString());
        model.setTriggerDescription(description);
        QLabel* label = field->label();
        // Laid out again once the events of the change are handled: every
        // line of the text has its room.
        EXPECT_TRUE(QTest::qWaitFor([&] { return label->height() >= label->heightForWidth(label->width()); }));
        // The scroll area's content may not be wider than its viewport, so no horizontal scrolling
        // appears.
        EXPECT_LE(view.widget()->width(), view.viewport()->width());
        // The button's rectangle is mapped into viewport coordinates so it can be tested against
        // the visible area.
        const QRect record(field->button()->mapTo(view.viewport(), QPoint()), field->button()->size());
        EXPECT_TRUE(view.viewport()->rect().contains(record)) << "the Record button lies outside the column";
        auto* total = find<QLabel>(view, "totalCount");
        // The right edge of the total count, also in viewport coordinates, must stay within the
        // viewport width.
        EXPECT_LE(total->mapTo(view.viewport(), QPoint()).x() + total->width(), view.viewport()->width());
        EXPECT_EQ(label->text(), description);
    }
}

TEST_F(SettingsViewTest, FolderBoxShowsTheEmptyTextOrABoundedList) {
    auto& model = makeModel();
    SettingsView view(model);
    view.show();
    auto* empty = find<QLabel>(view, "emptyFolders");
    auto* list = find<QListWidget>(view, "folderList");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(empty->text(), "No directories added yet.");
    EXPECT_GE(empty->height(), 60);
    // Spanning the column means the content width minus the left and right margins of 20 each.
    EXPECT_EQ(empty->width(), view.widget()->width() - 40) << "across the column";

    // The list's height and where the button row below it stands.
    auto heightWith = [&](int folders) {
        // A fresh config with the given number of folders is saved, and a second model and view
        // are built from it; the count check confirms the new model read the saved list.
        AppConfig config;
        for (int i = 0; i < folders; ++i)
            config.watchedDirectories.push_back("/shots/folder" + std::to_string(i));
        config.save();
        SettingsViewModel other(db_, indexer_, std::make_unique<ScriptedDialogs>());
        SettingsView shown(other);
        shown.show();
        auto* folderList = find<QListWidget>(shown, "folderList");
        EXPECT_EQ(folderList->count(), folders);
        return std::make_pair(folderList->height(), find(shown, "addDirectory")->y());
    };
    // One folder gives 80 pixels, while 10 and 20 folders are both capped at 200, so the list
    // scrolls instead of pushing the rows below it down.
    EXPECT_EQ(heightWith(1).first, 80);
    const auto ten = heightWith(10), twenty = heightWith(20);
    EXPECT_EQ(ten.first, 200);
    EXPECT_EQ(twenty.first, 200);
    EXPECT_EQ(ten.second, twenty.second) << "the rest of the column stays where it is";
}

TEST_F(SettingsViewTest, ProblemsShowAboveTheCountsInAWarningColourAndWrapLongPaths) {
    // The missing folder lies under the temporary home and is never created. The deep path has
    // twelve nested folders plus a 120-character name, so it cannot fit on one line.
    const std::string gone = (home_.path() / "gone").string();
    std::string deep = "/home/someone";
    for (int i = 0; i < 12; ++i)
        deep += "/folder-" + std::to_string(i);
    deep += "/" + std::string(120, 'x');
    auto& model = makeModel();
    SettingsView view(model);
    view.show();
    auto* problems = find<QLabel>(view, "problems");
    EXPECT_FALSE(problems->isVisible()) << "nothing in the way";

    auto& troubled = makeModel({gone, deep});
    SettingsView shown(troubled);
    // Sizing the view to its declared width before showing gives the wrap check a fixed column
    // width.
    shown.resize(SettingsView::viewWidth, SettingsView::viewHeight);
    shown.show();
    problems = find<QLabel>(shown, "problems");
    ASSERT_TRUE(problems->isVisible());
    EXPECT_FALSE(find(shown, "moveDamagedAside")->isVisible()) << "the index is not damaged";
    // The shown text carries zero-width spaces (U+200B) as break points; stripping them must leave
    // one "is missing" line per problem.
    EXPECT_EQ(QString(problems->text()).remove(QChar(0x200B)),
              QString::fromStdString(gone + " is missing\n" + deep + " is missing"));
    // The accessible name carries the problem lines without the break characters.
    EXPECT_EQ(problems->accessibleName(), troubled.problems().join("\n"));
    EXPECT_LT(problems->y(), find(shown, "totalCount")->mapTo(shown.widget(), QPoint()).y());
    EXPECT_LE(shown.widget()->width(), SettingsView::viewWidth) << "no path widens the column";
    // At least three lines' height shows that the deep path broke across lines.
    EXPECT_GE(problems->height(), 3 * problems->fontMetrics().lineSpacing()) << "the long path wraps at its slashes";
    const QColor text = shown.palette().color(QPalette::WindowText);
    const QColor warning = problems->palette().color(QPalette::WindowText);
    EXPECT_NE(warning, text);
    // The warning colour must differ from normal text and have red over blue by more than 100.
    EXPECT_GT(warning.red(), warning.blue() + 100) << "orange";

    // A folder that comes back takes its line away at the next refresh.
    fs::create_directories(gone);
    // Only an explicit refresh re-checks the folders; recreating the directory alone changes
    // nothing.
    troubled.refresh();
    EXPECT_EQ(QString(problems->text()).remove(QChar(0x200B)), QString::fromStdString(deep + " is missing"));
}

TEST_F(SettingsViewTest, ADamagedIndexOffersToBeMovedAsideUnderItsLine) {
    // The indexer is released before the database it shares, then the file is overwritten with
    // 8192 bytes of 'x' so the reopened database cannot read it.
    indexer_.reset();
    db_.reset();
    writeFile(dbPath_, std::string(8192, 'x'));
    db_ = std::make_shared<Database>(dbPath_);
    indexer_ = std::make_shared<Indexer>(db_);
    auto& model = makeModel();
    SettingsView view(model);
    view.show();
    auto* moveAside = find<QPushButton>(view, "moveDamagedAside");
    auto* problems = find<QLabel>(view, "problems");
    ASSERT_TRUE(moveAside->isVisible());
    EXPECT_EQ(moveAside->text(), "Move Aside and Re-index...");
    EXPECT_TRUE(problems->text().startsWith("The index cannot be read: ")) << problems->text().toStdString();
    EXPECT_GT(moveAside->y(), problems->y());

    // It asks first, and so does "Re-index All".
    dialogs_->confirmAnswer = false;
    QTest::mouseClick(moveAside, Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>(view, "reindexAll"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_->confirmations.size() == 2; }, 5000));
    for (const std::vector<QString>& asked : dialogs_->confirmations)
        EXPECT_EQ(asked[2], "Move Aside and Re-index");
    // A declined confirmation starts no task.
    EXPECT_FALSE(model.isIndexing());

    dialogs_->confirmAnswer = true;
    // The spy is attached before the click so it sees the task both start and finish.
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    QTest::mouseClick(moveAside, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isIndexing(); }, 5000));
    EXPECT_FALSE(moveAside->isEnabled()) << "while the task runs";
    ASSERT_TRUE(waitForTasks(indexing));
    // After the move and re-index, the index is readable again, so the button and the whole
    // problems block disappear.
    EXPECT_FALSE(moveAside->isVisible());
    EXPECT_FALSE(find(view, "problemsBlock")->isVisible());
}

TEST_F(SettingsViewTest, RowsKeepThePathEndAndRemoveThroughTheViewModel) {
    const std::string longPath = "/home/someone/" + std::string(300, 'x') + "/Screenshots";
    auto& model = makeModel({"/shots/one", longPath, "/shots/three"});
    SettingsView view(model);
    view.show();
    auto* list = find<QListWidget>(view, "folderList");
    auto* row = list->itemWidget(list->item(1));
    auto* path = row->findChild<ElidedLabel*>("path");
    EXPECT_EQ(path->text().toStdString(), longPath);
    // ElidedLabel keeps the full path as its text but displays a leading ellipsis (U+2026), so the
    // final component stays visible.
    EXPECT_TRUE(path->displayedText().startsWith(QChar(0x2026))) << path->displayedText().toStdString();
    EXPECT_TRUE(path->displayedText().endsWith("/Screenshots"));

    dialogs_->confirmAnswer = false;
    QTest::mouseClick(row->findChild<QToolButton*>("removeDirectory"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_->confirmations.size() == 1; }, 5000));
    // The confirmation title quotes only the last path component.
    EXPECT_EQ(dialogs_->confirmations[0][0], "Remove \"Screenshots\"?");
    EXPECT_EQ(list->count(), 3) << "the row stays until the view model changes";

    dialogs_->confirmAnswer = true;
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    // The row widget is fetched again through the list before the second click.
    QTest::mouseClick(list->itemWidget(list->item(1))->findChild<QToolButton*>("removeDirectory"), Qt::LeftButton);
    ASSERT_TRUE(waitForTasks(indexing));
    EXPECT_EQ(model.directories(), (QStringList{"/shots/one", "/shots/three"}));
    ASSERT_EQ(list->count(), 2);
    // Each item keeps its full path under Qt::UserRole, so the surviving second row is the third
    // folder.
    EXPECT_EQ(list->item(1)->data(Qt::UserRole).toString(), "/shots/three");
}

TEST_F(SettingsViewTest, ProgressBlockFollowsTheRunningTask) {
    auto& model = makeModel();
    SettingsView view(model);
    view.show();
    auto* block = find(view, "progressBlock");
    auto* spinner = find(view, "spinner");
    auto* bar = find<QProgressBar>(view, "progressBar");
    auto* status = find<ElidedLabel>(view, "indexingStatus");
    auto* reindex = find<QPushButton>(view, "reindexAll");
    // Indices 8 and 6 are the separator after the counts and the unnamed count rows, in the column
    // order checked in the first test.
    auto* separatorAfterCounts = view.widget()->layout()->itemAt(8)->widget();
    auto* counts = view.widget()->layout()->itemAt(6)->widget();
    EXPECT_FALSE(block->isVisible());
    // The gap equals the layout spacing of 16 exactly, so the hidden block takes neither height
    // nor an extra spacing.
    EXPECT_EQ(separatorAfterCounts->y() - (counts->y() + counts->height()), 16) << "no gap for a hidden block";

    // BusyIndexer keeps the indexer's task running until release(), so the in-progress state can
    // be inspected.
    BusyIndexer busy(*indexer_);
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    QTest::mouseClick(reindex, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isIndexing(); }, 5000));
    EXPECT_TRUE(block->isVisible());
    EXPECT_TRUE(spinner->isVisible()) << "no file counted yet";
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(status->text(), "Cleaning up stale files...");
    EXPECT_GT(status->y(), spinner->y()) << "the status line is under the indicator";
    EXPECT_FALSE(reindex->isEnabled());
    EXPECT_TRUE(find(view, "addDirectory")->isEnabled());
    EXPECT_TRUE(find(view, "launchAtLogin")->isEnabled());

    // The progress handler is called directly: 5 of 20 files must show as a quarter-full bar and
    // replace the spinner.
    model.progressHandler()(5, 20, "a.png");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 5000));
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_DOUBLE_EQ(static_cast<double>(bar->value()) / bar->maximum(), 0.25);
    EXPECT_EQ(status->text(), "Indexing a.png (5/20)");
    EXPECT_GT(status->y(), bar->y());

    busy.release();
    // waitForTasks returns once the spied task has finished, after which the block hides and
    // re-indexing is possible again.
    ASSERT_TRUE(waitForTasks(indexing));
    EXPECT_FALSE(block->isVisible());
    EXPECT_TRUE(reindex->isEnabled());
}

TEST_F(SettingsViewTest, RefreshesWhenShownAndWhenAnyWindowBecomesActive) {
    auto& model = makeModel();
    // A vector of the indexer's length (any, without a model) counts.
    const auto length = static_cast<std::size_t>(std::max(indexer_->embeddingDimension(), 1)) * sizeof(double);
    // The record has text and a zero-filled embedding blob sized as the indexer's dimension (at
    // least one) times sizeof(double), so it counts toward all three totals.
    db_->insert(record("/s/1.png", "text", Blob(length, 0)));
    SettingsView view(model);
    auto* total = find<QLabel>(view, "totalCount");
    // Building the view does not load counts; showing it does.
    EXPECT_EQ(total->text(), "0");
    view.show();
    EXPECT_EQ(total->text(), "1");
    EXPECT_EQ(find<QLabel>(view, "withTextCount")->text(), "1");
    EXPECT_EQ(find<QLabel>(view, "withEmbeddingsCount")->text(), "1");

    // The second record has no text, so only the total should grow.
    db_->insert(record("/s/2.png"));
    QWidget panel;  // stands for the search panel
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    // Activating an unrelated window must trigger a refresh of the open view.
    EXPECT_TRUE(QTest::qWaitFor([&] { return total->text() == "2"; }, 5000));
    EXPECT_EQ(find<QLabel>(view, "withTextCount")->text(), "1");
}

TEST_F(SettingsViewTest, LaunchAtLoginSwitchWritesTheLoginItem) {
    auto& model = makeModel();
    SettingsView view(model);
    view.show();
    auto* toggle = find<QCheckBox>(view, "launchAtLogin");
    EXPECT_FALSE(toggle->isChecked());
    // Clicks are aimed near the left edge at mid-height of the check box rather than at its
    // centre.
    const QPoint box(8, toggle->height() / 2);
    QTest::mouseClick(toggle, Qt::LeftButton, {}, box);
    EXPECT_TRUE(model.launchAtLogin());
    EXPECT_TRUE(Autostart::isRegistered());
    QTest::mouseClick(toggle, Qt::LeftButton, {}, box);
    EXPECT_FALSE(model.launchAtLogin());
    // Switching off must delete the login entry file, not merely mark it disabled.
    EXPECT_FALSE(fs::exists(Autostart::entryPath().toStdString()));
}

}  // namespace
}  // namespace kaviplex::test
