#!/usr/bin/env bash
# The tray program on a desktop whose tray host comes late, run inside its
# own D-Bus session (dbus-run-session): Xvfb at 1280x720x24 and openbox, no
# tray host at first. After the wait for one the program writes its error
# record, says how to reach it and opens its settings; then trayer comes up
# with a dark, pseudo-transparent panel, the icon shows in it, and is drawn
# light.
#
# usage: tray-host.sh KAVIPLEX ARTIFACT_DIR
set -euo pipefail

kaviplex=$1
artifacts=$2

failure_shot=tray-host-failure.png
source "$(dirname "$0")/x-session.sh"

make_home

start_x_server 1280x720x24
start_window_manager

QT_QPA_PLATFORM=xcb "$kaviplex" >"$work/kaviplex.log" 2>&1 &
app=$!
pids+=($app)
started=$SECONDS

notice_shown() { xdotool search --onlyvisible --name '^Kaviplex$'; }
settings_shown() { xdotool search --onlyvisible --name '^Kaviplex Settings$'; }
sleep 5
notice_shown >/dev/null && fail "the notice came before the wait for a tray host was over"
wait_for 20 "the notice that no tray shows the icon" notice_shown
wait_for 10 "the settings window" settings_shown
waited=$((SECONDS - started))
((waited >= 9)) || fail "the notice came after $waited s, before the wait for a tray host was over"
kill -0 "$app" || fail "the program ended without a tray"
if [ ! -S /run/systemd/journal/socket ]; then
    wait_for 5 "the error record" grep -q 'No tray host shows icons' "$work/kaviplex.log"
fi
sleep 0.5
import -window root "$artifacts/no-tray-host.png"

# A dark panel: the root's own background tinted with #202020, fully.
start_tray_host --transparent true --alpha 0 --tint 0x202020
wait_for 20 "the icon in the tray that came late" sh -c "$(declare -f tray_icon); [ -n \"\$(tray_icon)\" ]"
window_geometry "$(tray_icon)" i

# The darkest, lightest and mean grey of the icon's area on screen.
icon_greys() {
    import -window root -crop "${iw}x${ih}+${ix}+${iy}" "$work/icon.png"
    convert "$work/icon.png" -colorspace Gray -format '%[fx:minima] %[fx:maxima] %[fx:mean]\n' info:
}
icon_light() { read -r _ lightest _ < <(icon_greys); awk -v l="$lightest" 'BEGIN { exit !(l > 0.8) }'; }
wait_for 10 "the icon drawn light on the dark tray" icon_light
read -r darkest lightest mean < <(icon_greys)
# Mostly dark: the panel covers more of the icon's area than its strokes.
awk -v d="$darkest" -v m="$mean" 'BEGIN { exit !(d < 0.2 && m < 0.5) }' ||
    fail "the tray is not dark under the icon (greys $darkest to $lightest, mean $mean)"
import -window root "$artifacts/dark-tray.png"
convert "$work/icon.png" -scale 800% "$artifacts/dark-tray-icon.png"
echo "PASS: notice and settings after $waited s without a tray host; icon in the late dark tray, greys $darkest to $lightest (mean $mean)"
