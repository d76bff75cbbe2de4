#include "App.h"

#include "IndexerCall.h"
#include "Keys.h"
#include "Log.h"
#include "SearchPanel.h"
#include "platform/ApplicationId.h"
#include "platform/DesktopCommandShortcut.h"
#include "platform/DesktopSession.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <thread>

namespace kaviplex {
namespace {

constexpr auto logCategory = "App";
constexpr auto noTrayHostRecord = "No tray host shows icons; the tray icon stays hidden until one appears";
constexpr auto readOnlyStoreText =
    "Kaviplex's database was written by a newer version of Kaviplex. Search works, but nothing new is indexed until "
    "that version runs again.";
constexpr auto unreadableConfigText = "Kaviplex could not read its settings and started with the default ones.";
constexpr auto damagedStoreText =
    "Kaviplex's database is damaged: search cannot read it and nothing new is indexed. \"Move Aside and "
    "Re-index\" keeps the damaged files beside a new database and indexes every watched folder again.";

QPointer<AppDelegate>& sharedDelegate() {
    static QPointer<AppDelegate> delegate;
    return delegate;
}

// The program's icon at the sizes it is installed at in the icon theme.
constexpr const char* builtInIcons[] = {":/kaviplex-48.png", ":/kaviplex-256.png"};

constexpr auto unknownOptionText = "Kaviplex: unknown option %1; Kaviplex --help lists the options";
constexpr auto helpOption = "--help";
constexpr auto versionOption = "--version";
constexpr auto helpText =
    "Usage: Kaviplex [--toggle]\n"
    "\n"
    "Kaviplex makes the screenshots in the folders it watches searchable by the\n"
    "text they show. Started without an option, it runs on in the background;\n"
    "starting it again shows its search panel.\n"
    "\n"
    "  --toggle   open the running Kaviplex's search panel, or close it, and end at\n"
    "             once; with no Kaviplex running, start one with its panel open\n"
    "  --help     show this text and end\n"
    "  --version  show the version and end\n";
constexpr auto versionText = "Kaviplex " KAVIPLEX_VERSION;  // the build passes project()'s version

// --help or --version, which answer on standard output without a display;
// none for any other command line.
std::optional<std::string> informationAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == helpOption)
            return helpText;
        if (argument == versionOption)
            return std::string(versionText) + '\n';
    }
    return std::nullopt;
}

constexpr auto notAnsweringText = "Kaviplex already runs. It did not answer: %1";
constexpr auto notAnsweringAdvice =
    "Wait a moment and start Kaviplex again. If it still does not answer, end the running Kaviplex (in a system "
    "monitor, or with \"pkill -x Kaviplex\") and start it anew.";

// How long the tear-down after "Quit Kaviplex" may take before the process
// ends without it.
constexpr auto quitGrace = std::chrono::seconds(3);

// Ends the process once `grace` has passed, whatever the tear-down waits for
// by then (a recognition that takes long, a call that does not return).
// Every store write is durable when its call returns, so nothing written is
// lost; what was under way is done again by the next launch's scan.
void endWithin(std::chrono::seconds grace) {
    std::thread([grace] {
        std::this_thread::sleep_for(grace);
        // Written on a thread of its own: an output that nobody reads (a full
        // pipe) must not hold up the end too.
        std::thread([grace] {
            Log::error(logCategory, "Quitting took longer than " + std::to_string(grace.count()) +
                                        " s: ending without waiting for the indexer");
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        _exit(0);
    }).detach();
}

// The token a Wayland compositor needs before it gives a window the keyboard:
// Qt hands the one in XDG_ACTIVATION_TOKEN to the next window it activates.
void handOnActivationToken(const QString& token) {
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

// The task holds the indexer by plain pointer: were it the indexer's last
// owner, the indexer would be destroyed on its own thread, whose end its
// destructor waits for. The destructor stops the task's thread, so the
// pointer never outlives the indexer.
asio::awaitable<void> restartWatching(Indexer* indexer, std::vector<std::string> directories) {
    co_await indexer->stopWatching();
    co_await indexer->watch(std::move(directories));
}

}  // namespace

// KaviplexApp

std::optional<std::string> KaviplexApp::displayProblem() {
    return DesktopSession::displayProblem();
}

QIcon KaviplexApp::applicationIcon() {
    QIcon builtIn;
    for (const char* resource : builtInIcons)
        builtIn.addFile(resource);
    return QIcon::fromTheme(applicationId, builtIn);
}

int KaviplexApp::main(int& argc, char** argv) {
    if (const std::optional<std::string> information = informationAsked(argc, argv)) {
        std::cout << *information << std::flush;
        return 0;
    }
    DesktopSession::choosePlatform();
    if (const std::optional<std::string> problem = displayProblem()) {
        std::cerr << "Kaviplex: " << *problem << '\n';
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kaviplex");
    QApplication::setDesktopFileName(applicationId);
    QApplication::setWindowIcon(applicationIcon());
    // A tray program: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Qt has taken its own options out of the arguments by now.
    bool toggle = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != DesktopCommandShortcut::toggleOption) {
            std::cerr << QString(unknownOptionText).arg(QString::fromLocal8Bit(argv[i])).toStdString() << '\n';
            return 2;
        }
        toggle = true;
    }

    // Before the store opens and the shortcut is grabbed, so that a second
    // launch leaves the running program's files and keys alone.
    SingleInstance instance;
    switch (instance.claim(toggle ? SingleInstance::Request::toggleSearchPanel
                                  : SingleInstance::Request::showSearchPanel)) {
    case SingleInstance::Claim::first:
        break;
    case SingleInstance::Claim::handedOver:
        if (!toggle)  // a key the desktop runs the command on says nothing
            std::cout << "Kaviplex already runs; it shows its search panel." << std::endl;
        return 0;
    case SingleInstance::Claim::alreadyRuns:
        if (instance.problem().isEmpty()) {
            std::cout << "Kaviplex already runs." << std::endl;
            return 0;
        }
        // Launched from a menu, nobody reads standard output: a program that
        // runs but does not answer would leave the user looking at nothing.
        const QString text = QString(notAnsweringText).arg(instance.problem());
        std::cout << text.toStdString() << std::endl;
        QMessageBox box(QMessageBox::Warning, "Kaviplex", text);
        box.setInformativeText(notAnsweringAdvice);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);  // above the panel of the program that hangs, if shown
        box.exec();
        return 0;
    }

    std::unique_ptr<AppDelegate> delegate;
    try {
        delegate = std::make_unique<AppDelegate>();
    } catch (const std::exception& error) {
        QMessageBox::critical(
            nullptr, "Kaviplex",
            QString("Kaviplex cannot open its database.\n\n%1").arg(QString::fromLocal8Bit(error.what())));
        return 1;
    }
    QTimer::singleShot(0, delegate.get(), &AppDelegate::applicationDidFinishLaunching);
    // Queued like the launch above, so a request that comes early waits for it.
    QObject::connect(&instance, &SingleInstance::showSearchPanelRequested, delegate.get(),
                     &AppDelegate::showSearchPanel, Qt::QueuedConnection);
    QObject::connect(&instance, &SingleInstance::toggleSearchPanelRequested, delegate.get(),
                     &AppDelegate::toggleFromCommand, Qt::QueuedConnection);
    instance.isPanelVisible = [delegate = delegate.get()] {
        return delegate->searchPanel() && delegate->searchPanel()->isVisible();
    };
    if (toggle) {  // run by the desktop, for a key bound to the command
        delegate->startedByCommand = true;
        const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
        QTimer::singleShot(0, delegate.get(),
                           [delegate = delegate.get(), token] { delegate->toggleFromCommand(token); });
    }
    // A logout or Ctrl+C in a terminal ends the program as "Quit Kaviplex"
    // does, once there is a program to quit: until now either ends it at once.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, [](int signal) {
        Log::notice(logCategory, std::string("Quitting on SIG") + sigabbrev_np(signal));
        QApplication::quit();
    });
    app.exec();
    endWithin(quitGrace);
    return 0;
}

// AppDelegate

AppDelegate::AppDelegate()
    : db_(std::make_shared<Database>(std::nullopt)),
      searchStore_(std::make_shared<Database>(db_->path())),
      search_(searchStore_),
      indexer_(std::make_shared<Indexer>(db_)),
      currentHotkey_(AppConfig::load().hotkey) {
    // Damage that either connection finds is the other's too: the search's
    // connection may be the only one that reads a damaged page, and the
    // panel and the settings window ask the program's store. Each holds the
    // other weakly, as a task of the indexer may hold a store longest.
    auto tell = [](const std::weak_ptr<Database>& other) {
        return [other](const SqliteError& damage) {
            if (const std::shared_ptr<Database> store = other.lock())
                store->damageFound(damage);
        };
    };
    db_->setOnDamage(tell(searchStore_));
    searchStore_->setOnDamage(tell(db_));
}

AppDelegate::~AppDelegate() {
    delete noTrayHostNotice_.data();
    delete storeAlert_.data();
    delete configAlert_.data();
    delete shortcutAlert_.data();
    delete searchPanel_.data();
    trayIcon_.reset();
}

SearchPanel* AppDelegate::searchPanel() const {
    return searchPanel_;
}

AppDelegate* AppDelegate::shared() {
    return sharedDelegate();
}

void AppDelegate::applicationDidFinishLaunching() {
    sharedDelegate() = this;
    // No task bar entry: every window of the program is a tool window, and
    // the program lives on when the last one closes (see KaviplexApp::main).
    buildContextMenu();
    createStatusItem();
    checkAccessibility();
    registerGlobalHotkey(currentHotkey_);
    observeWake();
    reportStoreState();
    startCleanup();
    startWatching();
    createSettingsViewModel();
    reportConfigState();
    startCatchingUp();
}

void AppDelegate::buildContextMenu() {
    contextMenu_ = std::make_unique<QMenu>();
    contextMenu_->addAction("Settings...", this, &AppDelegate::showSettings);
    contextMenu_->addSeparator();
    contextMenu_->addAction("Quit Kaviplex", this, &AppDelegate::quit);
}

void AppDelegate::createStatusItem() {
    trayIcon_ = std::make_unique<TrayIcon>(*contextMenu_, trayHostWait);
    connect(trayIcon_.get(), &TrayIcon::togglePanelRequested, this, &AppDelegate::toggleSearchPanel);
    connect(trayIcon_.get(), &TrayIcon::noTrayHost, this, &AppDelegate::reportNoTrayHost);
}

void AppDelegate::reportNoTrayHost() {
    Log::error(logCategory, noTrayHostRecord);
    showSettings();  // first, so that the notice comes up in front of it
    noTrayHostNotice_ = new QMessageBox(QMessageBox::Information, "Kaviplex", panelAccess().noTrayHostText());
    noTrayHostNotice_->setAttribute(Qt::WA_DeleteOnClose);
    noTrayHostNotice_->setWindowModality(Qt::NonModal);
    noTrayHostNotice_->show();
}

AppDelegate::ToggleSteps AppDelegate::toggleSteps(bool panelHeld, bool panelVisible) {
    return {panelHeld, !(panelHeld && panelVisible)};
}

void AppDelegate::showSearchPanel() {
    if (searchPanel_ && searchPanel_->isVisible())
        searchPanel_->show();  // brought to the front again
    else
        toggleSearchPanel();
}

void AppDelegate::toggleFromCommand(const QString& activationToken) {
    if (globalShortcut_)
        globalShortcut_->commandUsed();
    handOnActivationToken(activationToken);
    toggleSearchPanel();
}

void AppDelegate::toggleSearchPanel(QScreen* screen) {
    const ToggleSteps steps = toggleSteps(searchPanel_ != nullptr, searchPanel_ && searchPanel_->isVisible());
    if (steps.dismissHeld) {
        searchPanel_->dismiss();
        searchPanel_->deleteLater();
        searchPanel_ = nullptr;
    }
    if (!steps.openNew)
        return;
    auto* panel = new SearchPanel(search_, db_);
    panel->placeOn(screen);
    QPointer<AppDelegate> self(this);
    panel->onDismiss = [self] {
        if (!self || !self->searchPanel_)
            return;
        self->searchPanel_->dismiss();
        // Later: the panel may be inside one of its own handlers now.
        self->searchPanel_->deleteLater();
        self->searchPanel_ = nullptr;
    };
    panel->show();
    searchPanel_ = panel;
}

// A store that cannot take new records would otherwise pass for an empty or
// a complete index. The warning leaves the panel and the settings usable
// while it is open; for a damaged store it offers the way out, whose
// progress the settings window shows.
void AppDelegate::reportStoreState() {
    const Database::Status status = db_->status();
    // A full disk is the settings window's line, as while running.
    if (status.state == Database::Status::State::ready || status.state == Database::Status::State::full)
        return;
    const bool damaged = status.state == Database::Status::State::damaged;
    auto* box = new QMessageBox(
        QMessageBox::Warning, "Kaviplex",
        QString(damaged ? damagedStoreText : readOnlyStoreText) + "\n\n" + QString::fromStdString(status.reason),
        QMessageBox::Close);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    if (damaged) {
        QPushButton* moveAside = box->addButton(SettingsViewModel::moveAsideButton, QMessageBox::AcceptRole);
        connect(moveAside, &QPushButton::clicked, this, [this] {
            if (!settingsViewModel_)
                return;
            settingsViewModel_->moveDamagedStoreAside();
            showSettings();
        });
    }
    // Closing is what Return and Escape do: moving files takes a click.
    box->setDefaultButton(QMessageBox::Close);
    box->setEscapeButton(QMessageBox::Close);
    storeAlert_ = box;
    box->show();
}

void AppDelegate::reportConfigState() {
    const std::optional<QString> problem = SettingsViewModel::configProblem();
    if (!problem || (settingsWindow_ && settingsWindow_->isVisible()))
        return;
    configAlert_ = new QMessageBox(QMessageBox::Warning, "Kaviplex", QString(unreadableConfigText) + "\n\n" + *problem,
                                   QMessageBox::Close);
    configAlert_->setAttribute(Qt::WA_DeleteOnClose);
    configAlert_->setWindowModality(Qt::NonModal);
    configAlert_->show();
}

void AppDelegate::reopenSearchStore() {
    try {
        searchStore_->reopen();
    } catch (const std::exception& e) {
        Log::error(logCategory, std::string("The search cannot open the new index: ") + e.what());
    }
}

void AppDelegate::startCleanup() {
    // The record of what was cleaned up needs nothing of the delegate.
    callIndexer<int>(*indexer_, indexer_->cleanupStale(AppConfig::load().watchedDirectories), qApp, logCategory,
                     "The launch clean-up failed", [](std::optional<int> removed) {
                         if (removed && *removed > 0)
                             Log::info(logCategory, "Cleaned up " + std::to_string(*removed) + " stale screenshot(s)");
                     });
}

void AppDelegate::startWatching() {
    const AppConfig config = AppConfig::load();
    if (config.watchedDirectories.empty())
        return;  // a watcher already running keeps running
    callIndexer(*indexer_, restartWatching(indexer_.get(), config.watchedDirectories), this, logCategory,
                "Watching the folders failed");
}

// The scan is the settings' folder-indexing task, so the window shows its
// progress and keeps later tasks behind it. It begins once the launch has
// returned, on the indexer's strand after the clean-up and the watcher's
// start: a file saved meanwhile is found by the scan, the watcher or both,
// and the second finds it indexed.
void AppDelegate::startCatchingUp() {
    settingsViewModel_->indexWatchedDirectories();
    settingsViewModel_->embedOutdatedRecords();  // after the scan: new files first
}

void AppDelegate::showSettings() {
    if (settingsViewModel_)
        kaviplex::showSettings(settingsWindow_, *settingsViewModel_);
}

void AppDelegate::quit() {
    QApplication::quit();
}

// The shortcut's way is made here, before the check, as the check asks it
// whether the session offers it.
void AppDelegate::checkAccessibility() {
    globalShortcut_ = makeGlobalShortcut();
    // Queued, the one deferral of a press: the shortcut reports it while its
    // event is being handled, and the toggle runs once that is done.
    connect(
        globalShortcut_.get(), &GlobalShortcut::activated, this,
        [this](const QString& token) {
            handOnActivationToken(token);
            toggleSearchPanel();
        },
        Qt::QueuedConnection);
    connect(globalShortcut_.get(), &GlobalShortcut::registrationChanged, this, &AppDelegate::showShortcutState);
    // The error record is written; the alert says what the user can do.
    connect(globalShortcut_.get(), &GlobalShortcut::failed, this, &AppDelegate::showShortcutAlert);
    if (startedByCommand)
        globalShortcut_->commandUsed();
    if (!globalShortcut_->isAvailable() && accessibilityCheck)
        accessibilityCheck();
}

void AppDelegate::showShortcutAlert() {
    if (shortcutAlert_)
        return;  // one is open
    shortcutAlert_ = panelAccess().showAlert();
}

PanelAccess AppDelegate::panelAccess() const {
    PanelAccess access;
    access.way = globalShortcut_->way();
    access.shortcutInForce = globalShortcut_->isRegistered();
    access.shortcut = QString::fromStdString(Keys::shortcutText(currentHotkey_));
    if (access.way == GlobalShortcut::Way::portal && access.shortcutInForce)
        access.trigger = globalShortcut_->triggerDescription();
    access.desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    access.command = DesktopCommandShortcut::commandLine();
    access.keyboardSettings = GlobalShortcut::shortcutSettingsCommand(access.desktop).has_value();
    access.trayIcon = trayHostAvailable && trayHostAvailable();
    return access;
}

void AppDelegate::registerGlobalHotkey(const HotkeyConfig& hotkey) {
    globalShortcut_->registerHotkey(hotkey);  // a failure writes the error record itself
    showShortcutState();
}

void AppDelegate::showShortcutState() {
    if (settingsViewModel_)
        settingsViewModel_->setTriggerDescription(globalShortcut_->triggerDescription());
}

void AppDelegate::observeWake() {
    connect(globalShortcut_.get(), &GlobalShortcut::wakeObserved, this, &AppDelegate::handleWake);
    globalShortcut_->observeWake();
}

void AppDelegate::handleWake() {
    globalShortcut_->handleWake(currentHotkey_);
}

void AppDelegate::createSettingsViewModel() {
    settingsViewModel_ = std::make_unique<SettingsViewModel>(db_, indexer_);
    // Each holds the delegate weakly and does nothing once it is gone.
    settingsViewModel_->onDirectoriesChanged = [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->startWatching();
    };
    settingsViewModel_->onStoreReplaced = [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->reopenSearchStore();
    };
    settingsViewModel_->onHotkeyChanged = [self = QPointer<AppDelegate>(this)](const HotkeyConfig& hotkey) {
        if (!self)
            return;
        self->currentHotkey_ = hotkey;
        self->registerGlobalHotkey(hotkey);
    };
    showShortcutState();
}

}  // namespace kaviplex
