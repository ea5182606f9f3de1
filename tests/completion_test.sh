#!/usr/bin/env bash
# grabador-cli's bash completion, loaded as bash-completion loads it and asked as Tab asks:
# COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY checked. Then every command
# and option `grabador-cli --help` lists must be offered, so the two cannot drift apart.
#   completion_test.sh COMPLETION_FILE GRABADOR_CLI
set -uo pipefail
completion_file=$1
cli=$2

bash_completion=$(pkg-config --variable=datadir bash-completion 2>/dev/null)/bash-completion/bash_completion
[ -r "$bash_completion" ] || bash_completion=/usr/share/bash-completion/bash_completion
if [ ! -r "$bash_completion" ]; then
    echo "FAIL: bash-completion is not installed (apt-get install bash-completion)" >&2
    exit 1
fi
# shellcheck source=/dev/null
source "$bash_completion"
# shellcheck source=/dev/null
source "$completion_file"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# complete WORD... : the last word is the one being completed (may be empty).
complete_words() {
    COMP_WORDS=(grabador-cli "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _grabador_cli grabador-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}

offered() { printf '%s\n' "${COMPREPLY[@]}" | sort; }
# A loop, not grep -q: with pipefail, grep leaving early would fail the printf before it.
is_offered() {
    local item
    for item in "${COMPREPLY[@]}"; do [ "$item" = "$1" ] && return 0; done
    return 1
}

# complete_line "WORDS...": the line as typed, split at spaces; a line ending in a space (or
# an empty one) completes a new, empty word.
complete_line() {
    read -r -a typed <<<"$1"
    [[ $1 == *" " || -z $1 ]] && typed+=("")
    complete_words "${typed[@]}"
}

# expect_exactly "WORDS..." EXPECTED... : the offer is exactly these, in any order.
expect_exactly() {
    complete_line "$1"
    shift
    local want got
    want=$(printf '%s\n' "$@" | sort)
    got=$(offered)
    [ "$got" = "$want" ] ||
        fail "after [grabador-cli ${typed[*]}]: offered [${got//$'\n'/ }], expected [${want//$'\n'/ }]"
}

# expect_offers "WORDS..." EXPECTED... : the offer holds at least these.
expect_offers() {
    complete_line "$1"
    shift
    local item
    for item in "$@"; do
        is_offered "$item" || fail "after [${typed[*]}] \"$item\" is not offered (offered: ${COMPREPLY[*]})"
    done
}

# expect_not_offered "WORDS..." ITEM... : none of these is offered.
expect_not_offered() {
    complete_line "$1"
    shift
    local item
    for item in "$@"; do
        is_offered "$item" && fail "after [${typed[*]}] \"$item\" is offered but does not belong there"
    done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Commands and options in their places.
expect_exactly "" list detect read verify write erase blank doctor
expect_exactly "d" detect doctor
expect_exactly "-" --port --quiet --json --help --version --all --repeat --log
expect_exactly "read -" --bank --offset --length --format --output --map --port --quiet --json --help \
    --all --repeat --log
expect_exactly "erase -" --yes --port --quiet --json --help --all --repeat --log
expect_exactly "--quiet write --bank 3 -" --bank --offset --format --pad --yes --erase --map --port \
    --quiet --json --help --all --repeat --log
expect_exactly "--port /dev/ttyUSB0 verify --p" --pad --port
expect_exactly "verify --m" --map
expect_not_offered "erase -" --map
expect_exactly "detect -" --port --quiet --json --help --all --repeat --log
expect_exactly "doctor -" --port --quiet --json --help
expect_exactly "list -" --quiet --json --help
expect_exactly "blank -" --bank --offset --length --map --port --quiet --json --help --all --repeat --log
expect_exactly "verify --format " bin ihex srec
expect_exactly "--bank " 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15
expect_exactly "detect " # no file arguments
expect_exactly "unknown " # nothing to offer after a command grabador-cli does not know

# Serial devices for --port, in a tree standing in for /dev.
mkdir -p "$scratch/dev/serial/by-id"
touch "$scratch/dev/ttyUSB0" "$scratch/dev/ttyACM3" "$scratch/dev/sda" "$scratch/dev/ttyS0"
ln -s ../../ttyUSB0 "$scratch/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"
export GRABADOR_DEV_ROOT=$scratch/dev
devices=("$scratch/dev/ttyUSB0" "$scratch/dev/ttyACM3"
    "$scratch/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0")
expect_exactly "--port " "${devices[@]}"
expect_exactly "-p " "${devices[@]}"
expect_exactly "read --port $scratch/dev/ttyA" "$scratch/dev/ttyACM3"
# --port=DEVICE, one word as the shell splits it at "=".
COMP_WORDS=(grabador-cli --port "=" "")
COMP_CWORD=3
COMP_LINE="grabador-cli --port="
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
_grabador_cli grabador-cli "" =
[ "$(offered)" = "$(printf '%s\n' "${devices[@]}" | sort)" ] || fail "--port= offered [${COMPREPLY[*]}]"
# A device outside those, by its path.
mkdir -p "$scratch/emulated"
ln -s /dev/null "$scratch/emulated/programmer"
expect_exactly "--port $scratch/emulated/pro" "$scratch/emulated/programmer"
unset GRABADOR_DEV_ROOT

# Files for the file arguments.
mkdir -p "$scratch/files/images"
touch "$scratch/files/chip.bin" "$scratch/files/bank3.rom"
cd "$scratch/files" || exit 1
expect_exactly "verify " bank3.rom chip.bin images
expect_exactly "write --bank 3 c" chip.bin
expect_exactly "read -o " bank3.rom chip.bin images
expect_exactly "read --output b" bank3.rom
expect_exactly "read --bank 2 -o ch" chip.bin
expect_exactly "--log b" bank3.rom
expect_exactly "write --offset 0x1000 --format ihex c" chip.bin
expect_exactly "erase " # erase takes no file
cd - >/dev/null || exit 1

# Everything --help lists is offered where it belongs.
help=$("$cli" --help) || fail "grabador-cli --help failed"
mapfile -t help_options < <(grep -oE '^  (-[a-zA-Z], )?--[a-z-]+' <<<"$help" | grep -oE -- '--[a-z-]+')
mapfile -t value_options < <(grep -E '^  (-[a-zA-Z], )?--[a-z-]+ <' <<<"$help" |
    grep -oE -- '(^  -[a-zA-Z]|--[a-z-]+)' | tr -d ' ')
mapfile -t commands < <(sed -n '/^Commands:/,/^$/p' <<<"$help" | grep -oE '^  [a-z]+' | tr -d ' ')
[ ${#help_options[@]} -ge 9 ] || fail "found only ${#help_options[@]} options in --help: ${help_options[*]}"
[ ${#commands[@]} -ge 6 ] || fail "found only ${#commands[@]} commands in --help: ${commands[*]}"

expect_offers "" "${commands[@]}"
declare -A offered_somewhere=()
complete_words -
for option in "${COMPREPLY[@]}"; do offered_somewhere[$option]=1; done
for command in "${commands[@]}"; do
    # The options the command's own line in --help shows must follow it.
    line=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | grep -E "^  $command( |$)")
    mapfile -t own < <(grep -oE -- '(--[a-z-]+|-[a-z] )' <<<"$line" | tr -d ' ')
    for short in "${own[@]}"; do
        if [[ $short != --* ]]; then
            long=$(grep -oE -- "^  $short, --[a-z-]+" <<<"$help" | grep -oE -- '--[a-z-]+')
            [ -n "$long" ] || fail "--help shows $short for $command but lists no such option"
            own=("${own[@]/$short/$long}")
        fi
    done
    [ ${#own[@]} -eq 0 ] || expect_offers "$command -" "${own[@]}"
    complete_words "$command" -
    for option in "${COMPREPLY[@]}"; do offered_somewhere[$option]=1; done
done
for option in "${help_options[@]}"; do
    [ -n "${offered_somewhere[$option]-}" ] || fail "$option from --help is never offered"
done
# After an option that takes a value, a value is completed, never a command or an option.
for option in "${value_options[@]}"; do
    expect_not_offered "read $option " detect read verify write erase doctor --port --quiet
done
[ ${#value_options[@]} -ge 6 ] || fail "found only ${#value_options[@]} options with values in --help"

# Each command is offered with exactly the options the program's table of commands gives it.
table=$("$cli" --commands-table) || fail "grabador-cli --commands-table failed"
mapfile -t table_lines <<<"$table"
table_commands=()
for line in "${table_lines[@]}"; do
    read -r -a fields <<<"$line"
    table_commands+=("${fields[0]}")
    expect_exactly "${fields[0]} -" "${fields[@]:1}"
done
[ ${#table_commands[@]} -ge 6 ] || fail "found only ${#table_commands[@]} commands in the table"
expect_exactly "" "${table_commands[@]}"

if [ "$failures" -ne 0 ]; then
    echo "$failures completion checks failed" >&2
    exit 1
fi
echo "completion: all checks passed (${#commands[@]} commands, ${#help_options[@]} options from --help)"
