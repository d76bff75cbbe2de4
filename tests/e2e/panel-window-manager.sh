#!/usr/bin/env bash
# The search panel under a real window manager, run inside its own D-Bus
# session (dbus-run-session): Xvfb 3840x1080x24 split into two 1920x1080
# monitors, openbox, picom without blur, trayer, and a home whose watched folder
# holds three drawn images indexed by the core beforehand. The panel is
# opened with the global shortcut Ctrl+Shift+;, and once from the tray icon.
#
# usage: panel-window-manager.sh KAVIPLEX INDEX_HELPER ARTIFACT_DIR
set -euo pipefail

kaviplex=$1
helper=$2
artifacts=$3/panel-window-manager
rm -f "$artifacts"/*.png

source "$(dirname "$0")/x-session.sh"

make_home_with_screenshots "$helper"

start_x_server 3840x1080x24

# The monitors exist only once a window manager runs.
start_window_manager
xrandr --setmonitor left 1920/508x1080/286+0+0 screen
xrandr --setmonitor right 1920/508x1080/286+1920+0 none
[ "$(xrandr --listmonitors | head -n1)" = "Monitors: 2" ] || fail "xrandr made no two monitors: $(xrandr --listmonitors)"
picom --config /dev/null --backend xrender >"$work/picom.log" 2>&1 &
pids+=($!)
wait_for 10 "the compositor" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null && xdpyinfo | grep -q Composite'
# A tray host: without one the program opens its notice and settings
# window after a while, in front of the panel.
start_tray_host

app=
start_program() {  # extra environment
    env "$@" QT_QPA_PLATFORM=xcb "$kaviplex" >"$work/kaviplex.log" 2>&1 &
    app=$!
    pids+=($app)
    # The shortcut works once the program has grabbed it: pressed until the
    # panel shows, then closed again.
    local deadline=$((SECONDS + 20))
    until panel_shown; do
        ((SECONDS < deadline)) || fail "the program's shortcut never opened the panel"
        xdotool key ctrl+shift+semicolon
        sleep 1
    done
    close_panel
}
stop_program() {
    kill "$app"
    wait "$app" 2>/dev/null || true
}

# The panel is the program's one utility window; prints its frame on the
# root window as "x y width height", nothing when it is not shown.
panel_frame() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
        xprop -id "$id" _NET_WM_WINDOW_TYPE | grep -q UTILITY || continue
        xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
            /Width/ {w=$2} /Height/ {h=$2} END {print x, y, w, h}'
        return
    done
}
panel_id() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
        xprop -id "$id" _NET_WM_WINDOW_TYPE | grep -q UTILITY && { echo "$id"; return; }
    done
}
panel_shown() { [ -n "$(panel_frame)" ]; }
panel_gone() { ! panel_shown; }
panel_at() { [ "$(panel_frame)" = "$1" ]; }
# A press may be lost while the window manager still handles the activation
# of another window (seen once here): pressed again while no panel shows.
open_panel() {
    local attempt
    for attempt in 1 2 3; do
        xdotool key ctrl+shift+semicolon
        local deadline=$((SECONDS + 4))
        until panel_shown || ((SECONDS >= deadline)); do sleep 0.2; done
        panel_shown && { sleep 0.5; return; }
    done
    fail "the shortcut did not open the panel"
}
close_panel() {
    xdotool key Escape
    wait_for 10 "the panel to close" panel_gone
}
read_area() {  # artifact name, x y width height: prints the text the core recognises there
    import -window root "$artifacts/$1"
    convert "$artifacts/$1" -crop "${4}x${5}+${2}+${3}" +repage "$work/area.png"
    "$helper" --read "$work/area.png" | tr '\n' ' '
}

# Another application, placed and focused: an xmessage window.
other_window() {  # name, x, y
    xmessage -geometry "+$2+$3" -title "$1" "$1" &
    pids+=($!)
    wait_for 10 "the window $1" xdotool search --onlyvisible --name "^$1\$"
    xdotool search --onlyvisible --name "^$1\$" windowactivate --sync
}

start_program

# A click on the background keeps the panel and its query; a drag by the
# background moves it; another application taking the keyboard hides it.
other_window 'left window' 100 700
open_panel
panel_at "620 200 680 500" || fail "the panel opened at $(panel_frame), not 620 200 680 500"
xdotool type --delay 80 invoice
sleep 1
xdotool mousemove $((620 + 300)) $((200 + 62)) click 1  # right of the "1 result" header
sleep 1
panel_at "620 200 680 500" || fail "a click on the background left the panel at '$(panel_frame)'"
seen=$(read_area clicked.png 620 200 680 500)
echo "recognised on the clicked panel: $seen"
grep -qi 'invoice' <<<"$seen" || fail "the query is gone after a click on the background"
grep -q '1 result' <<<"$seen" || fail "the result is gone after a click on the background"

xdotool mousemove $((620 + 300)) $((200 + 62)) mousedown 1
for step in 1 2 3 4 5; do
    xdotool mousemove $((620 + 300 + step * 40)) $((200 + 62 + step * 30))
    sleep 0.1
done
xdotool mouseup 1
sleep 1
panel_at "820 350 680 500" || fail "a drag by 200,150 left the panel at '$(panel_frame)'"
seen=$(read_area dragged.png 820 350 680 500)
echo "recognised on the dragged panel: $seen"
grep -qi 'invoice' <<<"$seen" || fail "the query is gone after a drag"
# The keyboard is still the panel's.
xdotool key BackSpace
sleep 0.5
grep -qi 'invoic\b' <<<"$(read_area typed.png 820 350 680 500)" || fail "typing after the drag does not reach the field"

xdotool search --onlyvisible --name '^left window$' windowactivate --sync
wait_for 10 "the panel to hide for another application" panel_gone

# Without blur the backdrop hides what lies behind: a window full of words
# under the panel, none of which the core reads back on the panel.
words="zebra walnut copper violin marble harbor lantern pepper"
convert -size 1900x1060 xc:white -font DejaVu-Sans -pointsize 36 -fill black \
    -annotate +20+60 "$(for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do printf '%s %s\n' "$words" "$words"; done)" \
    "$work/words.png"
display -geometry +0+0 -title 'words' "$work/words.png" &
pids+=($!)
wait_for 10 "the window of words" xdotool search --onlyvisible --name '^words$'
xdotool search --onlyvisible --name '^words$' windowactivate --sync
sleep 0.5
open_panel
panel_at "620 200 680 500" || fail "the panel over the words opened at $(panel_frame)"
beside=$(read_area backdrop.png 0 200 600 500)
grep -qi 'walnut' <<<"$beside" || fail "the words beside the panel cannot be read: $beside"
seen=$(read_area backdrop.png 620 200 680 500)
echo "recognised on the panel over words: $seen"
for word in $words; do
    grep -qi "$word" <<<"$seen" && fail "'$word' behind the panel can be read through it"
done
xprop -id "$(panel_id)" _KDE_NET_WM_BLUR_BEHIND_REGION | grep -q 'not found' ||
    fail "the panel asks for blur the window manager does not offer"
close_panel

# The panel opens on the monitor of the window that has the keyboard, also
# with the pointer on the other monitor.
other_window 'right window' 2400 700
xdotool mousemove 300 300
open_panel
panel_at "2540 200 680 500" || fail "with the right window active the panel opened at $(panel_frame)"
import -window root "$artifacts/right-monitor.png"
close_panel
xdotool search --onlyvisible --name '^left window$' windowactivate --sync
xdotool mousemove 2500 300
open_panel
panel_at "620 200 680 500" || fail "with the left window active the panel opened at $(panel_frame)"
close_panel

# A click on the tray icon, which trayer puts at the top right of the left
# monitor, opens the panel on the monitor clicked, not on the one of the
# window that has the keyboard.
xdotool search --onlyvisible --name '^right window$' windowactivate --sync
window_geometry "$(tray_icon)" i
((ix + iw <= 1920)) || fail "the tray icon lies at $ix, not on the left monitor"
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for 10 "the panel the tray icon opens" panel_shown
panel_at "620 200 680 500" || fail "a click on the tray on the left monitor opened the panel at $(panel_frame)"
close_panel

# With no window active, the monitor under the pointer: the other windows
# are closed, and the window manager's last active window, the hidden panel,
# is no longer shown.
for pid in "${pids[@]}"; do
    if [ "$pid" != "$app" ] && ps -o comm= -p "$pid" | grep -Eq 'xmessage|display'; then
        kill "$pid"
        wait "$pid" 2>/dev/null || true
    fi
done
xdotool mousemove 2500 300
open_panel
panel_at "2540 200 680 500" || fail "with the pointer on the right the panel opened at $(panel_frame)"
close_panel
xdotool mousemove 300 300
open_panel
panel_at "620 200 680 500" || fail "with the pointer on the left the panel opened at $(panel_frame)"
close_panel
stop_program

# At a scale factor of 2 the panel lies inside its 1920x1080 monitor.
start_program QT_SCALE_FACTOR=2
xdotool mousemove 300 300
open_panel
read -r px py pw ph <<<"$(panel_frame)"
echo "the panel at scale 2: $px $py $pw $ph"
((px >= 0 && py >= 0 && px + pw <= 1920 && py + ph <= 1080)) || fail "at scale 2 the panel at $px $py $pw $ph leaves the monitor"
seen=$(read_area scale-2.png "$px" "$py" "$pw" "$ph")
echo "recognised on the panel at scale 2: $seen"
grep -q 'Recent' <<<"$seen" || fail "the panel at scale 2 does not show its recent list"
close_panel

# Where the window manager offers blur, the panel asks for it on its whole
# window (an empty region) and keeps its translucent backdrop. xprop writes
# one atom only, so the window manager's own list is gone from here on.
xprop -root -f _NET_SUPPORTED 32a -set _NET_SUPPORTED _KDE_NET_WM_BLUR_BEHIND_REGION
open_panel
blur=$(xprop -id "$(panel_id)" _KDE_NET_WM_BLUR_BEHIND_REGION)
echo "blur property: $blur"
grep -q '^_KDE_NET_WM_BLUR_BEHIND_REGION(CARDINAL)' <<<"$blur" || fail "the panel asks for no blur where the window manager offers it"
import -window root "$artifacts/blur-requested.png"
close_panel
stop_program

echo "PASS: click and drag keep the panel, another application hides it, no text through the backdrop, blur asked for where offered, the panel opens on the active monitor or on the tray's when its icon is clicked, and fits at scale 2"
