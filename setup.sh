#!/usr/bin/env bash
# Installs what is missing, builds, then runs the application or the tests.
#   ./setup.sh run [--demo]   build and start the application (--demo: against the emulator)
#   ./setup.sh test           build and run every test
#   ./setup.sh bench          build and run the benchmark
#   ./setup.sh soak           build and run the long read/write soak
#   ./setup.sh campaign [--seed S] [--steps N] [--minutes M]
#                             build and run the seeded fault campaign against the emulator
#   ./setup.sh package        build the Debian package into the build folder
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ make pkg-config qt6-base-dev qt6-serialport-dev libxcb1-dev fonts-dejavu-core
    xvfb xdotool openbox srecord python3-intelhex
    help2man librsvg2-bin bash-completion dpkg-dev file
    lintian desktop-file-utils appstream man-db groff-base)
build_dir=${GRABADOR_BUILD_DIR:-build}

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    if ! "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; then
        "${sudo[@]}" apt-get update </dev/null
        "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
    fi
}

build() {
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build_dir" --parallel "$(nproc)"
}

run_demo() {
    local dir
    dir=$(mktemp -d)
    "$build_dir/emulator/grabador-emulator" --sample --paced --link "$dir/programmer" >"$dir/emulator.log" &
    local emulator=$!
    trap 'kill "$emulator" 2>/dev/null; wait "$emulator" 2>/dev/null; rm -rf "$dir"' EXIT
    for _ in $(seq 50); do [ -e "$dir/programmer" ] && break; sleep 0.1; done
    echo "Emulated programmer on COM1 ($(cat "$dir/emulator.log"))"
    GRABADOR_PORTS="$dir/programmer" "$build_dir/window/grabador"
}

command=${1:-run}
install_missing
build
case "$command" in
run)
    if [ "${2:-}" = "--demo" ]; then run_demo; else exec "$build_dir/window/grabador"; fi
    ;;
test)
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure \
        --parallel "$(nproc)" --timeout 300
    ;;
bench)
    "$build_dir/bench/grabador-bench"
    "$build_dir/bench/grabador-fleet-bench"
    # The window's figures count only when a real X server draws it.
    if [ -z "${DISPLAY:-}" ]; then
        command -v xvfb-run >/dev/null && exec xvfb-run -a "$build_dir/bench/grabador-window-bench"
        export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
    fi
    exec "$build_dir/bench/grabador-window-bench"
    ;;
soak)
    exec "$build_dir/bench/grabador-soak" "${2:-200}"
    ;;
campaign)
    exec /usr/bin/python3 tests/campaign/campaign.py --cli "$build_dir/cli/grabador-cli" \
        --emulator "$build_dir/emulator/grabador-emulator" "${@:2}"
    ;;
package)
    (cd "$build_dir" && cpack -G DEB)
    ;;
*)
    echo "usage: $0 run [--demo] | test | bench | soak [cycles] | campaign [options] | package" >&2
    exit 2
    ;;
esac
