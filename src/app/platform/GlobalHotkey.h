#pragma once
// The global shortcut of an X11 session: a passive grab of one key
// combination on the X11 root window, so the combination reaches this program
// from whatever application has the keyboard focus, and no other application
// sees it. The grab is taken in every combination of Caps Lock and Num Lock,
// so neither lock breaks it. A matching press emits activated() while Qt's
// native event filter handles the press.
#include "GlobalShortcut.h"

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kaviplex {

class GlobalHotkey : public GlobalShortcut, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static constexpr const char* noKeyGrabsText = "this session offers no way to take global keys (no X11 connection)";
    static constexpr const char* noKeyCodeText = "its key has no key code on this keyboard";
    static constexpr const char* heldElsewhereText = "another program holds this key combination";
    // The same three in the settings window, after the shortcut.
    static constexpr const char* noKeyGrabsNote = "no key grabs in this session";
    static constexpr const char* noKeyCodeNote = "no such key on this keyboard";
    static constexpr const char* heldElsewhereNote = "held by another program";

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
    bool registerHotkey(const HotkeyConfig& hotkey) override;
    // After a wake or an unlock: a missing grab is taken again.
    void handleWake(const HotkeyConfig& currentHotkey) override;
    bool isRegistered() const override { return !grabs_.empty(); }
    // The session lets the program grab keys: it has an X11 connection.
    bool isAvailable() const override { return connection_ != nullptr; }
    Way way() const override { return Way::keyGrab; }
    // Empty while the grab holds; else the shortcut and why it is not held.
    QString triggerDescription() const override { return isRegistered() ? QString() : notInForce(problem_); }

    // True when the event is a press of the shortcut.
    bool handleEvent(const xcb_generic_event_t* event);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Shift, Control, Option and Command each pressed exactly when the
    // shortcut has them; every other flag, Caps Lock included, is ignored.
    static bool matches(std::uint16_t keyCode, std::uint64_t flags, const HotkeyConfig& shortcut);
    // The X11 modifier masks to grab for a shortcut's modifier mask: each
    // combination of Caps Lock and Num Lock added, without repeats.
    static std::vector<std::uint16_t> grabMasks(std::uint16_t modifiers, std::uint16_t numLockMask);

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
    std::vector<Grab> grabs_;
    // Why the latest registration took no grab.
    const char* problem_ = noKeyGrabsNote;
    // An X11 grab cannot be switched off by the system, so this stays true
    // while a grab exists; it keeps the wake handler's re-enable branch.
    bool enabled_ = false;
};

}  // namespace kaviplex
