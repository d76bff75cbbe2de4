/*
 * Builds the texts that tell the user how to open the search panel when the session gives no
 * global shortcut or shows no tray, and the non-modal alert that carries them. commandBindingPlace
 * names where the desktop binds a command. alertText and noTrayHostText assemble sentences from
 * the templates below, chosen by how the shortcut is taken, whether it is in force, whether a tray
 * shows the icon and whether keyboard settings can be opened.
 */
#include "PanelAccess.h"

#include <QMessageBox>
#include <QPushButton>

namespace kaviplex {
namespace {

// Where each desktop binds a command to a key, in the words of its settings.
constexpr auto gnomeSettingsPath = "Settings > Keyboard > View and Customize Shortcuts > Custom Shortcuts";
constexpr auto kdeSettingsPath = "System Settings > Keyboard > Shortcuts > Add New > Command or Script";
constexpr auto swayConfiguration = "Sway's configuration file (a bindsym line)";

constexpr auto commandOnlyText = "This desktop does not let Kaviplex take a global keyboard shortcut itself.";
constexpr auto notGivenText = "The desktop did not give Kaviplex its global keyboard shortcut.";
constexpr auto bindText =
    "To open and close the search panel with %1 (or any other key), bind this command to the key "
    "in %2:\n\n%3\n\n";
constexpr auto openSettingsText = "\"Open Settings\" opens the keyboard settings. ";
constexpr auto untilThenText = "Until then, running the command opens the panel.";
constexpr auto untilThenWithTrayText = "Until then, the tray icon opens the panel, and so does running the command.";
constexpr auto runText =
    "Running this command opens and closes the search panel:\n\n%1\n\nWhere the desktop can run "
    "a command for a key, bind it to %2 (or any other key).";
constexpr auto trayAsWellText = " The tray icon opens the panel as well.";

constexpr auto noTrayHostTemplate =
    "This desktop shows no tray icons, so Kaviplex has no icon to click.\n\n"
    "%1 The settings window is open now; closing it keeps Kaviplex running. The icon, with its Settings and "
    "Quit entries, appears as soon as the desktop shows tray icons.";
constexpr auto pressText = "Press %1 to open the search panel.";
constexpr auto pressBoundKeyText = "Press the key that runs \"%1\" to open the search panel.";
constexpr auto chooseText = "Choose a shortcut in the settings window to open the search panel, or run \"%1\".";
constexpr auto bindOrRunText =
    "Bind \"%1\" to a key in %2 to open the search panel; running it opens the panel as well.";
constexpr auto runOrBindText =
    "Run \"%1\" to open the search panel; where the desktop can run a command for a key, bind it to one.";

}  // namespace

// Empty for any desktop other than KDE, GNOME or sway; callers then fall back to texts that only
// ask to run the command.
QString PanelAccess::commandBindingPlace(const QString& desktop) {
    if (GlobalShortcut::desktopIs(desktop, "KDE"))
        return kdeSettingsPath;
    if (GlobalShortcut::desktopIs(desktop, "GNOME"))
        return gnomeSettingsPath;
    if (GlobalShortcut::desktopIs(desktop, "sway"))
        return swayConfiguration;
    return {};
}

QString PanelAccess::alertText() const {
    // Opens with the reason: a desktop that only runs commands, or one that did not grant the
    // shortcut.
    QString text = way == GlobalShortcut::Way::desktopCommand ? commandOnlyText : notGivenText;
    text += ' ';
    const QString place = commandBindingPlace(desktop);
    // With no known place, the run text follows, with optional notes about the keyboard settings
    // and the tray.
    if (place.isEmpty()) {
        text += QString(runText).arg(command, shortcut);
        if (keyboardSettings)
            text += QString(" ") + openSettingsText;
        if (trayIcon)
            text += trayAsWellText;
        return text.trimmed();
    }
    // bindText ends in a blank line, so the notes after it begin a new paragraph with no leading
    // space.
    text += QString(bindText).arg(shortcut, place, command);
    if (keyboardSettings)
        text += openSettingsText;
    return text + (trayIcon ? untilThenWithTrayText : untilThenText);
}

QString PanelAccess::noTrayHostText() const {
    QString ways;
    // There are four cases. When a shortcut is in force, the user presses the bound key for a
    // desktop command, or else the trigger, with the configured shortcut used when the trigger is
    // empty. Otherwise the user chooses a shortcut, binds the command at a known place, or just
    // runs it.
    if (shortcutInForce)
        ways = way == GlobalShortcut::Way::desktopCommand
                   ? QString(pressBoundKeyText).arg(command)
                   : QString(pressText).arg(trigger.isEmpty() ? shortcut : trigger);
    else if (way != GlobalShortcut::Way::desktopCommand)
        ways = QString(chooseText).arg(command);
    else if (const QString place = commandBindingPlace(desktop); !place.isEmpty())
        ways = QString(bindOrRunText).arg(command, place);
    else
        ways = QString(runOrBindText).arg(command);
    return QString(noTrayHostTemplate).arg(ways);
}

QMessageBox* PanelAccess::showAlert() const {
    auto* alert = new QMessageBox;
    alert->setObjectName("globalShortcutAlert");
    // Deleted when closed, so callers keep it through a guarded pointer, as AppDelegate does.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(alertTitle);
    alert->setInformativeText(alertText());
    alert->setTextInteractionFlags(Qt::TextSelectableByMouse);  // so the command can be copied
    if (keyboardSettings) {
        QPushButton* openSettings = alert->addButton(openSettingsButton, QMessageBox::AcceptRole);
        alert->addButton(laterButton, QMessageBox::RejectRole);
        // The alert is the connection's context, so the connection ends when the alert is deleted.
        QObject::connect(alert, &QMessageBox::buttonClicked, alert, [openSettings](QAbstractButton* button) {
            if (button == openSettings)
                GlobalShortcut::openShortcutSettings();
        });
    } else {
        alert->addButton(QMessageBox::Ok);  // nothing to open now, so nothing to leave for later
    }
    // Non-modal, so the user can reach the keyboard settings or a terminal while the command stays
    // visible.
    alert->setWindowModality(Qt::NonModal);
    alert->show();
    return alert;
}

}  // namespace kaviplex
