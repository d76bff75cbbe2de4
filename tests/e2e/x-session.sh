# What the end-to-end scripts share, sourced once `work` (the script's own
# temporary folder) and `artifacts` are set. The processes a script starts go
# into `pids` and end, last first, when the script exits; `fail` keeps a
# picture of the screen (named by `failure_shot`) and the program's output;
# `wait_for` polls; `start_x_server` starts Xvfb and exports its DISPLAY;
# `make_home` and `make_home_with_screenshots` prepare the home the program
# runs in; `start_window_manager` starts openbox.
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
    wait_for 10 "the window manager" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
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
