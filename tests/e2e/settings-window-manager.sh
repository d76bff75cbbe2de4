#!/usr/bin/env bash
# The settings window under a real window manager at twice the scale, run
# inside its own D-Bus session (dbus-run-session): Xvfb at 1920x1080x24,
# openbox, trayer as the tray host, and the program at QT_SCALE_FACTOR=2,
# where the window's 600 high column is 1200 pixels, more than the screen.
# "Settings..." must place the window with its title bar on the screen, and
# must bring a minimised window back, visible and active. The window carries
# the program's icon and the class the launcher names (StartupWMClass).
#
# usage: settings-window-manager.sh KAVIPLEX LAUNCHER ARTIFACT_DIR
set -euo pipefail

kaviplex=$1
launcher=$2
artifacts=$3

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
# Without an id, xwininfo waits for a click on a window, for ever.
viewable() { [ -n "$1" ] && xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }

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

# Its class is the launcher's, and its icon the program's: the first picture
# of _NET_WM_ICON (width, height, then ARGB pixels) looks like the installed
# icon drawn at its size.
class=$(xprop -id "$window" WM_CLASS | sed 's/.*= "[^"]*", "\([^"]*\)"/\1/')
startup_class=$(sed -n 's/^StartupWMClass=//p' "$launcher")
[ -n "$class" ] && [ "$class" = "$startup_class" ] ||
    fail "the window's class '$class' is not the launcher's StartupWMClass '$startup_class'"
xprop -id "$window" -notype -f _NET_WM_ICON 32c _NET_WM_ICON | /usr/bin/python3 -c '
import sys
values = [int(v) for v in sys.stdin.read().split("=", 1)[1].split(",")]
width, height = values[0], values[1]
print(width, height, file=sys.stderr)
pixels = values[2:2 + width * height]
sys.stdout.buffer.write(bytes(b for p in pixels for b in ((p >> 16) & 255, (p >> 8) & 255, p & 255, p >> 24)))
' >"$work/icon.rgba" 2>"$work/icon-size" || fail "the window has no icon: $(cat "$work/icon-size")"
read -r icon_w icon_h <"$work/icon-size"
convert -size "${icon_w}x${icon_h}" -depth 8 "rgba:$work/icon.rgba" "$artifacts/settings-window-icon.png"
convert "$(dirname "$0")/../../data/icon/kaviplex-256.png" -resize "${icon_w}x${icon_h}" "$work/installed-icon.png"
# compare ends with 1 for images that differ at all, and prints "absolute (normalised)".
difference=$(compare -metric RMSE "$artifacts/settings-window-icon.png" "$work/installed-icon.png" null: 2>&1 || true)
difference=$(sed 's/.*(\(.*\))/\1/' <<<"$difference")
echo "window class $class; icon ${icon_w}x${icon_h}, root mean square difference from the installed one $difference"
awk -v d="$difference" 'BEGIN { exit !(d < 0.05) }' || fail "the window's icon is not the program's (difference $difference)"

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
echo "PASS: at scale 2 the settings window ${w}x${h} lies inside the screen with its title bar; it has the program's icon and the launcher's class; a minimised one comes back active"
