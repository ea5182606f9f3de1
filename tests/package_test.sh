#!/usr/bin/env bash
# The Debian package as cpack makes it from this build (into a folder of the test's own, so
# ./setup.sh package's one in the build folder is left alone): its files and their places, its
# control fields and dependencies; unpacked, its programs run (grabador-cli detect against the
# emulator); and lintian, desktop-file-validate, appstreamcli and the manual pages' render.
#   package_test.sh BUILD_DIR PROJECT_VERSION GRABADOR_EMULATOR
set -uo pipefail
build=$1
version=$2
emulator=$3

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
need() {
    command -v "$1" >/dev/null || {
        echo "FAIL: $1 is missing: apt-get install $2 (./setup.sh installs it)" >&2
        exit 1
    }
}
need cpack cmake
need dpkg-deb dpkg
need lintian lintian
need desktop-file-validate desktop-file-utils
need appstreamcli appstream
need groff groff-base
need man man-db
need file file
need pkg-config pkg-config

scratch=$(mktemp -d)
emulator_pid=
cleanup() {
    [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack did not make the package" >&2
    exit 1
fi
debs=("$scratch"/out/grabador_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: expected one grabador_*.deb, got: ${debs[*]}" >&2
    exit 1
fi
deb=${debs[0]}
architecture=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "grabador_${version}-1_${architecture}.deb" ] ||
    fail "package file named $(basename "$deb")"

# Every file in its Debian place, and nothing else.
completions=$(pkg-config --variable=completionsdir bash-completion)
expected_files=$(sort <<EOF_FILES
./usr/bin/grabador
./usr/bin/grabador-cli
./usr/bin/grabador-emulator
./usr/share/applications/grabador.desktop
./usr/share/icons/hicolor/scalable/apps/grabador.svg
./usr/share/icons/hicolor/64x64/apps/grabador.png
./usr/share/icons/hicolor/128x128/apps/grabador.png
./usr/share/metainfo/org.grabador.Grabador.metainfo.xml
./usr/share/man/man1/grabador.1.gz
./usr/share/man/man1/grabador-cli.1.gz
./usr/share/man/man1/grabador-emulator.1.gz
.${completions}/grabador-cli
./usr/share/doc/grabador/copyright
./usr/share/doc/grabador/changelog.Debian.gz
EOF_FILES
)
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
[ "$files" = "$expected_files" ] ||
    fail "package files differ from the expected places:"$'\n'"$(diff <(echo "$expected_files") <(echo "$files"))"
awk '{print $1, $2, $6}' <<<"$listing" | while read -r mode owner path; do
    [ "$owner" = root/root ] || echo "FAIL: $path is owned by $owner"
    case $path in
    */) [ "$mode" = drwxr-xr-x ] || echo "FAIL: $path has mode $mode" ;;
    ./usr/bin/*) [ "$mode" = -rwxr-xr-x ] || echo "FAIL: $path has mode $mode" ;;
    *) [ "$mode" = -rw-r--r-- ] || echo "FAIL: $path has mode $mode" ;;
    esac
done | grep . >&2 && fail "owners or modes above"

# Control fields; the dependencies are the real Qt libraries the programs link.
dpkg-deb -I "$deb" >"$scratch/info" || fail "dpkg-deb -I failed"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = grabador ] || fail "Package: $(field Package)"
[ "$(field Version)" = "${version}-1" ] || fail "Version: $(field Version), expected ${version}-1"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
name_and_address='^[^<]+ <[^@]+@[^>]+>$'
[[ $(field Maintainer) =~ $name_and_address ]] || fail "Maintainer: $(field Maintainer)"
[ "$(field Description | wc -l)" -ge 3 ] || fail "Description has no long part: $(field Description)"
depends=$(field Depends)
# One package name a line, alternatives ("a | b") included.
depended=$(tr ',|' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
for library in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libc6 libstdc++6; do
    grep -qxF "$library" <<<"$depended" || fail "Depends lacks $library: $depends"
done

# Unpacked, the programs run, with no display for the window's --version.
root=$scratch/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
# One licence, written the same everywhere.
grep -qx "License: MIT" "$root/usr/share/doc/grabador/copyright" || fail "copyright does not give MIT"
grep -q "<project_license>MIT</project_license>" "$root/usr/share/metainfo/org.grabador.Grabador.metainfo.xml" ||
    fail "the metainfo does not give MIT"
[ "$("$root/usr/bin/grabador-cli" --version)" = "grabador-cli $version" ] || fail "unpacked grabador-cli --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/grabador" --version)" = "grabador $version" ] ||
    fail "unpacked grabador --version without a display"
[ "$("$root/usr/bin/grabador-emulator" --version)" = "grabador-emulator $version" ] || fail "unpacked grabador-emulator --version"
for size in 64 128; do
    file "$root/usr/share/icons/hicolor/${size}x${size}/apps/grabador.png" | grep -q "PNG image data, $size x $size" ||
        fail "the ${size}x${size} icon is not a $size px PNG"
done

"$emulator" --sample --link "$scratch/programmer" >"$scratch/emulator.log" &
emulator_pid=$!
for _ in $(seq 100); do
    [ -e "$scratch/programmer" ] && break
    sleep 0.05
done
detected=$(GRABADOR_PORTS=$scratch/programmer timeout 20 "$root/usr/bin/grabador-cli" detect 2>&1)
status=$?
[ $status -eq 0 ] || fail "unpacked grabador-cli detect exited $status: $detected"
grep -qx "device: $scratch/programmer (COM1)" <<<"$detected" || fail "detect printed: $detected"
grep -qx "identification: PROM1.*" <<<"$detected" || fail "detect printed: $detected"

# The packaging checkers.
lintian --fail-on error --info "$deb" >"$scratch/lintian.log" 2>&1
status=$?
grep -E '^[EWI]: ' "$scratch/lintian.log"
[ $status -eq 0 ] || fail "lintian reports errors (exit $status)"
desktop-file-validate "$root/usr/share/applications/grabador.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.grabador.Grabador.metainfo.xml" >"$scratch/appstream.log" 2>&1 ||
    fail "appstreamcli validate: $(cat "$scratch/appstream.log")"

# The manual pages render without a warning and carry every section of their include file.
for page in "$root"/usr/share/man/man1/*.1.gz; do
    name=$(basename "$page" .1.gz)
    warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
    [ -z "$warnings" ] || fail "groff warns on $name.1: $warnings"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1 >"$scratch/$name.txt")
    [ -z "$warnings" ] || fail "man -l warns on $name.1: $warnings"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES TROUBLESHOOTING "SEE ALSO"; do
        grep -qx "$section" "$scratch/$name.txt" || fail "$name.1 has no $section section"
    done
    # Every option the program's --help lists is in its page.
    for option in $(env -u DISPLAY "$root/usr/bin/$name" --help | grep -oE '^  (-[a-zA-Z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
        grep -qF -- "$option" "$scratch/$name.txt" || fail "$name.1 lacks $option"
    done
done
grep -q "doctor" "$scratch/grabador-cli.txt" || fail "grabador-cli.1 does not describe doctor"

if [ "$failures" -ne 0 ]; then
    echo "$failures package checks failed" >&2
    exit 1
fi
echo "package: $(basename "$deb") passes every check"
