#!/usr/bin/env bash
# The installed program: `cmake --install` into a temporary prefix puts the
# program, its library and its embedding model, the launcher named after the
# application id (a valid desktop entry that starts the installed program
# and names the icon and its windows' class) and the icon in the hicolor theme. The installed
# program loads its library from the prefix, and the installed library finds
# the model installed beside it.
#
# usage: installation.sh BUILD_DIR APPLICATION_ID MODEL_HELPER
set -euo pipefail

build=$1
id=$2
helper=$3

work=$(mktemp -d /tmp/kaviplex-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install: $(cat "$work/install.log")"
(cd "$prefix" && find . -type f -o -type l | sort) >"$work/files"
echo "installed:"
sed 's/^/  /' "$work/files"

program=$prefix/bin/Kaviplex
launcher=$prefix/share/applications/$id.desktop
[ -x "$program" ] || fail "no program at bin/Kaviplex"
[ -f "$launcher" ] || fail "no launcher share/applications/$id.desktop"
[ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon named $id"
[ -f "$prefix/share/icons/hicolor/48x48/apps/$id.png" ] || fail "no 48x48 icon named $id"
ls "$prefix"/lib*/libKaviplexCore.so.* >/dev/null 2>&1 || fail "no KaviplexCore library"

desktop-file-validate "$launcher" || fail "the launcher is no valid desktop entry"
grep -qx "Icon=$id" "$launcher" || fail "the launcher names another icon: $(grep ^Icon= "$launcher")"
# The class of the program's X11 windows (settings-window-manager.sh checks it on a real window).
grep -qx "StartupWMClass=Kaviplex" "$launcher" || fail "the launcher names no window class Kaviplex"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$launcher")
[ -x "$prefix/bin/$exec_program" ] || fail "the launcher starts '$exec_program', which is not in the prefix's bin"

# The program runs from the prefix with the library installed there: it
# starts, and without a display it says so.
library=$(ldd "$program" | awk '/libKaviplexCore/ {print $3}')
case $library in "$prefix"/*) ;; *) fail "the installed program loads its library from '$library'" ;; esac
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work" "$program" >"$work/out" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q 'DISPLAY is not set' "$work/out" || fail "the installed program ended with $status: $(cat "$work/out")"

# The installed library finds the model installed beside it, not the build's.
model=$(LD_LIBRARY_PATH=$(dirname "$library") "$helper" --model) || fail "the installed library finds no model"
case $model in "$prefix"/share/kaviplex/*) ;; *) fail "the installed library reads the model at '$model'" ;; esac

echo "PASS: program, library, model ($model), launcher and icons installed; the program loads $library"
