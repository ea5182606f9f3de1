#!/usr/bin/env bash
# ./setup.sh run --demo as a user runs it, on the built programs: in an X server of its own
# with openbox, the window closed as a desktop closes it. The script must exit 0, and its
# emulator and folder must be gone.
#   demo_test.sh SETUP_SH BUILD_DIR
set -euo pipefail
setup=$1
build_dir=$2

limit_tenths=300 # every wait: 30 s at most
work=$(mktemp -d)
xserver= windowmanager= demo= emulator=
cleanup() {
    for pid in $demo $emulator $windowmanager $xserver; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/demo.out" ] && sed 's/^/  demo: /' "$work/demo.out" >&2
    exit 1
}
# Polls until the command holds, up to the limit.
wait_for() {
    for _ in $(seq "$limit_tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
for tool in Xvfb xdotool openbox; do
    command -v "$tool" >/dev/null || fail "$tool is missing; ./setup.sh installs it"
done

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xserver=$!
read -r -t 30 number <"$work/display" || fail "Xvfb did not start"
export DISPLAY=":$number"
unset WAYLAND_DISPLAY XAUTHORITY
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work"
openbox --sm-disable --startup "touch $work/wm-ready" >/dev/null 2>&1 &
windowmanager=$!
wait_for test -e "$work/wm-ready" || fail "openbox did not start"

# The demo's folder is made in a temporary folder of the test's own, so what it leaves shows.
mkdir "$work/tmp"
TMPDIR="$work/tmp" GRABADOR_PREBUILT=1 GRABADOR_BUILD_DIR="$build_dir" QT_QPA_PLATFORM=xcb \
    bash "$setup" run --demo >"$work/demo.out" 2>&1 &
demo=$!

emulator_started() {
    emulator=$(pgrep -P "$demo" -f grabador-emulator || true)
    [ -n "$emulator" ]
}
wait_for emulator_started || fail "the demo started no emulator"
wait_for grep -q "Emulated programmer on COM1" "$work/demo.out" || fail "the demo said nothing"
window_shown() { xdotool search --onlyvisible --name '^Form1$' >"$work/window" 2>/dev/null; }
wait_for window_shown || fail "no window appeared"
window=$(head -n 1 "$work/window")
# Closed through the window manager, as its title bar's close button or Alt+F4 does.
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 ||
    fail "xdotool could not close the window"

demo_ended() { ! kill -0 "$demo" 2>/dev/null; }
wait_for demo_ended || fail "the demo still runs after its window closed"
status=0
wait "$demo" || status=$?
demo=
[ "$status" -eq 0 ] || fail "the demo exited with $status"
kill -0 "$emulator" 2>/dev/null && fail "the emulator ($emulator) still runs"
leftovers=$(ls -A "$work/tmp")
[ -z "$leftovers" ] || fail "the demo left $leftovers behind"
echo "PASS: the demo exited 0, its emulator and folder are gone"
