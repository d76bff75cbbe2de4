#pragma once
// The tray program's spine. KaviplexApp starts the application and its
// delegate; AppDelegate owns the process's store, search and indexer, the tray
// icon and its menu, opens and closes the search panel, cleans the index up
// and scans the watched folders once at launch, and (re)starts the folder
// watching.
#include "Config.h"
#include "Database.h"
#include "GlobalShortcut.h"
#include "Indexer.h"
#include "PanelAccess.h"
#include "Search.h"
#include "SettingsViewModel.h"
#include "SettingsWindow.h"
#include "TrayIcon.h"
#include "TrayIconWatcher.h"
#include "platform/SystemTray.h"

#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMenu;
class QScreen;

namespace kaviplex {

class SearchPanel;

class KaviplexApp {
public:
    // Runs the application; 1 when there is no display or no store, 2 for an
    // unknown option. The one option, --toggle, asks a running program to
    // open or close its search panel; with none running, this launch becomes
    // the program and opens its panel. --help and --version print their text
    // on standard output and return 0 before anything else, a display
    // included, is looked at.
    static int main(int& argc, char** argv);

    // Why the program cannot reach a display, or none when it can (or when
    // another Qt platform than X11 was asked for, which Qt judges itself).
    static std::optional<std::string> displayProblem();

    // The icon of every window of the program: the installed one of the icon
    // theme, named after the application id, else the same picture built in.
    static QIcon applicationIcon();
};

class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct ToggleSteps {
        bool dismissHeld = false;
        bool openNew = false;
        bool operator==(const ToggleSteps&) const = default;
    };

    // Opens the store at its default place; throws what the store throws.
    AppDelegate();
    ~AppDelegate() override;

    static AppDelegate* shared();

    void applicationDidFinishLaunching();
    // `screen`: where a new panel opens (the screen of a tray click); none:
    // the screen the user works on.
    void toggleSearchPanel(QScreen* screen = nullptr);
    // Opens the panel, or brings an open one to the front: what a second
    // launch of the program asks for.
    void showSearchPanel();
    // What "Kaviplex --toggle" asks for: toggles the panel, and tells the
    // global shortcut that the desktop runs the command. The token, when
    // given, lets the panel take the keyboard on Wayland.
    void toggleFromCommand(const QString& activationToken);

    // A visible held panel is closed; a held hidden one is replaced.
    static ToggleSteps toggleSteps(bool panelHeld, bool panelVisible);

    SearchPanel* searchPanel() const;
    // The icon in the tray; made at launch.
    TrayIcon* trayIcon() const { return trayIcon_.get(); }
    QMenu* contextMenu() const { return contextMenu_.get(); }
    const HotkeyConfig& currentHotkey() const { return currentHotkey_; }
    // The one settings view model, which every settings window shows; made
    // at launch and kept for good, none before.
    SettingsViewModel* settingsViewModel() const { return settingsViewModel_.get(); }

    // Makes the global shortcut for this session at launch; tests hand in
    // their own.
    std::function<std::unique_ptr<GlobalShortcut>()> makeGlobalShortcut = [] {
        return GlobalShortcut::forSession(DesktopSession::current());
    };
    // The launch's Accessibility check, run when the session offers no way
    // to take the shortcut: shows the alert that says which command to bind.
    // Tests answer it.
    std::function<void()> accessibilityCheck = [this] { showShortcutAlert(); };
    // Set before the launch when the desktop started the program with
    // --toggle: it runs the command, so no alert asks the user to bind it.
    bool startedByCommand = false;
    GlobalShortcut* globalShortcut() const { return globalShortcut_.get(); }
    // The alert of a session without a global shortcut, while it is open.
    QMessageBox* shortcutAlert() const { return shortcutAlert_; }
    // How long the launch waits for a tray host before it says there is
    // none; tests shorten it.
    std::chrono::milliseconds trayHostWait = TrayIconWatcher::defaultWait;
    // The notice that no tray shows the icon, while it is open.
    QMessageBox* noTrayHostNotice() const { return noTrayHostNotice_; }
    // The launch's warning that the store is damaged or of a newer
    // version, while it is open.
    QMessageBox* storeAlert() const { return storeAlert_; }
    // The launch's notice that config.json could not be read, while it is open.
    QMessageBox* configAlert() const { return configAlert_; }
    // Whether a tray shows icons now, for the texts that name the tray icon;
    // tests answer for the desktop.
    std::function<bool()> trayHostAvailable = SystemTray::isAvailable;
    // What opens the panel in this session now, for the texts that say so.
    PanelAccess panelAccess() const;

public slots:
    void showSettings();
    void quit();

private:
    void buildContextMenu();
    void createStatusItem();
    // Without a tray host the program can be reached only through its
    // shortcut and the settings window: says so and opens the window.
    void reportNoTrayHost();
    void reportStoreState();
    // A config.json that could not be read is told once at launch, unless
    // the settings window, which lists it among its problems, is open.
    void reportConfigState();
    // Once the store opened a new file at its path (a new store in the
    // damaged one's place, or a file put there while it ran): the search's
    // own connection opens the new file.
    void reopenSearchStore();
    void startCleanup();
    void startWatching();

    // The global shortcut's side of the launch.
    void checkAccessibility();
    void registerGlobalHotkey(const HotkeyConfig& hotkey);
    void observeWake();
    void handleWake();
    void showShortcutAlert();
    // Shows the trigger in force in the settings window.
    void showShortcutState();

    // The settings window's side of the launch: its view model, with its
    // callbacks for a changed folder list and a changed shortcut.
    void createSettingsViewModel();
    // The launch's scan of the watched folders, for what arrived while the
    // program was not running.
    void startCatchingUp();

    std::unique_ptr<TrayIcon> trayIcon_;
    QPointer<QMessageBox> noTrayHostNotice_;
    std::unique_ptr<QMenu> contextMenu_;
    QPointer<SearchPanel> searchPanel_;
    std::shared_ptr<Database> db_;
    // On a connection of its own to the same file, so that a long search
    // never holds up the indexer's writes, nor a write the search.
    std::shared_ptr<Database> searchStore_;
    Search search_;
    std::shared_ptr<Indexer> indexer_;
    HotkeyConfig currentHotkey_;
    // The way this session takes currentHotkey_; made at launch.
    std::unique_ptr<GlobalShortcut> globalShortcut_;
    QPointer<QMessageBox> shortcutAlert_;
    QPointer<QMessageBox> storeAlert_;
    QPointer<QMessageBox> configAlert_;
    // Declared after the store and the indexer it uses, and before the
    // window whose view refers to it, so each goes before what it needs.
    std::unique_ptr<SettingsViewModel> settingsViewModel_;
    std::unique_ptr<SettingsWindow> settingsWindow_;
};

}  // namespace kaviplex
