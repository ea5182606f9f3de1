#!/usr/bin/env bash
# Runs each libFuzzer harness of a fuzz build for a while, from its seed corpus in the
# repository and what earlier runs found in the build folder, and says what each reached.
#   run_fuzzers.sh BUILD_DIR SECONDS [HARNESS...]
# GRABADOR_FUZZ_SEED sets libFuzzer's seed (1 unless given), so a run can be repeated.
set -uo pipefail
build=$1
seconds=$2
shift 2
source_dir=$(cd "$(dirname "$0")" && pwd)
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
    harnesses=(fuzz_load_file fuzz_invocation fuzz_dispatcher fuzz_identification
        fuzz_host_commands fuzz_system_text)
fi
seed=${GRABADOR_FUZZ_SEED:-1}
# The longest input of each harness. Real lines of every format are short, and without a
# limit the inputs grow to 4 KiB, which mostly makes every run slower: a few lines, a few
# records, a few blocks of 32 bytes fit.
max_len_of() {
    case "$1" in
    fuzz_load_file | fuzz_system_text) echo 1024 ;;
    fuzz_invocation | fuzz_host_commands) echo 512 ;;
    *) echo 256 ;;
    esac
}
# The dispatcher's runs at a bank's end handle a whole bank of bytes, ten times the others'
# cost: the fuzzer gives each input time in proportion to how fast it runs.
extra_options_of() {
    case "$1" in
    fuzz_dispatcher) echo -entropic_scale_per_exec_time=1 ;;
    esac
}
for harness in "${harnesses[@]}"; do
    if [ ! -x "$build/tests/fuzz/$harness" ]; then
        echo "no fuzz build in $build (./setup.sh fuzz makes it): nothing run"
        exit 77
    fi
done
mkdir -p "$build/findings"
failed=()
for harness in "${harnesses[@]}"; do
    mkdir -p "$build/corpus/$harness"
    log="$build/$harness.log"
    # New inputs go to the build folder's corpus; the repository's is only read.
    # shellcheck disable=SC2046 # the extra options are words of their own
    QT_QPA_PLATFORM=offscreen "$build/tests/fuzz/$harness" -seed="$seed" \
        -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -max_len="$(max_len_of "$harness")" $(extra_options_of "$harness") \
        -artifact_prefix="$build/findings/$harness-" \
        "$build/corpus/$harness" "$source_dir/corpus/$harness" >"$log" 2>&1
    status=$?
    reached=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | sed -E 's/^(#[0-9]+)[[:space:]]+[A-Z]+[[:space:]]+/\1 /; s/ lim:.*$//')
    runs=$(sed -nE 's/^stat::number_of_executed_units: *//p' "$log")
    if [ "$status" -eq 0 ]; then
        echo "$harness: ${runs:-?} runs, ${reached:-nothing}"
    else
        echo "$harness: FINDING (seed $seed), see $log:" >&2
        grep -E 'ERROR|property does not hold|SUMMARY|artifact|Seed' "$log" | head -n 8 >&2
        echo "  Copy the input into tests/fuzz/corpus/$harness/ and fix it: it is then a" \
            "regression case of the normal suite." >&2
        failed+=("$harness")
    fi
done
[ ${#failed[@]} -eq 0 ] || { echo "findings in: ${failed[*]}" >&2; exit 1; }
