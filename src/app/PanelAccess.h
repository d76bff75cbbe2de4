#pragma once
// The ways to open the search panel in this session, and the texts that tell
// the user of them: the alert shown when the program does not hold its
// global shortcut, and the notice that no tray shows its icon. A text names
// only what works here: the tray icon only while a tray shows it, a key only
// while it opens the panel, "Open Settings" only where the desktop's keyboard
// settings program can be started, and a place to bind the toggle command
// only on a desktop known to have one. Running the toggle command works in
// every session.
#include "platform/GlobalShortcut.h"

#include <QString>

class QMessageBox;

namespace kaviplex {

struct PanelAccess {
    static constexpr const char* alertTitle = "Global Shortcut Unavailable";
    static constexpr const char* openSettingsButton = "Open Settings";
    static constexpr const char* laterButton = "Later";

    // How the session takes the global shortcut.
    GlobalShortcut::Way way = GlobalShortcut::Way::keyGrab;
    // A key opens the panel: the shortcut is grabbed or bound by the portal,
    // or the desktop runs the toggle command for a key.
    bool shortcutInForce = false;
    // The recorded shortcut, in the program's words ("Ctrl+Shift+;").
    QString shortcut;
    // The desktop's own words for the trigger in force; empty where the
    // program's name of the shortcut holds.
    QString trigger;
    // $XDG_CURRENT_DESKTOP, which says where the desktop binds a command.
    QString desktop;
    // The toggle command, as the user would bind or run it.
    QString command;
    // The desktop's keyboard settings program is installed.
    bool keyboardSettings = false;
    // A tray shows the program's icon.
    bool trayIcon = false;

    // Where the desktop binds a command to a key, in its settings' words;
    // empty for a desktop not known to.
    static QString commandBindingPlace(const QString& desktop);

    // Why the shortcut is missing, the command to bind and where, and what
    // opens the panel meanwhile.
    QString alertText() const;
    // That no tray shows the icon, and what opens the panel instead.
    QString noTrayHostText() const;

    // The alert, shown without waiting for the answer: with keyboardSettings,
    // "Open Settings" starts the desktop's keyboard settings and "Later"
    // closes it; else a plain OK. The box deletes itself once answered.
    QMessageBox* showAlert() const;
};

}  // namespace kaviplex
