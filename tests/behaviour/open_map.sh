#!/usr/bin/env bash
# Opens maps of the user's own with raylight on an X server of its own, as a user would:
# a non-square 8-bit and a 16-bit map are shown, computed and saved at their own size, a map
# that cannot be read is named on stderr, on one line, and in an error box that OK or Escape
# closes, and a wrong command line gets the usage. With GIS_MAPS (built where GDAL is), a
# georeferenced GeoTIFF is lit in metres and saved, and a damaged one gets the box.
# Usage: open_map.sh RAYLIGHT END_TO_END_CHECK RAYLIGHT_RENDER [GIS_MAPS]
set -euo pipefail

[ $# -eq 3 ] || [ $# -eq 4 ] ||
    { echo "usage: $0 RAYLIGHT END_TO_END_CHECK RAYLIGHT_RENDER [GIS_MAPS]" >&2; exit 2; }
program=$(realpath "$1")
check=$(realpath "$2")
render=$(realpath "$3") # the engine from the command line: the picture each map must give
gis_maps=${4:+$(realpath "$4")}

script_name="open map"
source "$(dirname "${BASH_SOURCE[0]}")/../support/script.sh"
start_x_session

map_size=(700 450) # wider than high, larger than the controls both ways

# Starts raylight with the arguments given, in the working directory; its standard error goes
# to output.txt, which fail() shows.
start() {
    (cd "$work" && exec "$program" "$@" >"$scratch/stdout.txt" 2>"$scratch/output.txt") &
    pid=$!
}

ended() { ! alive "$pid"; }

# Waits for raylight to end; its exit status in $status.
wait_for_end() {
    wait_for 20 ended || fail "raylight is still running"
    status=0
    wait "$pid" || status=$?
    pid=
}

# $1: 8 or 16 bits.
open_own_map() {
    local bits=$1 map="$scratch/map$1.png"
    "$check" make-map "$map" "${map_size[@]}" "$bits" || fail "cannot make the $bits-bit map"
    start "$map"
    window=
    wait_for 30 find_window MainForm || fail "no window named MainForm appeared within 30 s"
    check_window_size

    click_at "$window" "${play_button[@]}"
    wait_for 10 a_light_file || fail "no light-*.png appeared within 10 s of the click on play"
    mapfile -t entries < <(ls -A "$work")
    [ "${#entries[@]}" -eq 1 ] || fail "the play button left ${entries[*]}"
    local name=${entries[0]}
    "$check" light-png "$work/$name" "${map_size[@]}" ||
        fail "$name is no ${map_size[0]} x ${map_size[1]} truecolour light file"
    "$render" "$map" "$scratch/expected.png" >/dev/null ||
        fail "raylight-render could not light the $bits-bit map"
    "$check" same-pixels "$work/$name" "$scratch/expected.png" ||
        fail "$name is not the picture that raylight-render makes from the $bits-bit map"
    say "$bits bits: saved $name, ${map_size[0]} x ${map_size[1]}, raylight-render's picture"

    # Full size, each control shows its picture's top-left pixels one to one; a 16-bit map
    # by the high bytes of its samples.
    click_at "$window" $((map_area[0] + map_area[2] / 2)) $((map_area[1] + map_area[3] / 2))
    wait_for 10 shows "${light_area[@]}" "$work/$name" ||
        fail "at full size the light picture is not the file's: $(cat "$scratch/reason.txt")"
    shows "${map_area[@]}" "$map" ||
        fail "at full size the map is not the file's: $(cat "$scratch/reason.txt")"
    say "$bits bits: at full size both pictures show their top-left ${map_area[2]} x ${map_area[3]} pixels"

    kill -TERM "$pid"
    wait "$pid" || true
    pid=
    rm -f "$work"/*
}

# A GeoTIFF DEM of 120 x 90 cells of 30 m, with NoData: the play button saves the metres
# engine's picture of its heights with the boxes' start values.
open_gis_map() {
    "$gis_maps" "$scratch" || fail "cannot make the GeoTIFF maps"
    start "$scratch/dem.tif"
    window=
    wait_for 30 find_window MainForm || fail "GeoTIFF: no window named MainForm appeared within 30 s"
    check_window_size
    click_at "$window" "${play_button[@]}"
    wait_for 10 a_light_file || fail "GeoTIFF: no light-*.png appeared within 10 s of the click"
    local name
    name=$(ls -A "$work")
    "$check" light-png "$work/$name" 120 90 || fail "GeoTIFF: $name is no 120 x 90 light file"
    "$check" same-pixels "$work/$name" "$scratch/expected.png" ||
        fail "GeoTIFF: $name is not the metres engine's picture of the map"
    say "GeoTIFF: saved $name, the metres engine's picture with NoData black"
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
    rm -f "$work"/*
}

# $1: what the map is, $2: the key that closes the box (Return for OK, or Escape), $3: its
# path, $4: what stderr must say, from its start; the arguments after them, if any, are raylight's,
# else the path alone.
refuse_map() {
    if [ $# -gt 4 ]; then start "${@:5}"; else start "$3"; fi
    window=
    wait_for 30 find_window raylight || fail "$1: no error box appeared within 30 s"
    [ -z "$(windows_of "$pid" MainForm)" ] || fail "$1: the window showed beside the box"
    # The box has the keyboard once it is focused.
    timeout 10 xdotool windowfocus --sync "$window" || fail "$1: the box cannot take the keyboard"
    xdotool key "$2"
    wait_for_end
    [ "$status" = 1 ] || fail "$1: exit status $status, not 1"
    grep -qF "$4" "$scratch/output.txt" || fail "$1: stderr does not say \"$4\""
    [ -z "$(ls -A "$work")" ] || fail "$1: raylight wrote $(ls -A "$work")"
    say "$1: the box, $2, then exit 1; $(grep "^raylight: " "$scratch/output.txt")"
}

# $1: what is wrong, then the arguments.
usage_error() {
    local what=$1
    shift
    start "$@"
    wait_for_end
    [ "$status" = 2 ] || fail "$what: exit status $status, not 2"
    grep -q '^usage: raylight \[MAP\]$' "$scratch/output.txt" ||
        fail "$what: no usage on stderr"
    [ ! -s "$scratch/stdout.txt" ] || fail "$what: the usage went to stdout"
    say "$what: the usage, exit 2"
}

open_own_map 8
open_own_map 16

# Without the PNG signature a map goes to GDAL, or is refused where there is none.
echo "not a picture" >"$scratch/text.png"
refuse_map "a text file" Return "$scratch/text.png" "raylight: $scratch/text.png: "
if [ -n "$gis_maps" ]; then
    open_gis_map
    refuse_map "a damaged GeoTIFF" Return "$scratch/damaged.tif" "raylight: $scratch/damaged.tif: "
fi
refuse_map "a missing file" Escape "$scratch/missing.png" "raylight: $scratch/missing.png: cannot open"
# A name that holds a line break and an escape character stays on one line, written out.
refuse_map "a name with control characters" Return "$scratch/two"$'\n'"lines"$'\e'"[31m.png" \
    "raylight: $scratch/two\\nlines\\x1b[31m.png: cannot open"

usage_error "two maps" "$scratch/map8.png" "$scratch/map16.png"
usage_error "an unknown option" --fast
usage_error "an unknown option with a line break" $'--fa\nst'
grep -qF -- "--fa\\nst" "$scratch/output.txt" || fail "the unknown option is not on one line"

start --help
wait_for_end
[ "$status" = 0 ] || fail "--help: exit status $status, not 0"
grep -q '^usage: raylight \[MAP\]$' "$scratch/stdout.txt" || fail "--help: no usage on stdout"
[ ! -s "$scratch/output.txt" ] || fail "--help: it wrote to stderr"
say "--help: the usage on stdout, exit 0"

# After -- a name that starts with a hyphen is a map, here one in the working directory.
refuse_map "a map named like an option" Return -missing.png "raylight: -missing.png: cannot open" \
    -- -missing.png
say "all checks passed"
