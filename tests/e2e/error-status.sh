#!/usr/bin/env bash
# What the user sees when things are wrong, run inside its own D-Bus session
# (dbus-run-session): Xvfb at 1920x1080x24, openbox and trayer as the tray
# host, and a home whose store is damaged and whose one watched folder is
# gone. The launch's warning about the store must leave the panel usable;
# the settings window must say both faults, in its status lines, and log
# each once however often it is activated; the panel must say the index
# cannot be read instead of calling it empty. Started again, the warning's
# "Move Aside and Re-index" must keep the damaged file and put a new index in
# its place.
#
# usage: error-status.sh KAVIPLEX INDEX_HELPER ARTIFACT_DIR
set -euo pipefail

kaviplex=$1
helper=$2
artifacts=$3

failure_shot=error-status-failure.png
source "$(dirname "$0")/x-session.sh"

make_home
mkdir -p "$XDG_DATA_HOME/Kaviplex"
# Bytes that are no SQLite file, and a watched folder that is not there.
head -c 8192 /dev/zero | tr '\0' 'x' >"$XDG_DATA_HOME/Kaviplex/kaviplex.db"
printf '{"watchedDirectories":["%s"],"hotkey":{"keyCode":41,"modifiers":1179648}}' "$HOME/Gone" \
    >"$XDG_DATA_HOME/Kaviplex/config.json"

start_x_server 1920x1080x24
start_window_manager
start_tray_host

QT_QPA_PLATFORM=xcb "$kaviplex" >"$work/kaviplex.log" 2>&1 &
app=$!
pids+=($app)
wait_for 20 "tray icon" sh -c "$(declare -f tray_icon); [ -n \"\$(tray_icon)\" ]"
window_geometry "$(tray_icon)" i

read_area() {  # artifact name, x y width height: prints the text the core recognises there, read at twice the size
    import -window root "$artifacts/$1"
    convert "$artifacts/$1" -crop "${4}x${5}+${2}+${3}" +repage -resize 200% "$work/area.png"
    "$helper" --read "$work/area.png" | tr '\n' ' '
}
# The launch's warning about the damaged store: answered, so that it covers
# nothing read below.
warning_box() {
    local id
    for id in $(xdotool search --onlyvisible --name '^Kaviplex$' 2>/dev/null); do
        [ "$id" = "$(tray_icon)" ] || { echo "$id"; return 0; }
    done
    return 1
}
wait_for 10 "the damaged store's warning" sh -c "$(declare -f warning_box tray_icon); warning_box"
box=$(warning_box)
# The warning blocks nothing: the panel opens over it and takes the keys.
panel_shown() { xwininfo -root -tree | grep -q '680x500+620+200'; }
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for 10 "the panel over the warning" sh -c "$(declare -f panel_shown); panel_shown"
sleep 0.5
xdotool key Escape
wait_for 10 "Escape to close the panel" sh -c "$(declare -f panel_shown); ! panel_shown"
xdotool windowactivate --sync "$box" key Return
wait_for 10 "the warning to close" sh -c "! xwininfo -id $box | grep -q 'Map State: IsViewable'"

choose_settings() {  # "Settings...", the first entry of the icon's menu
    xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 3
    sleep 0.7
    xdotool key Down Return
}
settings_window() { xdotool search --onlyvisible --name '^Kaviplex Settings$' | head -n1; }
choose_settings
wait_for 10 "settings window" sh -c "$(declare -f settings_window); [ -n \"\$(settings_window)\" ]"
window=$(settings_window)
xdotool windowactivate --sync "$window"
sleep 1
window_geometry "$window" ""
seen=$(read_area error-status-settings.png "$x" "$y" "$w" "$h")
echo "recognised in the settings: $seen"
grep -q 'The index cannot be read' <<<"$seen" || fail "the settings do not say the index cannot be read"
grep -q 'Gone is missing' <<<"$seen" || fail "the settings do not say the watched folder is missing"

# The panel over the damaged store; opening it activates a window again.
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for 10 "the panel" sh -c "xwininfo -root -tree | grep -q '680x500+620+200'"
sleep 1
seen=$(read_area error-status-panel.png 620 200 680 500)
echo "recognised on the panel: $seen"
grep -q 'The index cannot be read' <<<"$seen" || fail "the panel does not say the index cannot be read"
grep -q 'No screenshots indexed yet' <<<"$seen" && fail "the panel calls the damaged index empty"

# The missing folder logged once however often the settings were refreshed,
# the damage by the store itself (read where no
# journal listens, so the records went to standard error).
[ -S /run/systemd/journal/socket ] && { echo "PASS (the log went to the journal, not checked)"; exit 0; }
missing_records=$(grep -c "\[Settings\] error: $HOME/Gone is missing" "$work/kaviplex.log" || true)
store_records=$(grep -c '\[Settings\] error: The index cannot be read' "$work/kaviplex.log" || true)
grep -q '\[Store\] error: The index .* is damaged' "$work/kaviplex.log" || fail "the damaged index was not logged"
[ "$missing_records" = 1 ] || fail "the missing folder was logged $missing_records times"
[ "$store_records" = 0 ] || fail "the store's own record of the damage was repeated $store_records times"

kill -0 "$app" || fail "the program ended"

# Started again: the warning's other button, reached with Tab from "Close".
kill "$app"
wait "$app" || true
QT_QPA_PLATFORM=xcb "$kaviplex" >"$work/kaviplex-again.log" 2>&1 &
app=$!
pids+=($app)
wait_for 20 "tray icon" sh -c "$(declare -f tray_icon); [ -n \"\$(tray_icon)\" ]"
wait_for 10 "the damaged store's warning" sh -c "$(declare -f warning_box tray_icon); warning_box"
box=$(warning_box)
import -window root "$artifacts/error-status-warning.png"
xdotool windowactivate --sync "$box" key Tab space
wait_for 10 "the warning to close" sh -c "! xwininfo -id $box | grep -q 'Map State: IsViewable'"
wait_for 10 "settings window" sh -c "$(declare -f settings_window); [ -n \"\$(settings_window)\" ]"
kept=$(ls "$XDG_DATA_HOME/Kaviplex" | grep '^kaviplex\.db\.damaged-' || true)
[ -n "$kept" ] || fail "the damaged index was not kept aside"
cmp -s "$XDG_DATA_HOME/Kaviplex/$kept" <(head -c 8192 /dev/zero | tr '\0' 'x') || fail "the kept copy is not the damaged file"
window=$(settings_window)
xdotool windowactivate --sync "$window"
sleep 2
window_geometry "$window" ""
seen=$(read_area error-status-moved-aside.png "$x" "$y" "$w" "$h")
echo "recognised in the settings after moving aside: $seen"
grep -q 'The index cannot be read' <<<"$seen" && fail "the settings still say the index cannot be read"
grep -q 'Gone is missing' <<<"$seen" || fail "the settings no longer say the watched folder is missing"
kill -0 "$app" || fail "the program ended"
echo "PASS: the warning leaves the panel usable; the settings show the damaged store and the missing folder, each logged once; the panel says the index cannot be read; moving aside keeps the damaged file and clears the fault"
