#include "App.h"

#include "IndexerCall.h"
#include "Keys.h"
#include "Log.h"
#include "SearchPanel.h"
#include "platform/ApplicationId.h"
#include "platform/DesktopCommandShortcut.h"
#include "platform/DesktopSession.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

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
constexpr auto noTrayHostText =
    "This desktop shows no tray icons, so Kaviplex has no icon to click.\n\n"
    "%1 The settings window is open now; closing it keeps Kaviplex running. The icon, with its Settings and "
    "Quit entries, appears as soon as the desktop shows tray icons.";
constexpr auto shortcutText = "Press %1 to open the search panel.";
constexpr auto noShortcutText = "Choose a shortcut in the settings window to open the search panel.";

QPointer<AppDelegate>& sharedDelegate() {
    static QPointer<AppDelegate> delegate;
    return delegate;
}

constexpr auto unknownOptionText = "Kaviplex: unknown option %1; the only option is --toggle";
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

int KaviplexApp::main(int& argc, char** argv) {
    DesktopSession::choosePlatform();
    if (const std::optional<std::string> problem = displayProblem()) {
        std::cerr << "Kaviplex: " << *problem << '\n';
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kaviplex");
    QApplication::setDesktopFileName(applicationId);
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
    app.exec();
    endWithin(quitGrace);
    return 0;
}

// AppDelegate

AppDelegate::AppDelegate()
    : db_(std::make_shared<Database>(std::nullopt)),
      search_(std::make_shared<Database>(db_->path())),
      indexer_(std::make_shared<Indexer>(db_)),
      currentHotkey_(AppConfig::load().hotkey) {}

AppDelegate::~AppDelegate() {
    delete noTrayHostNotice_.data();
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
    const QString panel = globalShortcut_ && globalShortcut_->isRegistered()
                              ? QString(shortcutText).arg(QString::fromStdString(Keys::shortcutText(currentHotkey_)))
                              : QString(noShortcutText);
    noTrayHostNotice_ = new QMessageBox(QMessageBox::Information, "Kaviplex", QString(noTrayHostText).arg(panel));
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

void AppDelegate::toggleSearchPanel() {
    const ToggleSteps steps = toggleSteps(searchPanel_ != nullptr, searchPanel_ && searchPanel_->isVisible());
    if (steps.dismissHeld) {
        searchPanel_->dismiss();
        searchPanel_->deleteLater();
        searchPanel_ = nullptr;
    }
    if (!steps.openNew)
        return;
    auto* panel = new SearchPanel(search_, db_);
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
// a complete index.
void AppDelegate::reportStoreState() {
    const Database::Status status = db_->status();
    QString text;
    switch (status.state) {
    case Database::Status::State::ready:
        return;
    case Database::Status::State::readOnly:
        text =
            "Kaviplex's database was written by a newer version of Kaviplex. Search works, but nothing new is "
            "indexed until that version runs again.";
        break;
    case Database::Status::State::damaged:
        text =
            "Kaviplex's database is damaged: search cannot read it and nothing new is indexed. "
            "To start afresh, quit Kaviplex, move kaviplex.db aside and choose \"Re-index All\" in the settings "
            "(the README says how).";
        break;
    }
    auto* box =
        new QMessageBox(QMessageBox::Warning, "Kaviplex", text + "\n\n" + QString::fromStdString(status.reason));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void AppDelegate::startCleanup() {
    // The record of what was cleaned up needs nothing of the delegate.
    callIndexer<int>(*indexer_, indexer_->cleanupStale(), qApp, logCategory, "The launch clean-up failed",
                     [](std::optional<int> removed) {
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
    shortcutAlert_ = GlobalShortcut::showUnavailableAlert(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), currentHotkey_);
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
    // Both hold the delegate weakly and do nothing once it is gone.
    settingsViewModel_->onDirectoriesChanged = [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->startWatching();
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
