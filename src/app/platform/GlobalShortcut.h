#pragma once
// The global shortcut as the program sees it: one key combination that
// reaches the program from whatever application has the keyboard focus, taken
// in the way this desktop session offers. An X11 session takes it with a key
// grab (GlobalHotkey); a Wayland session asks the desktop portal's
// GlobalShortcuts interface (PortalGlobalShortcut), and where the portal does
// not offer it the user binds the command "Kaviplex --toggle" in the
// desktop's own keyboard settings instead (see DesktopCommandShortcut).
// forSession() picks the way once, at launch; the rest of the program sees
// only this.
//
// Also here: the desktop's keyboard settings program, and the observation of
// system wake and screen unlock, after which handleWake() takes a missing
// shortcut again.
#include "Config.h"
#include "DesktopSession.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kaviplex {

class GlobalShortcut : public QObject {
    Q_OBJECT
public:
    // The error record of a shortcut that cannot be taken starts with
    // failedText and the shortcut ("Ctrl+Shift+;"), then gives the reason.
    static constexpr const char* failedText = "Cannot register the global shortcut";
    static constexpr const char* reenabledText = "Re-enabled event tap after wake";

    enum class Way {
        keyGrab,  // the program grabs the key itself (X11)
        portal,  // the desktop portal binds it for the program (Wayland)
        desktopCommand  // the desktop runs the toggle command for a key bound to it
    };

    // The way this session offers, on the application's own connections.
    static std::unique_ptr<GlobalShortcut> forSession(DesktopSession::Kind session);

    // Takes down what the previous registration took, keeps the shortcut and
    // takes it. True when it is in force on return; a way that answers later
    // reports through registrationChanged() or failed(). A failure writes the
    // error record with its reason.
    virtual bool registerHotkey(const HotkeyConfig& hotkey) = 0;
    // After a wake or an unlock: a missing shortcut is taken again.
    virtual void handleWake(const HotkeyConfig& currentHotkey) = 0;
    virtual bool isRegistered() const = 0;
    // The session offers this way at all (for the grab: an X11 connection;
    // for the portal: the GlobalShortcuts interface).
    virtual bool isAvailable() const = 0;
    virtual Way way() const = 0;
    // What the settings window shows for the shortcut: how the desktop names
    // the trigger in force, word for word, when it chose or named it itself;
    // while the shortcut is not in force, the shortcut with what keeps it
    // from working ("Ctrl+Shift+; (held by another program)"); empty when the
    // program's own name of the shortcut in force holds.
    virtual QString triggerDescription() const = 0;
    // The user ran "Kaviplex --toggle": where the session offers no way of
    // its own, the desktop's binding of that command is the shortcut.
    virtual void commandUsed() {}
    // The shortcut of the latest registration, whether it is in force or not.
    std::optional<HotkeyConfig> hotkey() const { return hotkey_; }

    // The keyboard-shortcut settings program of the desktop named by
    // $XDG_CURRENT_DESKTOP, with its arguments: GNOME's Settings or KDE's
    // System Settings. None on another desktop, whose keys another program's
    // settings would not change, or when the desktop's is not installed.
    static std::optional<QStringList> shortcutSettingsCommand(const QString& currentDesktop);
    static void openShortcutSettings();
    // $XDG_CURRENT_DESKTOP names the desktop (case aside), also in a list
    // ("ubuntu:GNOME").
    static bool desktopIs(const QString& currentDesktop, const char* name);

    // Emits wakeObserved() after each system wake and screen unlock (login1's
    // PrepareForSleep(false); the freedesktop and GNOME screen savers'
    // ActiveChanged(false)).
    void observeWake();
    void observeWake(QDBusConnection systemBus, QDBusConnection sessionBus);

signals:
    // A press of the shortcut; the token lets the window it opens take the
    // keyboard on Wayland, empty when the desktop gave none. Emitted while
    // the press's event is handled: a receiver that opens a window queues it.
    void activated(const QString& activationToken);
    // The registration came into force, was lost, or its trigger changed.
    void registrationChanged();
    // A registration that answers later failed; the error record is written.
    void failed();
    void wakeObserved();

protected:
    explicit GlobalShortcut(QObject* parent) : QObject(parent) {}
    void logFailure(const HotkeyConfig& hotkey, const std::string& reason) const;
    // The description of a registered shortcut that is not in force, and why
    // ("Ctrl+Shift+; (why)"); empty before the first registration.
    QString notInForce(const char* why) const;

    std::optional<HotkeyConfig> hotkey_;

private slots:
    void onPrepareForSleep(bool starting);
    void onScreenSaverActiveChanged(bool active);
};

}  // namespace kaviplex
