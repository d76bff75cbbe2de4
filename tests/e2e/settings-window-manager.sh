#!/usr/bin/env bash
# The settings window under a real window manager at twice the scale, run
# inside its own D-Bus session (dbus-run-session): Xvfb at 1920x1080x24,
# openbox, trayer as the tray host, and the program at QT_SCALE_FACTOR=2,
# where the window's 600 high column is 1200 pixels, more than the screen.
# "Settings..." must place the window with its title bar on the screen, and
# must bring a minimised window back, visible and active.
#
# usage: settings-window-manager.sh KAVIPLEX ARTIFACT_DIR
set -euo pipefail

kaviplex=$1
artifacts=$2

failure_shot=settings-wm-failure.png
source "$(dirname "$0")/x-session.sh"

make_home

start_x_server 1920x1080x24
start_window_manager
start_tray_host

QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$kaviplex" >"$work/kaviplex.log" 2>&1 &
app=$!
pids+=($app)
wait_for 20 "tray icon" sh -c "$(declare -f tray_icon); [ -n \"\$(tray_icon)\" ]"
window_geometry "$(tray_icon)" i

choose_settings() {  # "Settings...", the first entry of the icon's menu
    xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 3
    sleep 0.7
    xdotool key Down Return
}
settings_window() { xdotool search --name '^Kaviplex Settings$' | head -n1; }
viewable() { xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }

choose_settings
wait_for 10 "settings window" sh -c "$(declare -f settings_window viewable); viewable \"\$(settings_window)\""
window=$(settings_window)
sleep 1  # the window manager frames it, the program may place it again
# The frame: the window plus the extents openbox draws around it.
read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
window_geometry "$window" ""
import -window root "$artifacts/settings-scale2.png"
frame_top=$((y - top)) frame_bottom=$((y + h + bottom)) frame_left=$((x - left)) frame_right=$((x + w + right))
echo "settings window ${w}x${h}+${x}+${y}; frame from ($frame_left,$frame_top) to ($frame_right,$frame_bottom)"
((top > 0)) || fail "openbox drew no title bar (extents $left $right $top $bottom)"
((frame_top >= 0 && frame_left >= 0 && frame_bottom <= 1080 && frame_right <= 1920)) ||
    fail "the frame reaches past the 1920x1080 screen"
((w == 900)) || fail "the window is $w wide, not 450 at twice the scale"
((h >= 900)) || fail "the window is only $h high where the screen has room for more"

# Minimised, the window comes back in front and active on "Settings...".
xdotool windowminimize "$window"
wait_for 10 "minimised window" sh -c "! xwininfo -id $window | grep -q 'Map State: IsViewable'"
choose_settings
wait_for 10 "restored window" viewable "$window"
wait_for 10 "active settings window" sh -c "[ \"\$(xdotool getactivewindow)\" = $window ]"
[ "$(settings_window)" = "$window" ] || fail "a second settings window was made"
sleep 0.5
import -window root "$artifacts/settings-restored.png"

kill -0 "$app" || fail "the program ended"
echo "PASS: at scale 2 the settings window ${w}x${h} lies inside the screen with its title bar; a minimised one comes back active"
