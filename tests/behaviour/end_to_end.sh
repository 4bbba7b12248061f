#!/usr/bin/env bash
# Uses raylight as a user would, on an X server of its own: types a new ray angle, waits for
# the light picture to follow, presses play, and checks the saved file and the screen.
# Usage: end_to_end.sh RAYLIGHT END_TO_END_CHECK RAYLIGHT_RENDER HEIGHTMAP.png
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 RAYLIGHT END_TO_END_CHECK RAYLIGHT_RENDER HEIGHTMAP.png" >&2; exit 2; }
# The program runs in a folder of its own.
program=$(realpath "$1")
check=$(realpath "$2")
render=$(realpath "$3") # the engine from the command line, for the picture of the typed angle
heightmap=$(realpath "$4")

script_name="end to end"
source "$(dirname "${BASH_SOURCE[0]}")/../support/script.sh"

# On a shared server another program's window, a dialog centred on the screen for one, could
# cover this one or take the clicks.
start_x_session

start_grey=127

# Status of the checker's verdict on the light picture: 0 all start grey, 1 not; 2 when the
# window could not be read, which a later try may do.
light_grey_status() {
    if ! shot; then
        echo "the window could not be read" >"$scratch/reason.txt"
        return 2
    fi
    local status=0
    "$check" grey "$scratch/shot.xwd" "${light_area[@]}" "$start_grey" 2>"$scratch/reason.txt" ||
        status=$?
    [ "$status" -le 1 ] || fail "$(cat "$scratch/reason.txt")"
    return "$status"
}
light_is_grey() { light_grey_status; }
light_has_changed() {
    local status=0
    light_grey_status || status=$?
    [ "$status" -eq 1 ]
}

click() { click_at "$window" "$1" "$2"; }

# The light file's name for the local time now.
name_now() { date +light-%Y-%m-%d-%Hh%Mmn%S.png; }

cd "$work"
"$program" >"$scratch/output.txt" 2>&1 &
pid=$!

window=
wait_for 30 find_window || fail "no window named MainForm appeared within 30 s"
check_window_size
say "window $window at $X,$Y, $WIDTH x $HEIGHT"

wait_for 10 light_is_grey ||
    fail "the light picture never showed plain grey $start_grey: $(cat "$scratch/reason.txt")"
say "the light picture is plain grey $start_grey"

# Without a window manager the window takes the keyboard only when told to.
timeout 10 xdotool windowfocus --sync "$window" || fail "the window cannot take the keyboard"
click "${angle_box[@]}"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 40 60
say "typed 60 into the ray angle"

wait_for 10 light_has_changed || fail "the light picture is still plain grey 10 s after the change"
say "the light picture changed: $(cat "$scratch/reason.txt")"
[ -z "$(ls -A "$work")" ] || fail "the automatic refresh wrote $(ls -A "$work")"
say "the automatic refresh wrote nothing"

before=$(name_now)
click "${play_button[@]}"
wait_for 10 a_light_file || fail "no light-*.png appeared within 10 s of the click on play"
after=$(name_now)
mapfile -t entries < <(ls -A "$work")
[ "${#entries[@]}" -eq 1 ] || fail "the play button left ${entries[*]}"
name=${entries[0]}
[[ "$name" =~ ^light-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}h[0-9]{2}mn[0-9]{2}\.png$ &&
    ${#name} -eq 30 ]] || fail "the file is named $name"
[[ ! "$name" < "$before" && ! "$name" > "$after" ]] ||
    fail "$name is not named after the time of the click, between $before and $after"
"$check" light-png "$work/$name" || fail "$name is no 513 x 513 truecolour light file"
say "saved $name: 513 x 513, 8-bit truecolour, IHDR IDAT IEND only"
"$render" --angle 60 "$heightmap" "$scratch/angle60.png" >/dev/null ||
    fail "raylight-render could not make the picture for the angle 60"
"$check" same-pixels "$work/$name" "$scratch/angle60.png" ||
    fail "$name is not the light picture for the ray angle 60"
say "$name is the picture that raylight-render makes for the ray angle 60"

# Full size, the control shows the picture's top-left pixels one to one.
click $((light_area[0] + light_area[2] / 2)) $((light_area[1] + light_area[3] / 2))
wait_for 10 shows "${light_area[@]}" "$work/$name" ||
    fail "at full size the light picture is not the file's: $(cat "$scratch/reason.txt")"
say "at full size the light picture shows exactly the file's top-left ${light_area[2]} x ${light_area[3]} pixels"

running
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
say "raylight ended on SIGTERM with status $status; all checks passed"
