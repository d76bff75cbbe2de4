/*
 * Holds the parts of the global shortcut that do not depend on the way it is taken. forSession()
 * picks a subclass for the session kind. logFailure() and notInForce() build the error record and
 * the settings text from the kept shortcut. shortcutSettingsCommand() finds the desktop's keyboard
 * settings program. observeWake() turns login1 and screen-saver D-Bus signals into wakeObserved().
 */
#include "GlobalShortcut.h"

#include "DesktopCommandShortcut.h"
#include "GlobalHotkey.h"
#include "Keys.h"
#include "Log.h"
#include "PortalGlobalShortcut.h"

#include <QProcess>
#include <QStandardPaths>

namespace kaviplex {

// An X11 session always gets the key grab. A Wayland session gets the portal only when the portal
// reports a GlobalShortcuts version above 0, and that query blocks for up to the portal's version
// timeout. A Wayland session without it falls through, like Kind::none, to the desktop command.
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
    // For example, failedText, the shortcut "Ctrl+Shift+;" and the reason "another program holds
    // this key combination" give "Cannot register the global shortcut Ctrl+Shift+;: another
    // program holds this key combination".
    Log::error("App", std::string(failedText) + " " + Keys::shortcutText(hotkey) + ": " + reason);
}

QString GlobalShortcut::notInForce(const char* why) const {
    return hotkey_ ? QString("%1 (%2)").arg(QString::fromStdString(Keys::shortcutText(*hotkey_)), QLatin1String(why))
                   : QString();
}

bool GlobalShortcut::desktopIs(const QString& currentDesktop, const char* name) {
    // Whole ':'-separated elements are compared, ignoring case: "ubuntu:GNOME" and "gnome" both
    // match "GNOME", but "GNOME-Classic" does not.
    return currentDesktop.split(':').contains(QLatin1String(name), Qt::CaseInsensitive);
}

void GlobalShortcut::openShortcutSettings() {
    if (const auto command = shortcutSettingsCommand(qEnvironmentVariable("XDG_CURRENT_DESKTOP")))
        QProcess::startDetached(command->first(), command->mid(1));
}

std::optional<QStringList> GlobalShortcut::shortcutSettingsCommand(const QString& currentDesktop) {
    std::vector<QStringList> candidates;
    if (desktopIs(currentDesktop, "GNOME"))
        candidates = {{"gnome-control-center", "keyboard"}};
    else if (desktopIs(currentDesktop, "KDE"))
        candidates = {{"systemsettings", "kcm_keys"}, {"systemsettings5", "kcm_keys"}};
    // The first candidate found on PATH wins (systemsettings before systemsettings5); its full
    // path replaces the bare name and the arguments stay.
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
    // login1 sends PrepareForSleep(true) before sleep and PrepareForSleep(false) after wake; the
    // slot reacts only to the second.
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
