#include "GlobalHotkey.h"

#include "KeyMap.h"
#include "Log.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace kaviplex {
namespace {

constexpr std::uint32_t numLockKeysym = 0xff7f;  // XK_Num_Lock

xcb_connection_t* applicationConnection() {
    if (!qGuiApp)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

std::vector<xcb_window_t> rootWindows(xcb_connection_t* connection) {
    std::vector<xcb_window_t> roots;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it))
        roots.push_back(it.data->root);
    return roots;
}

}  // namespace

GlobalHotkey::GlobalHotkey(QObject* parent) : GlobalHotkey(applicationConnection(), parent) {
    if (connection_) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        filterInstalled_ = true;
    }
}

GlobalHotkey::GlobalHotkey(xcb_connection_t* connection, QObject* parent)
    : GlobalShortcut(parent), connection_(connection) {}

GlobalHotkey::~GlobalHotkey() {
    if (filterInstalled_ && !QCoreApplication::instance())
        return;  // Qt's connection went with the application, and the grabs with it
    ungrab();
    if (filterInstalled_)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool GlobalHotkey::matches(std::uint16_t keyCode, std::uint64_t flags, const HotkeyConfig& shortcut) {
    return keyCode == shortcut.keyCode && ((flags ^ shortcut.modifiers) & HotkeyConfig::mask) == 0;
}

std::vector<std::uint16_t> GlobalHotkey::grabMasks(std::uint16_t modifiers, std::uint16_t numLockMask) {
    std::vector<std::uint16_t> masks;
    for (std::uint16_t locks : {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, numLockMask,
                                std::uint16_t(XCB_MOD_MASK_LOCK | numLockMask)}) {
        const auto mask = std::uint16_t(modifiers | locks);
        if (std::ranges::find(masks, mask) == masks.end())
            masks.push_back(mask);
    }
    return masks;
}

std::uint16_t GlobalHotkey::numLockMask() const {
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(connection_),
                                                                                &xcb_key_symbols_free);
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> numLockCodes(
        symbols ? xcb_key_symbols_get_keycode(symbols.get(), numLockKeysym) : nullptr, &std::free);
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr), &std::free);
    if (!numLockCodes || !mapping)
        return 0;

    // The map holds 8 rows (Shift, Lock, Control, Mod1 to Mod5) of
    // keycodes_per_modifier key codes; Num Lock's row gives its mask.
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    for (int row = 0; row < 8; ++row) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[row * perModifier + i];
            for (const xcb_keycode_t* n = numLockCodes.get(); code != 0 && *n != 0; ++n) {
                if (*n == code)
                    return std::uint16_t(1u << row);
            }
        }
    }
    return 0;
}

void GlobalHotkey::ungrab() {
    if (!connection_ || grabs_.empty())
        return;
    for (const Grab& grab : grabs_)
        xcb_ungrab_key(connection_, grab.keyCode, grab.root, grab.modifiers);
    xcb_flush(connection_);
    grabs_.clear();
    enabled_ = false;
}

bool GlobalHotkey::registerHotkey(const HotkeyConfig& hotkey) {
    ungrab();
    hotkey_ = hotkey;

    const auto keyCode = KeyMap::x11KeyCode(hotkey.keyCode);
    if (!connection_ || !keyCode) {
        logFailure(hotkey, connection_ ? noKeyCodeText : noKeyGrabsText);
        problem_ = connection_ ? noKeyCodeNote : noKeyGrabsNote;
        return false;
    }

    // Every request is checked: a combination another client holds answers
    // BadAccess, and then none of the grabs stays.
    std::vector<Grab> requested;
    std::vector<xcb_void_cookie_t> cookies;
    const auto masks = grabMasks(KeyMap::x11Modifiers(hotkey.modifiers), numLockMask());
    for (xcb_window_t root : rootWindows(connection_)) {
        for (std::uint16_t mask : masks) {
            requested.push_back({root, *keyCode, mask});
            cookies.push_back(
                xcb_grab_key_checked(connection_, 0, root, mask, *keyCode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool taken = false;
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            taken = true;
            std::free(error);
        }
    }

    grabs_ = std::move(requested);
    if (taken) {
        ungrab();
        logFailure(hotkey, heldElsewhereText);
        problem_ = heldElsewhereNote;
        return false;
    }
    enabled_ = true;
    return true;
}

void GlobalHotkey::handleWake(const HotkeyConfig& currentHotkey) {
    if (!isRegistered()) {
        registerHotkey(currentHotkey);
        return;
    }
    if (enabled_)
        return;
    // Kept for the grab's state machine; no X11 server switches a passive
    // grab off behind its client's back, so this branch does not run.
    enabled_ = true;
    Log::notice("App", reenabledText);
    std::cout << "[Kaviplex] " << reenabledText << std::endl;
}

bool GlobalHotkey::handleEvent(const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS || !hotkey_ || grabs_.empty())
        return false;
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (std::ranges::find(grabs_, press->event, &Grab::root) == grabs_.end())
        return false;
    const auto keyNumber = KeyMap::keyNumber(press->detail);
    if (!keyNumber || !matches(*keyNumber, KeyMap::flagsFromX11(press->state), *hotkey_))
        return false;
    emit activated(QString());
    return true;
}

bool GlobalHotkey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType == "xcb_generic_event_t")
        handleEvent(static_cast<const xcb_generic_event_t*>(message));
    // The grab already keeps the press from every other application. Qt
    // still sees it (on the root window, which has no widget) and takes its
    // time as the user's latest, so the window manager gives the focus to
    // the panel the press opens.
    return false;
}

}  // namespace kaviplex
