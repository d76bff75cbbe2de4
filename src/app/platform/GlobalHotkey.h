#pragma once
// The global shortcut: a passive grab of one key combination on the X11 root
// window, so the combination reaches this program from whatever application
// has the keyboard focus, and no other application sees it. The grab is taken
// in every combination of Caps Lock and Num Lock, so neither lock breaks it.
// A matching press emits activated() after the event has been handled.
//
// Also here: whether the session lets the program grab keys at all (an X11
// connection), the alert shown when it does not, and the observation of
// system wake and screen unlock, after which handleWake() takes a missing
// grab again.
#include "Config.h"

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kaviplex {

class GlobalHotkey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // The error record of a shortcut that cannot be grabbed starts with
    // failedText and the shortcut ("Ctrl+Shift+;"), then gives the reason.
    static constexpr const char* failedText = "Cannot register the global shortcut";
    static constexpr const char* noKeyGrabsText = "this session offers no way to take global keys (no X11 connection)";
    static constexpr const char* noKeyCodeText = "its key has no key code on this keyboard";
    static constexpr const char* heldElsewhereText = "another program holds this key combination";
    static constexpr const char* reenabledText = "Re-enabled event tap after wake";
    static constexpr const char* alertTitle = "Global Shortcut Unavailable";
    static constexpr const char* alertBody =
        "This session offers no way for Kaviplex to take a global keyboard shortcut, so the shortcut does not "
        "open the search panel; open it from the tray icon instead. \"Open Settings\" shows the desktop's "
        "keyboard shortcuts.";
    static constexpr const char* openSettingsButton = "Open Settings";
    static constexpr const char* laterButton = "Later";

    // On the application's own X11 connection, when it has one; key events
    // arrive through Qt's native event filter.
    explicit GlobalHotkey(QObject* parent = nullptr);
    // On a connection of the caller's, whose events the caller hands to
    // handleEvent(). The connection must outlive this object.
    GlobalHotkey(xcb_connection_t* connection, QObject* parent);
    ~GlobalHotkey() override;

    // Takes down the previous grab, keeps the shortcut and grabs it. False,
    // with the error record and its reason in the log, when there is no X11
    // connection, the key has no X11 key code, or another client holds the
    // combination.
    bool registerHotkey(const HotkeyConfig& hotkey);
    // After a wake or an unlock: a missing grab is taken again.
    void handleWake(const HotkeyConfig& currentHotkey);
    bool isRegistered() const { return !grabs_.empty(); }
    // The shortcut of the latest registration, whether its grab exists or not.
    std::optional<HotkeyConfig> hotkey() const { return hotkey_; }

    // True when the event is a press of the shortcut.
    bool handleEvent(const xcb_generic_event_t* event);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Shift, Control, Option and Command each pressed exactly when the
    // shortcut has them; every other flag, Caps Lock included, is ignored.
    static bool matches(std::uint16_t keyCode, std::uint64_t flags, const HotkeyConfig& shortcut);
    // The X11 modifier masks to grab for a shortcut's modifier mask: each
    // combination of Caps Lock and Num Lock added, without repeats.
    static std::vector<std::uint16_t> grabMasks(std::uint16_t modifiers, std::uint16_t numLockMask);

    // The session lets the program grab keys: it has an X11 connection.
    static bool isTrusted();
    // isTrusted(), or else the alert, answered before this returns.
    static bool checkAccessibility();
    static void promptForAccessibility();
    // The desktop's keyboard-shortcut settings program with its arguments,
    // KDE's first on a KDE desktop; none when neither is installed.
    static std::optional<QStringList> shortcutSettingsCommand(const QString& currentDesktop);

    // Emits wakeObserved() after each system wake and screen unlock.
    void observeWake();
    void observeWake(QDBusConnection systemBus, QDBusConnection sessionBus);

signals:
    void activated();
    void wakeObserved();

private slots:
    void onPrepareForSleep(bool starting);
    void onScreenSaverActiveChanged(bool active);

private:
    struct Grab {
        std::uint32_t root;
        std::uint8_t keyCode;
        std::uint16_t modifiers;
    };

    void ungrab();
    std::uint16_t numLockMask() const;

    xcb_connection_t* connection_ = nullptr;
    bool filterInstalled_ = false;
    std::optional<HotkeyConfig> hotkey_;
    std::vector<Grab> grabs_;
    // An X11 grab cannot be switched off by the system, so this stays true
    // while a grab exists; it keeps the wake handler's re-enable branch.
    bool enabled_ = false;
};

}  // namespace kaviplex
