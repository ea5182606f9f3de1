# bash completion for grabador-cli                                     -*- shell-script -*-

# The serial devices a programmer can be on. GRABADOR_DEV_ROOT stands in for /dev in tests.
_grabador_cli_serial_devices()
{
    local root=${GRABADOR_DEV_ROOT:-/dev} device
    for device in "$root"/ttyUSB* "$root"/ttyACM* "$root"/serial/by-id/*; do
        [[ -e $device ]] && printf '%s\n' "$device"
    done
}

_grabador_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
    -p | --port)
        local IFS=$'\n'
        mapfile -t COMPREPLY < <(compgen -W "$(_grabador_cli_serial_devices)" -- "$cur")
        # Any other device (a symbolic link, an emulator's pseudo-terminal) by its path.
        [[ ${#COMPREPLY[@]} -eq 0 ]] && _filedir
        return
        ;;
    -b | --bank)
        mapfile -t COMPREPLY < <(compgen -W "$(printf '%s ' {0..15})" -- "$cur")
        return
        ;;
    -o | --output | --log)
        _filedir
        return
        ;;
    --format)
        mapfile -t COMPREPLY < <(compgen -W "bin ihex srec" -- "$cur")
        return
        ;;
    --offset | --length)
        # A number of the user's own, decimal or 0x-hex.
        return
        ;;
    esac
    $split && return

    # The command is the first word that is neither an option nor an option's value.
    local command='' i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        -p | --port | -b | --bank | -o | --output | --offset | --length | --format | --log) ((i++)) ;;
        -*) ;;
        *)
            command=${words[i]}
            break
            ;;
        esac
    done

    local everywhere="--port --quiet --json --help" several="--all --repeat --log" options
    local takes_file=
    case $command in
    '')
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$everywhere $several --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "list detect read verify write erase blank doctor" \
                -- "$cur")
        fi
        return
        ;;
    list)
        [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W "--quiet --json --help" -- "$cur")
        return
        ;;
    doctor)
        options=''
        several=''
        ;;
    detect) options='' ;;
    read) options="--bank --offset --length --format --output --map" ;;
    verify)
        options="--bank --offset --format --pad --map"
        takes_file=1
        ;;
    write)
        options="--bank --offset --format --pad --yes --erase --map"
        takes_file=1
        ;;
    erase) options="--yes" ;;
    blank) options="--bank --offset --length --map" ;;
    *) return ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options $everywhere $several" -- "$cur")
    elif [[ $takes_file ]]; then
        _filedir
    fi
} &&
    complete -F _grabador_cli grabador-cli

# ex: filetype=sh
