// What the texts say opens the search panel, for each kind of session: a key
// grab (X11), the desktop portal, and the toggle command on a desktop that
// binds commands to keys or on one not known to; with and without a tray.
#include "PanelAccess.h"

#include "FakePrograms.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace kaviplex {
namespace {

using Way = GlobalShortcut::Way;

// The GNOME place the texts name; the check at the end expects it for a colon-separated desktop
// list whose last entry is GNOME.
constexpr auto gnomePlace = "Settings > Keyboard > View and Customize Shortcuts > Custom Shortcuts";
// The KDE place, expected both from commandBindingPlace("KDE") and inside the refused-portal alert
// for a KDE session.
constexpr auto kdePlace = "System Settings > Keyboard > Shortcuts > Add New > Command or Script";
// Every no-tray notice is this opening, then one session-specific sentence, then noTrayEnd, as the
// first loop assembles it.
constexpr auto noTrayStart = "This desktop shows no tray icons, so Kaviplex has no icon to click.\n\n";
// Starts with a space so that it follows the session sentence directly.
constexpr auto noTrayEnd =
    " The settings window is open now; closing it keeps Kaviplex running. The icon, with its Settings and Quit "
    "entries, appears as soon as the desktop shows tray icons.";

// Fixes the shortcut and the toggle command so that each case differs only in way, whether the
// shortcut is in force, desktop, keyboard settings, tray and trigger. The trigger defaults to
// empty and is set only where the desktop's own words name the key.
PanelAccess session(Way way, bool inForce, const char* desktop, bool keyboardSettings, bool trayIcon,
                    const char* trigger = "") {
    // PanelAccess is filled field by field; the texts are computed from these fields alone.
    PanelAccess access;
    access.way = way;
    access.shortcutInForce = inForce;
    access.shortcut = "Ctrl+Shift+;";
    access.trigger = trigger;
    access.desktop = desktop;
    access.command = "Kaviplex --toggle";
    access.keyboardSettings = keyboardSettings;
    access.trayIcon = trayIcon;
    return access;
}

TEST(PanelAccess, EachSessionsTextsNameOnlyWhatOpensThePanelThere) {
    struct Case {
        const char* session;
        PanelAccess access;
        const char* alert;  // empty: no alert comes in that session
        const char* withoutTray;  // what the no-tray notice says opens the panel
    };
    // Each Way appears with the shortcut in force and not in force. The desktop strings
    // "ubuntu:GNOME" and "GNOME" must both give the GNOME place, and "sway" its own
    // configuration-file wording. An empty or unknown desktop gets the generic "where the desktop
    // can run a command" wording.
    const Case cases[] = {
        {"X11, key grabbed", session(Way::keyGrab, true, "XFCE", false, true), "",
         "Press Ctrl+Shift+; to open the search panel."},
        {"X11, key held by another program", session(Way::keyGrab, false, "XFCE", false, false), "",
         "Choose a shortcut in the settings window to open the search panel, or run \"Kaviplex --toggle\"."},
        {"portal, bound in the desktop's words", session(Way::portal, true, "KDE", true, false, "Meta+Space"), "",
         "Press Meta+Space to open the search panel."},
        {"portal, refused, with a tray", session(Way::portal, false, "KDE", true, true),
         "The desktop did not give Kaviplex its global keyboard shortcut. To open and close the search panel "
         "with Ctrl+Shift+; (or any other key), bind this command to the key in System Settings > Keyboard > "
         "Shortcuts > Add New > Command or Script:\n\nKaviplex --toggle\n\n\"Open Settings\" opens the keyboard "
         "settings. Until then, the tray icon opens the panel, and so does running the command.",
         "Choose a shortcut in the settings window to open the search panel, or run \"Kaviplex --toggle\"."},
        {"GNOME without the portal, its settings, a tray",
         session(Way::desktopCommand, false, "ubuntu:GNOME", true, true),
         "This desktop does not let Kaviplex take a global keyboard shortcut itself. To open and close the search "
         "panel with Ctrl+Shift+; (or any other key), bind this command to the key in Settings > Keyboard > View and "
         "Customize Shortcuts > Custom Shortcuts:\n\nKaviplex --toggle\n\n\"Open Settings\" opens the keyboard "
         "settings. Until then, the tray icon opens the panel, and so does running the command.",
         "Bind \"Kaviplex --toggle\" to a key in Settings > Keyboard > View and Customize Shortcuts > Custom Shortcuts "
         "to open the search panel; running it opens the panel as well."},
        {"GNOME without the portal, no settings program, no tray",
         session(Way::desktopCommand, false, "GNOME", false, false),
         "This desktop does not let Kaviplex take a global keyboard shortcut itself. To open and close the search "
         "panel with Ctrl+Shift+; (or any other key), bind this command to the key in Settings > Keyboard > View and "
         "Customize Shortcuts > Custom Shortcuts:\n\nKaviplex --toggle\n\nUntil then, running the command opens the "
         "panel.",
         nullptr},
        {"GNOME without the portal, the command bound", session(Way::desktopCommand, true, "GNOME", true, false), "",
         "Press the key that runs \"Kaviplex --toggle\" to open the search panel."},
        {"Sway", session(Way::desktopCommand, false, "sway", false, false),
         "This desktop does not let Kaviplex take a global keyboard shortcut itself. To open and close the search "
         "panel with Ctrl+Shift+; (or any other key), bind this command to the key in Sway's configuration file (a "
         "bindsym line):\n\nKaviplex --toggle\n\nUntil then, running the command opens the panel.",
         "Bind \"Kaviplex --toggle\" to a key in Sway's configuration file (a bindsym line) to open the search "
         "panel; running it opens the panel as well."},
        {"a desktop not known to bind commands, no tray", session(Way::desktopCommand, false, "", false, false),
         "This desktop does not let Kaviplex take a global keyboard shortcut itself. Running this command opens and "
         "closes the search panel:\n\nKaviplex --toggle\n\nWhere the desktop can run a command for a key, bind it to "
         "Ctrl+Shift+; (or any other key).",
         "Run \"Kaviplex --toggle\" to open the search panel; where the desktop can run a command for a key, bind it "
         "to one."},
        {"a desktop not known to bind commands, a tray", session(Way::desktopCommand, false, "weston", false, true),
         "This desktop does not let Kaviplex take a global keyboard shortcut itself. Running this command opens and "
         "closes the search panel:\n\nKaviplex --toggle\n\nWhere the desktop can run a command for a key, bind it to "
         "Ctrl+Shift+; (or any other key). The tray icon opens the panel as well.",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        // Dereferences the first character: every alert is a literal, and an empty one skips the
        // word-for-word alert check.
        if (*c.alert) {
            EXPECT_EQ(c.access.alertText().toStdString(), c.alert);
        }
        // A null no-tray text skips only the word-for-word check; the second loop still checks
        // that case.
        if (c.withoutTray) {
            EXPECT_EQ(c.access.noTrayHostText().toStdString(), std::string(noTrayStart) + c.withoutTray + noTrayEnd);
        }
    }
    // Whatever the rest of the session, a text names the tray icon only
    // where it is, "Open Settings" only where it opens something, and the
    // settings window's shortcut only where the program can take one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        // alertText() is read for every case, even those whose expected alert is empty. So the
        // grabbed X11 session, which has a tray, must still name the tray icon.
        const QString alert = c.access.alertText();
        EXPECT_EQ(alert.contains("tray icon"), c.access.trayIcon);
        EXPECT_EQ(alert.contains("Open Settings"), c.access.keyboardSettings);
        // True only for keyGrab or portal without the shortcut in force, e.g. the X11 key held by
        // another program and the refused portal; a desktop-command session never offers the
        // settings window's shortcut.
        EXPECT_EQ(c.access.noTrayHostText().contains("Choose a shortcut"),
                  c.access.way != Way::desktopCommand && !c.access.shortcutInForce);
    }
    // commandBindingPlace is static and looks only at the desktop string.
    EXPECT_EQ(PanelAccess::commandBindingPlace("KDE"), kdePlace);
    EXPECT_EQ(PanelAccess::commandBindingPlace("GNOME-Classic:GNOME"), gnomePlace);
}

// Reads and presses the alert's buttons by their visible text, with '&' mnemonic markers removed
// so that "&Later" matches "Later".
class PanelAccessAlert : public ::testing::Test {
protected:
    // Sorted so the comparison does not depend on the order the buttons were added in.
    static QStringList buttons(QMessageBox* alert) {
        QStringList titles;
        for (QAbstractButton* button : alert->buttons())
            titles << button->text().remove('&');
        titles.sort();
        return titles;
    }
    // Clicks every button whose text matches; a title with no match clicks nothing.
    static void click(QMessageBox* alert, const QString& title) {
        for (QAbstractButton* button : alert->buttons())
            if (button->text().remove('&') == title)
                button->click();
    }

    // Programs the alert can launch; launched() reads back each run with its arguments.
    test::FakePrograms programs_;
};

TEST_F(PanelAccessAlert, WaitsForNothingAndOffersTheKeyboardSettingsWhereTheyCanBeOpened) {
    // Without an installed control center there would be nothing for "Open Settings" to open.
    programs_.install("gnome-control-center");
    // Environment and session both say GNOME, so nothing disagrees about which settings program to
    // run.
    const test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    // QPointer turns null once the message box is deleted, which is how the test sees that an
    // answered alert goes away.
    QPointer<QMessageBox> alert = session(Way::desktopCommand, false, "GNOME", true, false).showAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    // Non-modal: showAlert() returns at once with the box on screen instead of blocking on it.
    EXPECT_EQ(alert->windowModality(), Qt::NonModal);
    EXPECT_EQ(alert->objectName(), "globalShortcutAlert");
    EXPECT_EQ(alert->text(), "Global Shortcut Unavailable");
    EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    EXPECT_TRUE(alert->informativeText().contains("\n\nKaviplex --toggle\n\n"));
    EXPECT_EQ(buttons(alert), (QStringList{"Later", "Open Settings"}));

    click(alert, "Open Settings");
    // One launch, the control center with the single argument "keyboard".
    EXPECT_EQ(programs_.launched(), programs_.path("gnome-control-center") + " keyboard\n");
    // qWaitFor keeps the event loop running for up to 2000 ms, which a deferred deletion of the
    // box needs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return alert.isNull(); }, 2000)) << "answered, it goes";

    alert = session(Way::desktopCommand, false, "GNOME", true, false).showAlert();
    // Clears the record of the first launch, so that anyLaunched() below sees only what "Later"
    // does.
    programs_.remove("launched");
    click(alert, "Later");
    EXPECT_TRUE(QTest::qWaitFor([&] { return alert.isNull(); }, 2000));
    // Gives a late launch time to show up before checking that none happened.
    QTest::qWait(200);
    EXPECT_FALSE(programs_.anyLaunched());

    // Nothing to open: no button that would do nothing.
    alert = session(Way::desktopCommand, false, "sway", false, false).showAlert();
    // The sway session has no keyboard settings, so a single OK takes the place of "Later" and
    // "Open Settings".
    EXPECT_EQ(buttons(alert), QStringList{"OK"});
    click(alert, "OK");
    EXPECT_TRUE(QTest::qWaitFor([&] { return alert.isNull(); }, 2000));
}

}  // namespace
}  // namespace kaviplex
