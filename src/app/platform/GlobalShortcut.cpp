#include "GlobalShortcut.h"

#include "DesktopCommandShortcut.h"
#include "GlobalHotkey.h"
#include "Keys.h"
#include "Log.h"
#include "PortalGlobalShortcut.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

namespace kaviplex {
namespace {

// Where each desktop binds a command to a key, in the words of its settings.
constexpr auto gnomeSettingsPath = "Settings > Keyboard > View and Customize Shortcuts > Custom Shortcuts";
constexpr auto kdeSettingsPath = "System Settings > Keyboard > Shortcuts > Add New > Command or Script";
constexpr auto otherSettingsPath = "the desktop's keyboard shortcut settings";
constexpr auto unavailableTemplate =
    "This desktop does not let Kaviplex take a global keyboard shortcut itself. To open and close the search panel "
    "with %1 (or any other key), bind this command to the key in %2:\n\n%3\n\n\"Open Settings\" opens the "
    "keyboard settings. Until then, the tray icon opens the panel, and so does running the command.";

bool desktopIs(const QString& currentDesktop, const char* name) {
    return currentDesktop.split(':').contains(QLatin1String(name), Qt::CaseInsensitive);
}

}  // namespace

std::unique_ptr<GlobalShortcut> GlobalShortcut::forSession(DesktopSession::Kind session) {
    switch (session) {
    case DesktopSession::Kind::x11:
        return std::make_unique<GlobalHotkey>();
    case DesktopSession::Kind::wayland:
        if (PortalGlobalShortcut::interfaceVersion(QDBusConnection::sessionBus()) > 0)
            return std::make_unique<PortalGlobalShortcut>(QDBusConnection::sessionBus());
        break;
    case DesktopSession::Kind::none:
        break;
    }
    return std::make_unique<DesktopCommandShortcut>(nullptr);
}

void GlobalShortcut::logFailure(const HotkeyConfig& hotkey, const std::string& reason) const {
    Log::error("App", std::string(failedText) + " " + Keys::shortcutText(hotkey) + ": " + reason);
}

QString GlobalShortcut::unavailableText(const QString& currentDesktop, const QString& command,
                                        const HotkeyConfig& hotkey) {
    const char* where = desktopIs(currentDesktop, "KDE")     ? kdeSettingsPath
                        : desktopIs(currentDesktop, "GNOME") ? gnomeSettingsPath
                                                             : otherSettingsPath;
    return QString(unavailableTemplate)
        .arg(QString::fromStdString(Keys::shortcutText(hotkey)), QLatin1String(where), command);
}

QMessageBox* GlobalShortcut::showUnavailableAlert(const QString& currentDesktop, const HotkeyConfig& hotkey) {
    auto* alert = new QMessageBox;
    alert->setObjectName("globalShortcutAlert");
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(alertTitle);
    alert->setInformativeText(unavailableText(currentDesktop, DesktopCommandShortcut::commandLine(), hotkey));
    alert->setTextInteractionFlags(Qt::TextSelectableByMouse);  // so the command can be copied
    QPushButton* openSettings = alert->addButton(openSettingsButton, QMessageBox::AcceptRole);
    alert->addButton(laterButton, QMessageBox::RejectRole);
    QObject::connect(alert, &QMessageBox::buttonClicked, alert, [openSettings](QAbstractButton* button) {
        if (button == openSettings)
            openShortcutSettings();
    });
    alert->setWindowModality(Qt::NonModal);
    alert->show();
    return alert;
}

void GlobalShortcut::openShortcutSettings() {
    if (const auto command = shortcutSettingsCommand(qEnvironmentVariable("XDG_CURRENT_DESKTOP")))
        QProcess::startDetached(command->first(), command->mid(1));
}

std::optional<QStringList> GlobalShortcut::shortcutSettingsCommand(const QString& currentDesktop) {
    const QStringList gnome{"gnome-control-center", "keyboard"};
    const QStringList kde6{"systemsettings", "kcm_keys"};
    const QStringList kde5{"systemsettings5", "kcm_keys"};
    std::vector<QStringList> candidates{gnome, kde6, kde5};
    if (desktopIs(currentDesktop, "KDE"))
        candidates = {kde6, kde5, gnome};
    for (const QStringList& command : candidates) {
        const QString program = QStandardPaths::findExecutable(command.first());
        if (!program.isEmpty())
            return QStringList{program} + command.mid(1);
    }
    return std::nullopt;
}

void GlobalShortcut::observeWake() {
    observeWake(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
}

void GlobalShortcut::observeWake(QDBusConnection systemBus, QDBusConnection sessionBus) {
    systemBus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                      "PrepareForSleep", this, SLOT(onPrepareForSleep(bool)));
    // Screen savers publish their interface under different paths; any sender
    // and any path counts. GNOME's shell publishes only its own interface.
    for (const char* interface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"})
        sessionBus.connect(QString(), QString(), interface, "ActiveChanged", this,
                           SLOT(onScreenSaverActiveChanged(bool)));
}

void GlobalShortcut::onPrepareForSleep(bool starting) {
    if (!starting)
        emit wakeObserved();
}

void GlobalShortcut::onScreenSaverActiveChanged(bool active) {
    if (!active)
        emit wakeObserved();
}

}  // namespace kaviplex
