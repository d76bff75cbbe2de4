#pragma once
// The global shortcut of a session that offers the program no way to take one
// (a Wayland desktop whose portal lacks the GlobalShortcuts interface, such as
// GNOME before 48): the user binds the command "Kaviplex --toggle" to a key
// in the desktop's own keyboard settings, and the desktop runs it. The
// program never sees that key. It knows the desktop owns the shortcut once
// the command has reached it, or when GNOME's settings hold a custom
// shortcut that runs the command.
#include "GlobalShortcut.h"

#include <functional>

namespace kaviplex {

class DesktopCommandShortcut : public GlobalShortcut {
    Q_OBJECT
public:
    static constexpr const char* toggleOption = "--toggle";
    static constexpr const char* ownedText = "Set in the desktop's keyboard settings";
    static constexpr const char* notOwnedText = "Not set: bind the toggle command to a key in the desktop";
    static constexpr const char* noWayText =
        "this session offers no way to take global keys; bind the command \"%1\" in the desktop's keyboard settings";

    // `desktopBindsCommand` asks the desktop whether it binds the command;
    // by default GNOME's custom shortcuts are read.
    explicit DesktopCommandShortcut(QObject* parent, std::function<bool()> desktopBindsCommand = gnomeBindsCommand);

    // Keeps the shortcut the user would like; true when the desktop binds the
    // command, else the error record.
    bool registerHotkey(const HotkeyConfig& hotkey) override;
    void handleWake(const HotkeyConfig&) override {}  // the desktop's binding outlives a lock
    bool isRegistered() const override { return desktopBinds_; }
    bool isAvailable() const override { return desktopBinds_; }
    Way way() const override { return Way::desktopCommand; }
    // The recorded shortcut means nothing here: the desktop's key does.
    QString triggerDescription() const override { return desktopBinds_ ? ownedText : notOwnedText; }
    void commandUsed() override;

    // The command a user binds: "Kaviplex --toggle" when the program found
    // on $PATH is this one, else this program's full path.
    static QString commandLine();
    // One of GNOME's custom shortcuts (gsettings, media-keys) runs this
    // program with --toggle.
    static bool gnomeBindsCommand();
    // The custom shortcuts' commands in the text gsettings prints.
    static bool runsToggle(const QString& command);

private:
    bool desktopBinds_;
};

}  // namespace kaviplex
