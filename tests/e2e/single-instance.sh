#!/usr/bin/env bash
# One program per session, run inside its own D-Bus session
# (dbus-run-session) under openbox with trayer as the tray host: a second
# launch asks the running program over the bus to show its search panel and
# ends with status 0, leaving one process and one tray icon. Without a
# session bus a lock file does the same and the second launch only says that
# Kaviplex already runs. A launch that gets no answer on the bus says so in a
# message box. Either way the process is named Kaviplex, also after it
# started itself again to set its OpenMP limit.
#
# usage: single-instance.sh KAVIPLEX APPLICATION_ID ARTIFACT_DIR
set -euo pipefail

kaviplex=$1
id=$2
artifacts=$3/single-instance
rm -f "$artifacts"/*.png

source "$(dirname "$0")/x-session.sh"

make_home

start_x_server 1280x800x24
start_window_manager
start_tray_host

# The program's processes in this test's home: other tests may run theirs.
programs() {
    local pid
    for pid in $(pgrep -x Kaviplex || true); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "HOME=$HOME" && echo "$pid"
    done
}
tray_icons() {  # the program's windows inside the tray host's panel
    local panel
    panel=$(xwininfo -root -tree | grep '"panel": ("panel" "trayer")' | awk '{print $1}' | head -n1)
    # Without an id, xwininfo waits for a click on a window, for ever.
    [ -n "$panel" ] || { echo 0; return; }
    xwininfo -tree -id "$panel" | grep -c '"Kaviplex"' || true
}
one_tray_icon() { [ "$(tray_icons)" = 1 ]; }
panel_shown() {  # 680x500, centred, 200 below the top of the 1280 wide screen
    local id
    id=$(xwininfo -root -tree | grep '680x500+300+200' | awk '{print $1}' | head -n1)
    [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'
}

app=
start_first() {  # extra environment; started without the OpenMP limit, so it starts itself anew
    env -u OMP_THREAD_LIMIT "$@" QT_QPA_PLATFORM=xcb "$kaviplex" >"$work/kaviplex.log" 2>&1 &
    app=$!
    pids+=($app)
    wait_for 20 "the tray icon" one_tray_icon
    local name
    name=$(ps -o comm= -p "$app")
    [ "$name" = Kaviplex ] || fail "the process is named '$name'"
}
launch_again() {  # extra environment: runs a second launch, which must end at once with status 0
    local status=0
    env "$@" QT_QPA_PLATFORM=xcb timeout 30 "$kaviplex" >"$work/second.log" 2>&1 || status=$?
    [ "$status" = 0 ] || fail "the second launch ended with status $status: $(cat "$work/second.log")"
    grep -q 'Kaviplex already runs' "$work/second.log" || fail "the second launch said: $(cat "$work/second.log")"
    [ "$(programs | wc -l)" = 1 ] || fail "$(programs | wc -l) programs run after a second launch"
    [ "$(tray_icons)" = 1 ] || fail "$(tray_icons) tray icons after a second launch"
    kill -0 "$app" || fail "the first program ended"
}

# On the session bus: the second launch shows the running program's panel,
# and a third leaves it shown.
start_first
panel_shown && fail "the panel shows before anyone asked for it"
launch_again
echo "second launch on the bus: $(cat "$work/second.log")"
wait_for 10 "the panel the second launch asked for" panel_shown
import -window root "$artifacts/handed-over.png"
launch_again
sleep 1
panel_shown || fail "a third launch closed the panel"

# A running program that does not answer (stopped here): a launch waits for
# its answer, then says so in a message box besides standard output, and
# ends once the box is closed.
kill -STOP "$app"
QT_QPA_PLATFORM=xcb timeout 60 "$kaviplex" >"$work/second.log" 2>&1 &
second=$!
pids+=($second)
no_answer_box() { xdotool search --onlyvisible --pid "$second" --name '^Kaviplex$' 2>/dev/null | head -n1 | grep .; }
wait_for 30 "the box of the launch that got no answer" no_answer_box
import -window root "$artifacts/no-answer.png"
box=$(no_answer_box)
timeout 10 xdotool windowactivate --sync "$box" 2>/dev/null || timeout 10 xdotool windowfocus --sync "$box" || true
xdotool key Return
status=0
wait "$second" || status=$?
[ "$status" = 0 ] || fail "the launch that got no answer ended with status $status: $(cat "$work/second.log")"
grep -q 'Kaviplex already runs. It did not answer: ' "$work/second.log" ||
    fail "the launch that got no answer said: $(cat "$work/second.log")"
echo "launch without an answer: $(cat "$work/second.log")"
kill -KILL "$app"  # ends it stopped, with the call it never took
wait "$app" 2>/dev/null || true

# Without a session bus: the lock file keeps the second launch out.
failure_shot=no-bus.png
start_first -u DBUS_SESSION_BUS_ADDRESS
[ -f "$XDG_RUNTIME_DIR/$id.lock" ] || fail "no lock file $XDG_RUNTIME_DIR/$id.lock"
launch_again -u DBUS_SESSION_BUS_ADDRESS
echo "second launch without a bus: $(cat "$work/second.log")"
import -window root "$artifacts/no-bus.png"
kill "$app"
wait "$app" 2>/dev/null || true

echo "PASS: one process named Kaviplex and one tray icon; a second launch showed the panel over D-Bus, said in a box that a stopped program did not answer, and ended at the lock file without a bus"
