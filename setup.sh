#!/usr/bin/env bash
# Installs what is missing, builds, then runs the application or the tests.
#   ./setup.sh run [--demo]   build and start the application (--demo: against the emulator)
#   ./setup.sh test           build and run every test, then the suites that parse outside
#                             bytes again with AddressSanitizer and UBSan, in build-sanitize/
#   ./setup.sh test --sanitize   every test with AddressSanitizer and UBSan, in build-sanitize/
#   ./setup.sh test --sanitize-parsers   only the sanitized suites that parse outside bytes
#   ./setup.sh fuzz [SECONDS]    build the fuzzers (clang) into build-fuzz/, run each a while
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
# Only ./setup.sh fuzz needs these: clang and its libFuzzer runtime.
fuzz_packages=(clang libclang-rt-14-dev)
build_dir=${GRABADOR_BUILD_DIR:-build}
configure_options=()
build_targets=()

install_missing() {
    local missing=()
    for p in "$@"; do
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
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure_options[@]}" >/dev/null
    cmake --build "$build_dir" --parallel "$(nproc)" "${build_targets[@]}"
}

sanitized_parser_suites=(tst_load_file tst_dispatcher tst_programmer_finder tst_emulator
    fuzz_load_file fuzz_invocation fuzz_dispatcher fuzz_identification fuzz_host_commands
    fuzz_system_text)

# The commands that build something else than everything into build/.
choose_build() {
    case "$1" in
    package) # only what the package holds
        build_targets=(--target grabador grabador-cli grabador-emulator packaging_files) ;;
    bench) # no test needs the benchmarks, so the ordinary build leaves them out
        build_targets=(--target grabador-bench grabador-fleet-bench grabador-window-bench) ;;
    soak)
        build_targets=(--target grabador-soak) ;;
    fuzz)
        build_dir=${GRABADOR_FUZZ_BUILD_DIR:-build-fuzz}
        configure_options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
            -DGRABADOR_FUZZ=ON -DBUILD_TESTING=OFF)
        build_targets=(--target fuzzers) ;;
    test)
        case "${2:-}" in
        --sanitize)
            build_dir=${GRABADOR_SANITIZE_BUILD_DIR:-build-sanitize}
            configure_options=(-DGRABADOR_SANITIZE=ON) ;;
        --sanitize-parsers) choose_sanitized_parsers_build ;;
        esac ;;
    esac
}

choose_sanitized_parsers_build() {
    build_dir=${GRABADOR_SANITIZE_BUILD_DIR:-build-sanitize}
    configure_options=(-DGRABADOR_SANITIZE=ON)
    build_targets=(--target "${sanitized_parser_suites[@]}" grabador-emulator)
}

# Every sanitizer report ends the program that made it, with the stack that led there.
sanitizer_environment() {
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:detect_leaks=1"
    export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
}

# The demo's emulator and folder, global so that the exit trap still finds them once
# run_demo has returned.
demo_dir=
demo_emulator=
end_demo() {
    if [ -n "$demo_emulator" ]; then
        kill "$demo_emulator" 2>/dev/null || true
        wait "$demo_emulator" 2>/dev/null || true
    fi
    if [ -n "$demo_dir" ]; then rm -rf "$demo_dir"; fi
}

run_demo() {
    demo_dir=$(mktemp -d)
    trap end_demo EXIT
    "$build_dir/emulator/grabador-emulator" --sample --paced --link "$demo_dir/programmer" \
        >"$demo_dir/emulator.log" &
    demo_emulator=$!
    for _ in $(seq 50); do [ -e "$demo_dir/programmer" ] && break; sleep 0.1; done
    echo "Emulated programmer on COM1 ($(cat "$demo_dir/emulator.log"))"
    GRABADOR_PORTS="$demo_dir/programmer" "$build_dir/window/grabador"
}

# The suites mostly wait on pseudo-terminals and timers, a tenth of a core each: on two cores
# eight at a time take half the time of four (63 s instead of 117 s, the longest suites first,
# tests/CMakeLists.txt), and still leave most of the processor to the sanitized build beside.
test_jobs=$(( $(nproc) < 8 ? 8 : $(nproc) ))

run_tests() { # [ctest option...]
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure \
        --parallel "$test_jobs" --timeout 300 "$@"
}

# The suites of the code that takes bytes from outside (files, the command line, the
# programmer, the host, the system), again under the sanitizers (test --sanitize-parsers).
sanitized_byte_parsers() {
    local pattern
    pattern="^($(IFS='|'; echo "${sanitized_parser_suites[*]}"))\$"
    sanitizer_environment
    echo "Under AddressSanitizer and UndefinedBehaviorSanitizer, in $build_dir:"
    run_tests -R "$pattern"
}

# The sanitized build that plain test makes beside the ordinary one, in a process group of its
# own so that an interrupted run ends all of it. Not a session of its own: the scheduler would
# give a new session's group of processes an equal share, whatever their priority.
sanitized_build=
end_sanitized_build() {
    if [ -n "$sanitized_build" ] && kill -0 "$sanitized_build" 2>/dev/null; then
        kill -- -"$sanitized_build" 2>/dev/null || true
    fi
}

# Plain test: the ordinary suite, then the sanitized suites of the outside bytes. Their build
# runs beside the ordinary build and suite at the lowest priority: it takes the processor time
# that those leave (the suites mostly wait on pseudo-terminals), so that on two cores the
# whole takes little more than the ordinary run.
test_everything() {
    local ordinary=$build_dir sanitized build_log status=0
    choose_sanitized_parsers_build
    sanitized=$build_dir
    build_log=$sanitized/build.log
    if [ "${GRABADOR_PREBUILT:-}" != 1 ]; then
        install_missing "${packages[@]}"
        cmake -S . -B "$sanitized" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure_options[@]}" \
            >/dev/null
        trap end_sanitized_build EXIT
        echo "Building the sanitized suites in $sanitized/ beside (its output: $build_log)"
        set -m
        nice -n 19 cmake --build "$sanitized" --parallel "$(nproc)" "${build_targets[@]}" \
            >"$build_log" 2>&1 </dev/null &
        sanitized_build=$!
        set +m
        build_dir=$ordinary
        configure_options=()
        build_targets=()
        build
    fi
    build_dir=$ordinary
    run_tests || status=$?
    if [ -n "$sanitized_build" ] && ! wait "$sanitized_build"; then
        sanitized_build=
        cat "$build_log"
        echo "The sanitized build in $sanitized/ failed" >&2
        return 1
    fi
    sanitized_build=
    build_dir=$sanitized
    sanitized_byte_parsers || status=$?
    return "$status"
}

command=${1:-run}
choose_build "$@"
if [ "$command" = test ] && [ -z "${2:-}" ]; then
    test_everything
    exit
fi
# GRABADOR_PREBUILT=1: the build folder is ready as it is (the tests run setup.sh so).
if [ "${GRABADOR_PREBUILT:-}" != 1 ]; then
    install_missing "${packages[@]}"
    if [ "$command" = fuzz ]; then install_missing "${fuzz_packages[@]}"; fi
    build
fi
case "$command" in
run)
    if [ "${2:-}" = "--demo" ]; then run_demo; else exec "$build_dir/window/grabador"; fi
    ;;
test)
    case "${2:-}" in
    --sanitize) sanitizer_environment; run_tests ;;
    --sanitize-parsers) sanitized_byte_parsers ;;
    *) run_tests ;;
    esac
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
fuzz)
    exec bash tests/fuzz/run_fuzzers.sh "$build_dir" "${2:-60}"
    ;;
*)
    echo "usage: $0 run [--demo] | test [--sanitize | --sanitize-parsers] | bench |" \
        "soak [cycles] | campaign [options] | package | fuzz [seconds]" >&2
    exit 2
    ;;
esac
