#pragma once
// The settings window's content: one scrolling column that shows and edits
// the settings view model: the watched folders with their add and remove
// controls and the re-index command, the index counts under the problems
// that stand in the user's way (in a warning colour, with the command that
// moves a damaged index aside under them), the progress of a
// running task, launching at login, the global shortcut with its recorder, a
// table of the search panel's keys, and the version. It keeps no state of its
// own and forwards every action to the view model, which it refreshes when it
// is shown and whenever a window of the program becomes active, and which
// follows the store while the view is shown.
#include <QScrollArea>
#include <QWidget>

class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace kaviplex {

class ElidedLabel;
class SettingsViewModel;
class ShortcutRecorderView;
class Spinner;

class SettingsView : public QScrollArea {
    Q_OBJECT

public:
    // The column's size where the screen has room for it; the window may
    // make it shorter, and the column then scrolls.
    static constexpr int viewWidth = 450;
    static constexpr int viewHeight = 600;

    explicit SettingsView(SettingsViewModel& model, QWidget* parent = nullptr);

    // The recorder at the trailing end of the "Open Kaviplex" row: bound to
    // the view model's shortcut, it saves each new recording.
    ShortcutRecorderView* shortcutRecorder() const { return recorder_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeFolderBox();
    QWidget* makeProblems();
    QWidget* makeCountRows();
    QWidget* makeProgressBlock();
    QWidget* makeShortcutTable();

    void showDirectories();
    void showProblems();
    void showCounts();
    void showIndexing();
    void showLaunchAtLogin();
    void showHotkey();

    SettingsViewModel& model_;
    QLabel* emptyFolders_ = nullptr;
    QListWidget* folderList_ = nullptr;
    QPushButton* reindexButton_ = nullptr;
    QWidget* problemsBlock_ = nullptr;
    QLabel* problems_ = nullptr;
    QPushButton* moveDamagedAside_ = nullptr;
    QLabel* totalCount_ = nullptr;
    QLabel* withTextCount_ = nullptr;
    QLabel* withEmbeddingsCount_ = nullptr;
    QWidget* progressBlock_ = nullptr;
    Spinner* spinner_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ElidedLabel* status_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    ShortcutRecorderView* recorder_ = nullptr;
    QLabel* hotkeyKey_ = nullptr;
};

}  // namespace kaviplex
