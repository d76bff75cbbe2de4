#!/usr/bin/env bash
# The program in a Wayland session, inside its own D-Bus session
# (dbus-run-session): Weston as the compositor, Qt's Wayland plugin, and the
# test portal (global-shortcuts-portal.py) as the desktop portal. Weston runs
# on its X11 backend inside Xvfb, which gives it a seat with a keyboard, so
# which window has the keyboard can be checked; its headless backend has no
# input device, and no window ever gets the keyboard there. The program gets
# no DISPLAY, so it runs on Wayland or not at all. Nothing here can look at
# the program's windows but Weston's own screenshots, so the program's state
# is read from its bus object (PanelVisible, VisibleWindows, FocusWindow).
#
# With the portal: the program binds the configured shortcut, an Activated
# signal opens the panel with the keyboard, dragging it moves it through the
# compositor, a second signal closes it, and the next launch finds its
# shortcut bound. A portal that refuses: the error record and the alert. No
# portal: the alert, and "Kaviplex --toggle" opens and closes the panel, and
# with no program running starts one that opens it.
#
# usage: wayland-session.sh KAVIPLEX APPLICATION_ID PORTAL ARTIFACT_DIR
set -euo pipefail

kaviplex=$1
id=$2
portal=$3
artifacts=$4/wayland-session
rm -f "$artifacts"/*.png

for tool in weston weston-screenshooter Xvfb; do
    command -v "$tool" >/dev/null || { echo "SKIP: needs $tool (scripts/install-deps installs it)"; exit 77; }
done
ls /usr/lib/*/qt6/plugins/platforms/libqwayland-* >/dev/null 2>&1 ||
    { echo "SKIP: needs Qt's Wayland plugin (qt6-wayland)"; exit 77; }

source "$(dirname "$0")/x-session.sh"

make_home
export XDG_CURRENT_DESKTOP=GNOME
start_x_server 1280x800x24
socket=kaviplex-e2e
# --debug offers the screenshot protocol.
weston --backend=x11-backend.so --use-pixman --socket=$socket --width=1200 --height=760 --debug \
    >"$work/weston.log" 2>&1 &
pids+=($!)
wait_for 10 "Weston" test -S "$XDG_RUNTIME_DIR/$socket"

# The program's state, as its bus object shows it.
property() {  # name
    dbus-send --session --print-reply --dest="$id" "/${id//.//}" org.freedesktop.DBus.Properties.Get \
        "string:$id" "string:$1" | tail -n +2
}
panel_shown() { property PanelVisible | grep -q 'boolean true'; }
panel_hidden() { property PanelVisible | grep -q 'boolean false'; }
panel_has_keyboard() { property FocusWindow | grep -q '"searchPanel"'; }
alert_shown() { property VisibleWindows | grep -q '"globalShortcutAlert"'; }
press_shortcut() {  # activation token
    dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
        io.github.kaviplex.TestPortal.Activate "string:$1" >/dev/null
}
calls() { grep -c "\"call\": \"$1\"" "$work/calls.log" || true; }
# Where the panel's 680 by 500 background lies in a screenshot, below
# Weston's top bar: "680x500+X+Y", Y counted from the bar's lower edge.
panel_frame() {  # screenshot
    convert "$1" -crop 1200x720+0+40 +repage -fill black -fuzz 1% +opaque 'srgb(239,239,239)' -format '%@' info:
}
screenshot() {  # name
    (cd "$work" && rm -f wayland-screenshot-*.png && WAYLAND_DISPLAY=$socket weston-screenshooter) &&
        mv "$work"/wayland-screenshot-*.png "$artifacts/$1"
}

portal_pid=
start_portal() {  # options
    : >"$work/portal.log"
    /usr/bin/python3 "$portal" --log "$work/calls.log" "$@" >"$work/portal.log" 2>&1 &
    portal_pid=$!
    pids+=($portal_pid)
    wait_for 10 "the portal" grep -q ready "$work/portal.log"
}
stop_portal() {
    kill "$portal_pid"
    wait "$portal_pid" 2>/dev/null || true
    rm -f "$work/calls.log"
}

app=
# The program on Weston alone, with no X11 display. Not a function, so that
# a program started in the background is the process whose id it leaves.
program=(env -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=$socket XDG_SESSION_TYPE=wayland "$kaviplex")
start_program() {
    "${program[@]}" >"$work/kaviplex.log" 2>&1 &
    app=$!
    pids+=($app)
    wait_for 20 "the program on the bus" panel_hidden
}
stop_program() {
    kill "$app"
    wait "$app" 2>/dev/null || true
}
no_journal() { [ ! -S /run/systemd/journal/socket ]; }

# With the portal.
failure_shot=portal.png
start_portal
start_program
wait_for 10 "the shortcut bound" grep -q '"BindShortcuts".*"preferred_trigger": "CTRL+SHIFT+semicolon"' "$work/calls.log"
alert_shown && fail "an alert with the portal at hand"
press_shortcut e2e-token
wait_for 10 "the panel the shortcut opens" panel_shown
wait_for 10 "the panel to take the keyboard" panel_has_keyboard
# The panel is shown before Weston has drawn it: the screenshot is taken
# again until its background is there.
panel_drawn() {
    screenshot panel.png && [[ $(panel_frame "$artifacts/panel.png") == 680x500+* ]]
}
wait_for 10 "the panel drawn" panel_drawn
# Dragged by its background, the panel moves with the pointer through
# Weston's own move (its window fills the X screen from the top left).
# Weston takes no position from the motion that brings the pointer into its
# window, so the pointer enters first and then moves to the panel.
where=$(panel_frame "$artifacts/panel.png")
read -r px py <<<"$(awk -F'[x+]' '{print $3, $4}' <<<"$where")"
xdotool mousemove 5 5 sleep 0.3 mousemove $((px + 340)) $((py + 40 + 300)) sleep 0.3 mousedown 1 \
    mousemove $((px + 360)) $((py + 40 + 340)) sleep 0.2 mousemove $((px + 460)) $((py + 40 + 480)) sleep 0.2 mouseup 1
expected="680x500+$((px + 120))+$((py + 180))"
for _ in $(seq 25); do  # Weston draws the move in its own time
    sleep 0.2
    screenshot dragged.png
    moved=$(panel_frame "$artifacts/dragged.png")
    [ "$moved" = "$expected" ] && break
done
[ "$moved" = "$expected" ] || fail "the dragged panel lies at $moved, from $where"
panel_shown && panel_has_keyboard || fail "the panel lost the keyboard in the drag"
press_shortcut ""
wait_for 10 "the panel the shortcut closes" panel_hidden
stop_program
start_program  # the desktop keeps the shortcut: no new binding, no dialog
wait_for 10 "the second launch's list" test "$(calls ListShortcuts)" = 2
sleep 1
[ "$(calls BindShortcuts)" = 1 ] || fail "the second launch bound its shortcut again"
press_shortcut ""
wait_for 10 "the panel the kept shortcut opens" panel_shown
stop_program
stop_portal
echo "with the portal: bound once, opened and closed by Activated, kept for the next launch"

# A portal whose dialog the user cancels.
failure_shot=refused.png
start_portal --cancel BindShortcuts
start_program
wait_for 10 "the alert after the refusal" alert_shown
if no_journal; then
    grep -q "Cannot register the global shortcut Ctrl+Shift+;: the desktop's dialog was cancelled" "$work/kaviplex.log" ||
        fail "no error record of the refusal"
fi
screenshot refused.png
stop_program
stop_portal

# No portal: the alert, then the command.
failure_shot=no-portal.png
start_program
wait_for 20 "the alert without a portal" alert_shown
if no_journal; then
    grep -q 'Cannot register the global shortcut Ctrl+Shift+;: this session offers no way to take global keys; bind the command' \
        "$work/kaviplex.log" || fail "no error record without a portal"
fi
screenshot no-portal-alert.png
"${program[@]}" --toggle >"$work/toggle.log" 2>&1 || fail "--toggle ended with status $?: $(cat "$work/toggle.log")"
[ ! -s "$work/toggle.log" ] || fail "--toggle said: $(cat "$work/toggle.log")"
wait_for 10 "the panel the command opens" panel_shown
wait_for 10 "the panel to take the keyboard" panel_has_keyboard
"${program[@]}" --toggle >"$work/toggle.log" 2>&1 || fail "the second --toggle ended with status $?"
wait_for 10 "the panel the command closes" panel_hidden
stop_program

# No program running: the command starts one that opens its panel, without
# the alert, since the desktop evidently runs the command.
failure_shot=toggle-starts.png
"${program[@]}" --toggle >"$work/kaviplex.log" 2>&1 &
app=$!
pids+=($app)
wait_for 20 "the panel of the program the command started" panel_shown
sleep 1
alert_shown && fail "the alert came although the desktop runs the command"
kill -0 "$app" || fail "the program the command started ended"
stop_program

status=0
"${program[@]}" --open >"$work/option.log" 2>&1 || status=$?
[ "$status" = 2 ] && grep -q 'unknown option --open; Kaviplex --help lists the options' "$work/option.log" ||
    fail "an unknown option ended with status $status: $(cat "$work/option.log")"

echo "PASS: on Weston with the portal the shortcut was bound once, opened the panel with the keyboard and closed it;" \
    "a refusing portal and no portal led to the alert; Kaviplex --toggle opened and closed the panel and started the program"
