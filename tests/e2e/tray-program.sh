#!/usr/bin/env bash
# The tray program end to end, run inside its own D-Bus session
# (dbus-run-session): Xvfb at 1920x1080x24, picom for translucency, trayer as
# the tray host, a fake xdg-open first on PATH that records what it is given,
# and a home in a temporary folder whose watched folder holds three drawn
# images with known text, indexed by the core beforehand.
#
# usage: tray-program.sh KAVIPLEX INDEX_HELPER ARTIFACT_DIR
set -euo pipefail

kaviplex=$1
helper=$2
artifacts=$3

source "$(dirname "$0")/x-session.sh"

make_home_with_screenshots "$helper"

start_x_server 1920x1080x24

picom --config /dev/null --backend xrender --shadow >"$work/picom.log" 2>&1 &
pids+=($!)
start_tray_host

# Started without the OpenMP limit: the program sets it and starts anew.
env -u OMP_THREAD_LIMIT QT_QPA_PLATFORM=xcb "$kaviplex" >"$work/kaviplex.log" 2>&1 &
app=$!
pids+=($app)
wait_for 20 "the tray icon" sh -c "$(declare -f tray_icon); [ -n \"\$(tray_icon)\" ]"
tr '\0' '\n' </proc/$app/environ | grep -qx 'OMP_THREAD_LIMIT=1' || fail "the program runs without OMP_THREAD_LIMIT=1"

# The icon's window inside the tray, and its middle on screen.
icon=$(tray_icon)
window_geometry "$icon" i
# The icon shows the drawn glyph: dark strokes on the tray's white.
import -window root -crop "${iw}x${ih}+${ix}+${iy}" "$work/icon.png"
darkest=$(convert "$work/icon.png" -colorspace Gray -format '%[fx:minima]' info:)
awk -v d="$darkest" 'BEGIN { exit !(d < 0.3) }' || fail "the tray icon is blank (darkest grey $darkest)"

click_icon() {  # button
    xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click "$1"
}
panel_shown() {  # the panel, mapped, 680x500 at x 620 y 200 of the 1920 wide screen
    local id
    id=$(xwininfo -root -tree | grep '680x500+620+200' | awk '{print $1}' | head -n1)
    [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'
}
panel_gone() { ! panel_shown; }

click_icon 1
wait_for 10 "the panel at 620,200" panel_shown

# A click on the icon closes the panel, the next one opens a fresh one.
click_icon 1
wait_for 10 "the panel to close" panel_gone
click_icon 1
wait_for 10 "the panel to open again" panel_shown

xdotool type --delay 80 invoice
sleep 1
import -window root "$artifacts/search-panel.png"
convert "$artifacts/search-panel.png" -crop 680x500+620+200 +repage "$work/panel.png"
# The core reads the panel back: the query, the count and the card's caption.
seen=$("$helper" --read "$work/panel.png" | tr '\n' ' ')
echo "recognised on the panel: $seen"
grep -qi 'invoice' <<<"$seen" || fail "the query is not on the panel"
grep -q '1 result' <<<"$seen" || fail "the panel does not show 1 result"
grep -q 'invoice.png' <<<"$seen" || fail "the card of invoice.png is not on the panel"
grep -q 'weather.png' <<<"$seen" && fail "weather.png is shown for invoice"

xdotool key Return
wait_for 10 "xdg-open" test -s "$work/opened"
opened=$(cat "$work/opened")
[ "$opened" = "file://$HOME/Screenshots/invoice.png" ] || fail "xdg-open got '$opened'"
wait_for 10 "the panel to close after opening" panel_gone

# Escape closes a panel as well.
click_icon 1
wait_for 10 "the panel after opening" panel_shown
xdotool key Escape
wait_for 10 "the panel to close on Escape" panel_gone

# Ctrl+L previews the selection in a window titled with its file name;
# Ctrl+O still acts there, and opening closes the preview with the panel.
: >"$work/opened"
click_icon 1
wait_for 10 "the panel for the preview" panel_shown
xdotool type --delay 80 weather
xdotool key ctrl+l
wait_for 10 "the preview of weather.png" xdotool search --onlyvisible --name '^weather\.png$'
sleep 0.5
import -window root "$artifacts/preview.png"
xdotool key ctrl+o
wait_for 10 "xdg-open after Ctrl+O" test -s "$work/opened"
[ "$(cat "$work/opened")" = "file://$HOME/Screenshots/weather.png" ] || fail "Ctrl+O opened '$(cat "$work/opened")'"
wait_for 10 "the preview to close" sh -c '! xdotool search --onlyvisible --name "^weather\.png$"'
wait_for 10 "the panel to close after Ctrl+O" panel_gone

# "Show in File Manager" from a card's menu: no file manager answers on this
# session bus, so the folder opens.
: >"$work/opened"
click_icon 1
wait_for 10 "the panel for the menu" panel_shown
xdotool type --delay 80 meeting
sleep 0.5
# The first card: the left column, below the search row, divider and header.
xdotool mousemove $((620 + 12 + 78)) $((200 + 160)) click 3
sleep 0.7
# Up reaches the last entry whether or not the pointer rests on the first.
xdotool key Up Return
wait_for 10 "xdg-open after Reveal" test -s "$work/opened"
[ "$(cat "$work/opened")" = "file://$HOME/Screenshots" ] || fail "Reveal opened '$(cat "$work/opened")'"
wait_for 10 "the panel to close after Reveal" panel_gone

# Another application taking the keyboard hides the panel; the next click
# on the icon shows a fresh one.
click_icon 1
wait_for 10 "the panel before another application" panel_shown
xmessage -geometry +100+700 -title 'another application' 'another application' &
pids+=($!)
wait_for 10 "the other application" xdotool search --onlyvisible --name '^another application$'
xdotool search --onlyvisible --name '^another application$' windowfocus --sync
wait_for 10 "the panel to hide" panel_gone
click_icon 1
wait_for 10 "a new panel" panel_shown

kill -0 "$app" || fail "the program ended"

# "Settings..." in the icon's menu opens the settings window; a folder added
# through its chooser is indexed and the counts follow.
xdotool key Escape
wait_for 10 "the panel to close before the shortcut" panel_gone

# The global shortcut Ctrl+Shift+; opens and closes the panel while another
# application has the keyboard, also with Caps Lock on; with Alt held as
# well it is not the shortcut.
xdotool search --onlyvisible --name '^another application$' windowfocus --sync
for lock in off on; do
    [ "$lock" = on ] && xdotool key Caps_Lock
    xdotool key ctrl+shift+semicolon
    wait_for 10 "the panel from the shortcut (Caps Lock $lock)" panel_shown
    xdotool key ctrl+shift+semicolon
    wait_for 10 "the shortcut to close the panel (Caps Lock $lock)" panel_gone
done
xdotool key Caps_Lock
xdotool key ctrl+shift+alt+semicolon
sleep 1
panel_gone || fail "Ctrl+Shift+Alt+; opened the panel"

settings_shown() { xdotool search --onlyvisible --name '^Kaviplex Settings$'; }
indexed_count() { sqlite3 "$XDG_DATA_HOME/Kaviplex/kaviplex.db" 'SELECT count(*) FROM screenshots'; }
read_settings() {  # artifact name: prints the text the core recognises in the window
    import -window root "$artifacts/$1"
    # At twice the size the small digits of the counts are read as well.
    convert "$artifacts/$1" -crop "${sw}x${sh}+${sx}+${sy}" +repage -resize 200% "$work/settings.png"
    "$helper" --read "$work/settings.png" | tr '\n' ' '
}
mkdir -p "$HOME/Travel"
convert -size 960x260 xc:white -font DejaVu-Sans -pointsize 64 -fill black -annotate +40+150 'Train tickets' \
    "$HOME/Travel/tickets.png"
click_icon 3
sleep 0.7
xdotool key Down Return  # the menu's first entry
wait_for 10 "the settings window" settings_shown
settings=$(settings_shown | head -n1)
window_geometry "$settings" s
[ "$sw" = 450 ] || fail "the settings window is $sw wide"
seen=$(read_settings settings.png)
echo "recognised in the settings: $seen"
grep -q 'Watched Directories' <<<"$seen" || fail "the settings window shows no folders section"
grep -Eq 'Total indexed *3' <<<"$seen" || fail "the count does not show the 3 indexed screenshots"
# The keys are this desktop's.
grep -q 'Ctrl+Shift+;' <<<"$seen" || fail "the shortcut is not shown as Ctrl+Shift+;"
grep -q 'Ctrl+J' <<<"$seen" || fail "the panel's keys are not shown with Ctrl"
grep -Eqi 'Cmd|Opt\+|Finder|Quick Look' <<<"$seen" && fail "the settings window names another desktop's keys"

# "Add Directory..." sits below the heading and the one-row folder list.
xdotool mousemove $((sx + 60)) $((sy + 161)) click 1
wait_for 10 "the folder chooser" xdotool search --onlyvisible --name '^Choose a directory to watch for screenshots$'
sleep 0.5
xdotool type --delay 30 "$HOME/Travel"
xdotool key Return
wait_for 60 "the new folder's image in the store" sh -c "[ \"\$(sqlite3 '$XDG_DATA_HOME/Kaviplex/kaviplex.db' 'SELECT count(*) FROM screenshots')\" = 4 ]"
grep -q "\"$HOME/Travel\"" "$XDG_DATA_HOME/Kaviplex/config.json" || fail "config.json does not watch the new folder"
sleep 1
seen=$(read_settings settings-after.png)
echo "recognised in the settings after adding: $seen"
grep -q 'Travel' <<<"$seen" || fail "the folder list does not show the new folder"
grep -Eq 'Total indexed *4' <<<"$seen" || fail "the count does not show 4 screenshots"
echo "the settings window indexed $(indexed_count) screenshots"

# A screenshot saved into a watched folder while the open panel finds
# nothing for its query shows up there without another keystroke.
xdotool key ctrl+shift+semicolon
wait_for 10 "the panel for a query not found yet" panel_shown
xdotool type --delay 80 giraffe
panel_reads() {  # text: the core recognises it on the panel
    import -window root "$artifacts/live-panel.png"
    convert "$artifacts/live-panel.png" -crop 680x500+620+200 +repage "$work/live-panel.png"
    "$helper" --read "$work/live-panel.png" | tr '\n' ' ' | grep -q "$1"
}
wait_for 10 "the panel to find nothing" panel_reads 'No results found'
convert -size 960x260 xc:white -font DejaVu-Sans -pointsize 64 -fill black -annotate +40+150 'Giraffe sighting' \
    "$work/giraffe.png"
mv "$work/giraffe.png" "$HOME/Travel/giraffe.png"
wait_for 30 "the new screenshot on the open panel" panel_reads 'giraffe.png'
panel_reads '1 result' || fail "the panel does not show 1 result for the new screenshot"
xdotool key Escape
wait_for 10 "the panel to close after the new screenshot" panel_gone

# The panel floats above the settings window: a click into that window, on
# its part below the panel, closes the panel instead of leaving it on top.
click_icon 1
wait_for 10 "the panel over the settings window" panel_shown
((sy + sh - 20 > 700)) || fail "the settings window ends at $((sy + sh)), under the panel"
xdotool mousemove $((sx + 20)) $((sy + sh - 20)) click 1
wait_for 10 "the panel to close for the settings window" panel_gone

kill -0 "$app" || fail "the program ended"

# A second program, of another session (no bus, a runtime folder of its
# own), finds its shortcut held by the first: the grab is refused, the error
# record written (to standard error where no journal listens), and the
# program runs on without a shortcut.
mkdir -p "$work/home2" "$work/runtime2"
chmod 700 "$work/runtime2"
env -u DBUS_SESSION_BUS_ADDRESS HOME=$work/home2 XDG_DATA_HOME=$work/home2/data XDG_CONFIG_HOME=$work/home2/config \
    XDG_RUNTIME_DIR=$work/runtime2 QT_QPA_PLATFORM=xcb "$kaviplex" >"$work/second.log" 2>&1 &
second=$!
pids+=($second)
if [ -S /run/systemd/journal/socket ]; then
    sleep 3
else
    wait_for 20 "the second program's error record" grep -q 'another program holds this key combination' "$work/second.log"
fi
sleep 0.5
kill -0 "$second" || fail "the second program ended when its shortcut was taken: $(cat "$work/second.log")"
kill "$second"
# The first program still holds the shortcut.
xdotool key ctrl+shift+semicolon
wait_for 10 "the panel from the shortcut after the second program" panel_shown
xdotool key Escape
wait_for 10 "the panel to close" panel_gone

# "Quit Kaviplex", the last entry of the icon's menu, ends the program at once.
quit_from_menu "$app"
echo "quit took $quit_seconds s"
echo "PASS: panel at 620,200; 'invoice' found invoice.png; xdg-open got $opened; preview, Ctrl+O, Reveal, hiding, the shortcut, settings, a screenshot saved while the panel is open and Quit work"
