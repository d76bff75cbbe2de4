# What the end-to-end scripts share, sourced once `artifacts` (the folder for
# the pictures a script takes) is set, and `failure_shot` where the script
# names its picture of a failure. It makes `artifacts` and the script's own
# temporary folder `work`, and removes the failure picture of an earlier run.
# The processes a script starts go into `pids` and end, last first, when the
# script exits; `fail` keeps a picture of the screen (named by
# `failure_shot`) and the program's output;
# `wait_for` polls; `start_x_server` starts Xvfb and exports its DISPLAY;
# `make_home` and `make_home_with_screenshots` prepare the home the program
# runs in; `start_window_manager` starts openbox, `start_tray_host` trayer;
# `tray_icon` finds the program's icon in it, `window_geometry` where a
# window is, `quit_from_menu` quits the program through the icon's menu.
mkdir -p "$artifacts"
rm -f "$artifacts/${failure_shot:-failure.png}"
work=$(mktemp -d /tmp/kaviplex-e2e-XXXXXX)

pids=()
cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
        # One that does not end on its own within 5 s is killed, so that
        # the test ends with its verdict instead of its time running out.
        for _ in {1..50}; do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -n "${DISPLAY:-}" ] && import -window root "$artifacts/${failure_shot:-failure.png}" 2>/dev/null || true
    [ -f "$work/kaviplex.log" ] && { echo "--- program output" >&2; cat "$work/kaviplex.log" >&2; }
    exit 1
}

# Polls a command until it succeeds; fails the test after `seconds`.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || fail "timed out waiting for $what"
        sleep 0.2
    done
}

# The X server picks a free display and tells its number.
start_x_server() {  # WIDTHxHEIGHTxDEPTH
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    exec 3>&-
    wait_for 10 "the X server" test -s "$work/display"
    export DISPLAY=:$(head -n1 "$work/display")
    wait_for 10 "the X server to answer" xdpyinfo
}

# A home in the work folder, with the private runtime folder a session has.
make_home() {
    export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
    export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/bin"
    chmod 700 "$XDG_RUNTIME_DIR"
}

start_window_manager() {
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    wait_for 30 "the window manager" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}

# trayer as the tray host, at the top right: a light panel unless trayer's
# options for another look are given.
start_tray_host() {  # [trayer options]
    local look=(--transparent false --tint 0xffffff)
    (($# > 0)) && look=("$@")
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true "${look[@]}" \
        >"$work/trayer.log" 2>&1 &
    pids+=($!)
    wait_for 10 "the tray host" sh -c 'xwininfo -root -tree | grep -q "\"panel\": (\"panel\" \"trayer\")"'
}

# The window of the program's icon inside the tray host's panel; nothing
# while there is none. Plain sh, so that `wait_for` can run it through
# `sh -c "$(declare -f tray_icon); ..."`.
tray_icon() { xwininfo -root -tree | grep -A6 '"panel": ("panel" "trayer")' | grep '"Kaviplex"' | awk '{print $1}'; }

# Sets PREFIXx, PREFIXy, PREFIXw and PREFIXh to where a window is on the
# screen and its size.
window_geometry() {  # window, prefix
    # Without an id, xwininfo would wait for a click on a window, for ever.
    [ -n "$1" ] || fail "no window to measure for ${2:-a window}"
    eval "$(xwininfo -id "$1" | awk -v p="$2" '/Absolute upper-left X/ {print p "x=" $4}
        /Absolute upper-left Y/ {print p "y=" $4} /Width/ {print p "w=" $2} /Height/ {print p "h=" $2}')"
}

# Chooses "Quit Kaviplex", the last entry of the tray icon's menu, and waits
# at most 10 s for the program (its process id) to end, with status 0; sets
# `quit_seconds` to how long it took after the choice.
quit_from_menu() {  # pid
    local status=0 started
    window_geometry "$(tray_icon)" quit_icon_
    xdotool mousemove $((quit_icon_x + quit_icon_w / 2)) $((quit_icon_y + quit_icon_h / 2)) click 3
    sleep 0.7
    xdotool key Up Return
    started=$SECONDS
    wait_for 10 "the program to quit" sh -c "! kill -0 $1"
    wait "$1" || status=$?
    [ "$status" = 0 ] || fail "Quit Kaviplex ended the program with status $status"
    quit_seconds=$((SECONDS - started))
}

# A home in the work folder with the folders the program uses, three drawn
# images with known text in ~/Screenshots indexed by the core (`helper`),
# and a fake xdg-open first on PATH that writes down what it was asked to
# open in $work/opened instead of opening it.
make_home_with_screenshots() {  # helper
    make_home
    mkdir -p "$HOME/Screenshots"

    draw() {  # file, background, ink, text
        convert -size 960x260 "xc:$2" -font DejaVu-Sans -pointsize 64 -fill "$3" -annotate +40+150 "$4" "$HOME/Screenshots/$1"
    }
    draw invoice.png white black 'Quarterly invoice'
    draw weather.png '#eef2f8' '#203060' 'Weather forecast'
    draw meeting.png white darkgreen 'Meeting agenda'
    local indexed
    indexed=$("$1" "$HOME/Screenshots" | tail -n 1)  # the scan prints its progress first
    [ "$indexed" = 3 ] || fail "the core indexed $indexed files, not 3"

    cat >"$work/bin/xdg-open" <<FAKE
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
FAKE
    chmod +x "$work/bin/xdg-open"
    export PATH=$work/bin:$PATH
}
