#!/usr/bin/env bash
# The tray program's two ways to refuse to start: without a display it says
# so on standard error; when its store cannot be opened it shows a message
# box and ends with status 1 once the box is closed. --help and --version
# need no display: they answer on standard output and end with status 0.
#
# usage: startup-failures.sh KAVIPLEX ARTIFACT_DIR
set -euo pipefail

kaviplex=$1
artifacts=$2
mkdir -p "$artifacts"

work=$(mktemp -d /tmp/kaviplex-e2e-XXXXXX)
xvfb=""
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# No display.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME="$HOME/.local/share" \
    "$kaviplex" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "without a display the program ended with $status"
grep -q 'DISPLAY is not set' "$work/err" || fail "no word of the display on standard error: $(cat "$work/err")"
echo "without a display: status 1, '$(cat "$work/err")'"

# --help and --version, without a display and with an option before them.
version=$(sed -n 's/^project(Kaviplex VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
for options in --help --version "--toggle --help"; do
    status=0
    # shellcheck disable=SC2086 # the options are words
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME="$HOME/.local/share" \
        "$kaviplex" $options >"$work/out" 2>"$work/err" || status=$?
    [ "$status" = 0 ] || fail "$options ended with $status: $(cat "$work/err")"
    [ ! -s "$work/err" ] || fail "$options wrote to standard error: $(cat "$work/err")"
    case $options in
    *--help) grep -q '^Usage: Kaviplex \[--toggle\]$' "$work/out" && grep -q '^  --toggle ' "$work/out" ||
        fail "$options printed: $(cat "$work/out")" ;;
    --version) [ "$(cat "$work/out")" = "Kaviplex $version" ] || fail "--version printed: $(cat "$work/out")" ;;
    esac
done
[ ! -e "$HOME/.local/share/Kaviplex" ] || fail "--help or --version made the data folder"
echo "--help and --version: status 0 on standard output without a display (Kaviplex $version)"

# A data folder that cannot be made: its parent is a file.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.2; done
export DISPLAY=:$(head -n1 "$work/display")
touch "$work/not-a-folder"
XDG_DATA_HOME="$work/not-a-folder" QT_QPA_PLATFORM=xcb "$kaviplex" >"$work/out" 2>&1 &
app=$!
box=""
for _ in $(seq 50); do
    box=$(xdotool search --onlyvisible --name '^Kaviplex$' 2>/dev/null | head -n1 || true)
    [ -n "$box" ] && break
    sleep 0.2
done
[ -n "$box" ] || { kill "$app"; fail "no message box about the store"; }
import -window root "$artifacts/store-failure.png"
xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box"
xdotool key Return
status=0
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.2; done
kill -0 "$app" 2>/dev/null && { kill "$app"; fail "the program goes on after the message box"; }
wait "$app" || status=$?
[ "$status" = 1 ] || fail "without a store the program ended with $status"
echo "without a store: a message box, then status 1"
