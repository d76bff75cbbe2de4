#!/usr/bin/env bash
# "Quit Kaviplex" ends the program within a few seconds whatever its indexer
# is doing, and so do SIGTERM and SIGINT, with status 0 as Quit (the default
# action of either would end it with 143 or 130 and skip its tear-down); run inside its own D-Bus session (dbus-run-session) under openbox
# with trayer as the tray host. The one watched folder holds a page of small
# text in five columns, whose recognition takes minutes on one core (one
# column about 15 s on the machine this was written on); the launch's scan
# starts reading it at once. The tear-down waits for the threads that read
# files, so without a limit of its own it would wait until the page is read.
#
# usage: quit-while-busy.sh KAVIPLEX ARTIFACT_DIR
set -euo pipefail

kaviplex=$1
artifacts=$2

failure_shot=quit-while-busy-failure.png
source "$(dirname "$0")/x-session.sh"

make_home
mkdir -p "$HOME/Pages" "$XDG_DATA_HOME/Kaviplex"
column=$(for i in $(seq 190); do echo "Line $i of a long page with many words to read"; done)
convert -size 6000x4600 xc:white -font DejaVu-Sans -pointsize 20 -fill black -annotate +20+40 "$column" \
    -annotate +1200+40 "$column" -annotate +2400+40 "$column" -annotate +3600+40 "$column" \
    -annotate +4800+40 "$column" "$HOME/Pages/page.png"
printf '{"watchedDirectories":["%s"],"hotkey":{"keyCode":41,"modifiers":1179648}}' "$HOME/Pages" \
    >"$XDG_DATA_HOME/Kaviplex/config.json"

start_x_server 1280x800x24
start_window_manager
start_tray_host

QT_QPA_PLATFORM=xcb "$kaviplex" >"$work/kaviplex.log" 2>&1 &
app=$!
pids+=($app)
wait_for 20 "the tray icon" sh -c "$(declare -f tray_icon); [ -n \"\$(tray_icon)\" ]"
wait_for 20 "the scan to begin" grep -q 'Found 1 images to process' "$work/kaviplex.log"
sleep 1
kill -0 "$app" || fail "the program ended before it was asked to"
quit_from_menu "$app"
# Without a journal the record lands in the program's output: the tear-down
# was indeed cut short, not done.
if [ ! -S /run/systemd/journal/socket ]; then
    grep -q 'Quitting took longer than' "$work/kaviplex.log" || fail "the page was read before the program ended"
fi
grep -q 'Indexed: page.png' "$work/kaviplex.log" && fail "the page was read before the program ended"
echo "PASS: Quit Kaviplex ended the program with status 0 after $quit_seconds s while its scan read a page"

for signal in TERM INT; do
    QT_QPA_PLATFORM=xcb "$kaviplex" >"$work/kaviplex.log" 2>&1 &
    app=$!
    pids+=($app)
    wait_for 20 "the scan to begin" grep -q 'Found 1 images to process' "$work/kaviplex.log"
    sleep 1
    started=$SECONDS
    kill -s "$signal" "$app"
    wait_for 10 "the program to end on SIG$signal" sh -c "! kill -0 $app"
    status=0
    wait "$app" || status=$?
    [ "$status" = 0 ] || fail "SIG$signal ended the program with status $status"
    if [ ! -S /run/systemd/journal/socket ]; then
        grep -q "Quitting on SIG$signal" "$work/kaviplex.log" || fail "no record of quitting on SIG$signal"
    fi
    echo "PASS: SIG$signal ended the program as Quit does, with status 0 after $((SECONDS - started)) s"
done
