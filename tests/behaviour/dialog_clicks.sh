#!/usr/bin/env bash
# After OK on the error dialog, the next click on play must work. On an X server and window
# manager of its own, the script starts raylight in a folder that is then removed, so that
# every save fails, and ten times in a row clicks OK on the dialog, then play, with the real
# pointer, and waits for the dialog to come back.
# Usage: dialog_clicks.sh RAYLIGHT DIALOG_PROBE
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 RAYLIGHT DIALOG_PROBE" >&2; exit 2; }
program=$(realpath "$1")
probe=$(realpath "$2")

script_name="dialog clicks"
source "$(dirname "${BASH_SOURCE[0]}")/../support/script.sh"

# A server of its own: nothing else moves this pointer, and the window manager stays here.
# `scratch` takes openbox's files too, and `work` is removed once the program runs.
start_x_session openbox

export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
openbox --sm-disable >/dev/null 2>&1 &
session_pids+=($!)
managed() { xdotool get_num_desktops >/dev/null 2>&1; }
wait_for 10 managed || fail "openbox did not start"

read -r ok_right ok_bottom < <("$probe") || fail "the probe could not place the OK button"

(cd "$work" && exec "$program") >"$scratch/output.txt" 2>&1 &
pid=$!

# The dialog is titled after the program.
find_dialog() {
    running
    dialog=$(windows_of "$pid" raylight | head -n 1)
    [ -n "$dialog" ]
}
no_dialog() { ! find_dialog; }
# The dialog in front, with the keyboard: shown behind the window, it would look like nothing.
dialog_in_front() { find_dialog && [ "$(xdotool getactivewindow 2>/dev/null)" = "$dialog" ]; }

window=
dialog=
wait_for 30 find_window || fail "no window named MainForm appeared within 30 s"
rmdir "$work" # from now on no file can be created there
say "raylight runs in a removed folder"

click_play() { click_at "$window" "${play_button[@]}"; }
click_ok() {
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove --window "$dialog" $((WIDTH - ok_right)) $((HEIGHT - ok_bottom)) click 1
}

click_play
wait_for 10 dialog_in_front || fail "the first click on play showed no error dialog in front"
for try in $(seq 1 10); do
    click_ok
    wait_for 5 no_dialog || fail "try $try: the dialog stayed after the click on OK"
    click_play
    wait_for 5 dialog_in_front || fail "try $try: the click on play after OK showed no dialog in front"
    say "try $try: OK, then play, showed the dialog again"
done
click_ok
wait_for 5 no_dialog || fail "the dialog stayed after the last click on OK"
running
say "ten tries in a row; all checks passed"
