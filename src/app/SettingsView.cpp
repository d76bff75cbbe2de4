/*
 * Builds the settings window's scrolling column of widgets and keeps it in step with a
 * SettingsViewModel. The constructor lays out the sections through the make* helpers, which create
 * and store the widgets that the show* methods later fill. Those helpers must run before the
 * connects that use the pointers they set. Clicks go to the model's slots, and the model's change
 * signals come back to the show* methods. Each show* method rereads everything it displays from
 * the model, so one method can serve several signals. Showing and hiding the view start and stop
 * the model's following of the store, and activating any program window refreshes the model.
 */
#include "SettingsView.h"

#include "ElidedLabel.h"
#include "Keys.h"
#include "SettingsViewModel.h"
#include "ShortcutRecorderView.h"
#include "Spinner.h"
#include "Symbols.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace kaviplex {
namespace {

constexpr int padding = 20;
constexpr int columnSpacing = 16;
constexpr int countSpacing = 6;
constexpr int progressSpacing = 6;
constexpr int problemsSpacing = 8;
constexpr int tableSpacing = 4;
// The key column has a fixed width so every description in the shortcut table starts at the same
// place.
constexpr int keyColumnWidth = 120;
constexpr int emptyBoxMinHeight = 60;
// These two values bound the folder list's fixed height, set in showDirectories: between them the
// list grows with its rows, and above the upper bound it scrolls.
constexpr int listMinHeight = 80;
constexpr int listMaxHeight = 200;
constexpr int boxCornerRadius = 6;
// The bar runs from 0 to this value, so a model progress of 0.3 becomes a bar value of 300.
constexpr int progressSteps = 1000;
constexpr auto versionText = "Kaviplex v" KAVIPLEX_VERSION;  // the build passes project()'s version
constexpr int iconSize = 16;
const QColor removeColor(0xff, 0x3b, 0x30);
// Orange that reads as a warning on a light and on a dark window.
const QColor warningOnLight(0xb3, 0x4d, 0x00);
const QColor warningOnDark(0xff, 0x9f, 0x0a);

// The search panel's keys, after the row of the global shortcut, by their
// stored numbers, so they read as the shortcut does ("Ctrl+J / Down").
struct PanelKey {
    std::uint16_t key;
    std::uint64_t modifiers;  // 0: the key alone
    int alternative;  // a lone key that does the same; -1: none
    const char* description;
};
// Each entry becomes one line of the shortcut table, in this order, under the line of the global
// shortcut.
constexpr PanelKey panelKeys[] = {
    {Keys::letterJ, HotkeyConfig::command, Keys::down, "Next result"},
    {Keys::letterK, HotkeyConfig::command, Keys::up, "Previous result"},
    {Keys::letterL, HotkeyConfig::command, -1, "Preview"},
    {Keys::letterO, HotkeyConfig::command, -1, "Open file"},
    {Keys::enter, 0, -1, "Open selected"},
    {Keys::escape, 0, -1, "Close panel"},
};

// Renders the stored key and modifiers through Keys::shortcutText, then appends a slash and the
// plain name of the alternative key when the row has one.
QString panelKeyText(const PanelKey& row) {
    HotkeyConfig keys;
    keys.keyCode = row.key;
    keys.modifiers = row.modifiers;  // assigned, so a lone key stays alone
    std::string text = Keys::shortcutText(keys);
    if (row.alternative >= 0)
        text += " / " + Keys::linuxName(static_cast<std::uint16_t>(row.alternative));
    return QString::fromStdString(text);
}

QFont headlineFont() {
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

// The size is scaled from the application font, so 10 pt becomes 8.5 pt.
QFont captionFont() {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

// The secondary foreground style: the text colour, faded.
void makeSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    // Only WindowText changes, so the text fades while the background stays as it was; the base
    // colour comes from the widget's palette at the time of the call.
    palette.setColor(QPalette::WindowText, Symbols::secondary(palette.color(QPalette::WindowText)));
    widget->setPalette(palette);
}

QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(headlineFont());
    return label;
}

QFrame* separator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

// The view has a fixed size from viewWidth and viewHeight. widgetResizable makes the column follow
// the viewport's width, and with horizontal scrolling off, anything wider is squeezed or cut. The
// vertical bar is always shown, so the width left for the column does not change once the content
// overflows.
SettingsView::SettingsView(SettingsViewModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
    setFixedSize(viewWidth, viewHeight);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(columnSpacing);

    layout->addWidget(heading("Watched Directories"));
    layout->addWidget(makeFolderBox());

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton("Add Directory...");
    add->setObjectName("addDirectory");
    reindexButton_ = new QPushButton("Re-index All");
    reindexButton_->setObjectName("reindexAll");
    buttons->addWidget(add);
    buttons->addStretch();
    buttons->addWidget(reindexButton_);
    layout->addLayout(buttons);
    layout->addWidget(separator());

    layout->addWidget(heading("Index Status"));
    // makeProblems creates moveDamagedAside_, so it must run before the connect below that uses
    // that button.
    layout->addWidget(makeProblems());
    layout->addWidget(makeCountRows());
    layout->addWidget(makeProgressBlock());
    layout->addWidget(separator());

    launchAtLogin_ = new QCheckBox("Launch at login");
    launchAtLogin_->setObjectName("launchAtLogin");
    layout->addWidget(launchAtLogin_);

    layout->addWidget(heading("Global Shortcut"));
    auto* shortcutRow = new QHBoxLayout;
    shortcutRow->addWidget(new QLabel("Open Kaviplex"));
    shortcutRow->addStretch();
    // The recorder reads and writes the model's hotkey through the first two callbacks and calls
    // saveHotkey through the third.
    recorder_ = new ShortcutRecorderView(
        {[this] { return model_.hotkey(); }, [this](const HotkeyConfig& hotkey) { model_.setHotkey(hotkey); }},
        [this] { model_.saveHotkey(); });
    recorder_->setObjectName("shortcutRecorder");
    shortcutRow->addWidget(recorder_);
    layout->addLayout(shortcutRow);

    layout->addWidget(heading("Keyboard shortcuts"));
    layout->addWidget(makeShortcutTable());
    // When the column is shorter than the view, the stretch pushes the separator and the version
    // line to the bottom.
    layout->addStretch();
    layout->addWidget(separator());

    auto* versionRow = new QHBoxLayout;
    auto* version = new QLabel(versionText);
    version->setObjectName("version");
    version->setFont(captionFont());
    makeSecondary(version);
    versionRow->addWidget(version);
    versionRow->addStretch();
    layout->addLayout(versionRow);
    setWidget(column);

    // The dialogs an action opens would otherwise run inside the click of a
    // button that the action's outcome may rebuild.
    connect(add, &QPushButton::clicked, &model_, &SettingsViewModel::pickDirectory, Qt::QueuedConnection);
    connect(reindexButton_, &QPushButton::clicked, &model_, &SettingsViewModel::reindexAll, Qt::QueuedConnection);
    connect(moveDamagedAside_, &QPushButton::clicked, &model_, &SettingsViewModel::confirmMovingDamagedStoreAside,
            Qt::QueuedConnection);
    // This connection is direct: the checkbox has already changed state, and the model registers
    // or unregisters the autostart entry at once.
    connect(launchAtLogin_, &QCheckBox::clicked, &model_, &SettingsViewModel::setLaunchAtLogin);

    // Several model signals lead to the same show* method, because each method redraws its whole
    // section from the model.
    connect(&model_, &SettingsViewModel::directoriesChanged, this, &SettingsView::showDirectories);
    connect(&model_, &SettingsViewModel::problemsChanged, this, &SettingsView::showProblems);
    connect(&model_, &SettingsViewModel::storeDamagedChanged, this, &SettingsView::showProblems);
    for (auto changed : {&SettingsViewModel::totalCountChanged, &SettingsViewModel::withTextCountChanged,
                         &SettingsViewModel::withEmbeddingsCountChanged})
        connect(&model_, changed, this, &SettingsView::showCounts);
    for (auto changed : {&SettingsViewModel::isIndexingChanged, &SettingsViewModel::indexingTotalChanged,
                         &SettingsViewModel::indexingProgressChanged, &SettingsViewModel::indexingStatusChanged})
        connect(&model_, changed, this, &SettingsView::showIndexing);
    connect(&model_, &SettingsViewModel::launchAtLoginChanged, this, &SettingsView::showLaunchAtLogin);
    connect(&model_, &SettingsViewModel::hotkeyChanged, this, &SettingsView::showHotkey);
    connect(&model_, &SettingsViewModel::triggerDescriptionChanged, this, &SettingsView::showHotkey);

    // Any window of the program becoming active, the search panel included.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        // The signal also fires with null when the program loses focus, and that case is skipped.
        if (window)
            model_.refresh();
    });

    // Every widget is filled once here. The model's setters emit only on a change, and its values
    // were set before this view connected.
    showDirectories();
    showProblems();
    showCounts();
    showIndexing();
    showLaunchAtLogin();
    showHotkey();
}

// The box holds both the empty notice and the list; showDirectories shows exactly one of them.
QWidget* SettingsView::makeFolderBox() {
    auto* box = new QFrame;
    box->setObjectName("folderBox");
    // The #folderBox selector limits the rounded base background to the box. A bare QFrame rule
    // would also reach the list, which is a QFrame too.
    box->setStyleSheet(
        QString("QFrame#folderBox { background-color: palette(base); border-radius: %1px; }").arg(boxCornerRadius));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    emptyFolders_ = new QLabel("No directories added yet.");
    emptyFolders_->setObjectName("emptyFolders");
    emptyFolders_->setAlignment(Qt::AlignCenter);
    emptyFolders_->setMinimumHeight(emptyBoxMinHeight);
    emptyFolders_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    makeSecondary(emptyFolders_);
    layout->addWidget(emptyFolders_);

    folderList_ = new QListWidget;
    folderList_->setObjectName("folderList");
    folderList_->setFrameShape(QFrame::NoFrame);
    // With the viewport not filling itself, the box's background shows behind the rows.
    folderList_->viewport()->setAutoFillBackground(false);
    // The rows are display only; a folder is removed through the button in its own row.
    folderList_->setSelectionMode(QAbstractItemView::NoSelection);
    folderList_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(folderList_);
    return box;
}

// The problems, and under them the way out of a damaged index.
QWidget* SettingsView::makeProblems() {
    problemsBlock_ = new QWidget;
    problemsBlock_->setObjectName("problemsBlock");
    auto* layout = new QVBoxLayout(problemsBlock_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(problemsSpacing);
    problems_ = new QLabel;
    problems_->setObjectName("problems");
    problems_->setTextFormat(Qt::PlainText);
    problems_->setWordWrap(true);
    // Its width is the column's: a path with no place to wrap is cut, not
    // allowed to widen the window.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    problems_->setSizePolicy(policy);
    problems_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = problems_->palette();
    // A window colour below half lightness counts as a dark theme. The choice is made once, when
    // the widget is built.
    palette.setColor(QPalette::WindowText,
                     palette.color(QPalette::Window).lightnessF() < 0.5 ? warningOnDark : warningOnLight);
    problems_->setPalette(palette);
    // The label comes from the model's constant, with an ellipsis added because the click first
    // opens a confirmation.
    moveDamagedAside_ = new QPushButton(QString(SettingsViewModel::moveAsideButton) + "...");
    moveDamagedAside_->setObjectName("moveDamagedAside");
    layout->addWidget(problems_);
    // AlignLeading keeps the button at its own width at the start of the line instead of
    // stretching it.
    layout->addWidget(moveDamagedAside_, 0, Qt::AlignLeading);
    return problemsBlock_;
}

QWidget* SettingsView::makeCountRows() {
    auto* rows = new QWidget;
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(countSpacing);
    // Adds a line with the caption on the left and the value pushed right by the stretch. It
    // returns the value label, which showCounts fills.
    auto row = [&](const char* label, const char* name) {
        auto* line = new QHBoxLayout;
        auto* value = new QLabel;
        value->setObjectName(name);
        line->addWidget(new QLabel(label));
        line->addStretch();
        line->addWidget(value);
        layout->addLayout(line);
        return value;
    };
    totalCount_ = row("Total indexed", "totalCount");
    withTextCount_ = row("With OCR text", "withTextCount");
    withEmbeddingsCount_ = row("With embeddings", "withEmbeddingsCount");
    return rows;
}

QWidget* SettingsView::makeProgressBlock() {
    progressBlock_ = new QWidget;
    progressBlock_->setObjectName("progressBlock");
    auto* layout = new QVBoxLayout(progressBlock_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(progressSpacing);
    spinner_ = new Spinner;
    spinner_->setObjectName("spinner");
    progressBar_ = new QProgressBar;
    progressBar_->setObjectName("progressBar");
    progressBar_->setRange(0, progressSteps);
    progressBar_->setTextVisible(false);
    status_ = new ElidedLabel(Qt::ElideMiddle);
    status_->setObjectName("indexingStatus");
    status_->setFont(captionFont());
    makeSecondary(status_);
    layout->addWidget(spinner_);
    layout->addWidget(progressBar_);
    layout->addWidget(status_);
    return progressBlock_;
}

QWidget* SettingsView::makeShortcutTable() {
    auto* table = new QWidget;
    table->setObjectName("shortcutTable");
    table->setFont(captionFont());
    makeSecondary(table);
    auto* layout = new QVBoxLayout(table);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(tableSpacing);
    // Returns the key label, so the first row's label can be kept and rewritten by showHotkey.
    auto row = [&](const QString& keys, const QString& description) {
        auto* line = new QHBoxLayout;
        auto* key = new QLabel(keys);
        key->setTextFormat(Qt::PlainText);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The system fixed font has its own size; giving it the table's point size makes the keys
        // match the caption-sized descriptions.
        mono.setPointSizeF(table->font().pointSizeF());
        key->setFont(mono);
        key->setFixedWidth(keyColumnWidth);
        auto* text = new QLabel(description);
        text->setTextFormat(Qt::PlainText);
        line->addWidget(key);
        line->addWidget(text);
        line->addStretch();
        layout->addLayout(line);
        return key;
    };
    // This label starts empty and is filled by showHotkey.
    hotkeyKey_ = row(QString(), "Open Kaviplex");
    hotkeyKey_->setWordWrap(true);  // the desktop's own name of the trigger may be long
    for (const PanelKey& keys : panelKeys)
        row(panelKeyText(keys), keys.description);
    return table;
}

// A spontaneous show, one that comes from the window system such as restoring a minimised window,
// skips the refresh. Following the store restarts on every show, to pair with hideEvent stopping
// it on every hide.
void SettingsView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (!event->spontaneous())
        model_.refresh();
    model_.startFollowingStore();
}

// Also when the window is minimised, which hides the view with it.
void SettingsView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    model_.stopFollowingStore();
}

// Rebuilds the whole list from the model each time; clear() drops the rows of the previous build.
void SettingsView::showDirectories() {
    const QStringList directories = model_.directories();
    emptyFolders_->setVisible(directories.isEmpty());
    folderList_->setVisible(!directories.isEmpty());
    folderList_->clear();
    // The height adds up the frame and each row's hint, then is clamped. With rows of 28 px and no
    // frame, one row gives 80 and four rows give 112. Eight rows give 200, and the rows beyond
    // that scroll.
    int height = 2 * folderList_->frameWidth();
    for (const QString& path : directories) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(6, 2, 6, 2);
        auto* icon = new QLabel;
        // The icon is tinted from the view's palette as it stands at rebuild time.
        icon->setPixmap(
            Symbols::icon(Symbols::Symbol::Folder, Symbols::secondary(palette().color(QPalette::WindowText)))
                .pixmap(iconSize, iconSize));
        auto* label = new ElidedLabel(Qt::ElideLeft);
        label->setObjectName("path");
        label->setText(path);
        auto* remove = new QToolButton;
        remove->setObjectName("removeDirectory");
        remove->setAutoRaise(true);
        // Red whatever the icon theme, so always the drawn glyph.
        remove->setIcon(QIcon(Symbols::drawn(Symbols::Symbol::MinusCircle, 2 * iconSize, removeColor)));
        remove->setToolTip("Remove");
        layout->addWidget(icon);
        layout->addWidget(label, 1);
        layout->addWidget(remove);
        // path is captured by value, so the click removes this row's folder. The connection is
        // queued because removal ends by rebuilding this list, which deletes the very button whose
        // click is running.
        connect(
            remove, &QToolButton::clicked, &model_, [this, path] { model_.removeDirectory(path); },
            Qt::QueuedConnection);

        auto* item = new QListWidgetItem(folderList_);
        item->setData(Qt::UserRole, path);
        // The item takes its size hint from the row widget, so the list lays out each row at the
        // widget's height.
        item->setSizeHint(row->sizeHint());
        folderList_->setItemWidget(item, row);
        height += row->sizeHint().height();
    }
    folderList_->setFixedHeight(std::clamp(height, listMinHeight, listMaxHeight));
}

void SettingsView::showProblems() {
    const QStringList problems = model_.problems();
    // A line wraps at spaces only; a zero-width space after each "/" lets a
    // long path wrap too instead of widening the column.
    problems_->setText(QStringList(problems).replaceInStrings("/", QStringLiteral("/\u200B")).join("\n"));
    // The accessible name holds the lines without the zero-width spaces.
    problems_->setAccessibleName(problems.join("\n"));
    problems_->setVisible(!problems.isEmpty());
    moveDamagedAside_->setVisible(model_.storeDamaged());
    // The block is visible when there is any line or the store is damaged; the button is visible
    // only in the second case.
    problemsBlock_->setVisible(!problems.isEmpty() || model_.storeDamaged());
}

void SettingsView::showCounts() {
    totalCount_->setText(QString::number(model_.totalCount()));
    withTextCount_->setText(QString::number(model_.withTextCount()));
    withEmbeddingsCount_->setText(QString::number(model_.withEmbeddingsCount()));
}

void SettingsView::showIndexing() {
    const bool indexing = model_.isIndexing();
    // Both buttons are disabled while a task is shown as running, even though the model would
    // queue further tasks anyway.
    reindexButton_->setEnabled(!indexing);
    moveDamagedAside_->setEnabled(!indexing);
    progressBlock_->setVisible(indexing);
    // A total of 0, which every task starts with, shows the spinner. Once a progress report gives
    // a total, the bar takes over: 3 of 10 sets the bar to 300 of 1000.
    const bool determinate = model_.indexingTotal() >= 1;
    spinner_->setVisible(!determinate);
    progressBar_->setVisible(determinate);
    progressBar_->setValue(static_cast<int>(std::lround(model_.indexingProgress() * progressSteps)));
    status_->setText(model_.indexingStatus());
}

void SettingsView::showLaunchAtLogin() {
    launchAtLogin_->setChecked(model_.launchAtLogin());
}

void SettingsView::showHotkey() {
    // The desktop's description of the trigger wins over the stored shortcut. When the description
    // is empty, the text is built from the stored key and modifiers.
    const QString description = model_.triggerDescription();
    hotkeyKey_->setText(description.isEmpty() ? QString::fromStdString(Keys::shortcutText(model_.hotkey()))
                                              : description);
    // The recorder receives the same description, including when it is empty.
    recorder_->updateFromBinding(description);
}

}  // namespace kaviplex
