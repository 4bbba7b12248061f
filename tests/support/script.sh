# Shell helpers that the script tests source. Before sourcing, set `script_name`, the name the
# messages start with; `scratch`, if set, is where the program's output.txt lands.

say() { echo "$script_name: $*"; }

# Says what went wrong and what the program printed, and ends the script.
fail() {
    echo "$script_name: FAILED: $*" >&2
    if [ -s "${scratch:-}/output.txt" ]; then
        echo "raylight's output:" >&2
        cat "$scratch/output.txt" >&2
    fi
    exit 1
}

# Runs the command until it succeeds, for up to $1 seconds.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# Whether process $1 still runs; one that has ended but has not been waited for is a zombie.
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    [[ "${stat##*) }" != Z* ]]
}

# Starts an X server of the script's own, where no other program's window can cover the one
# under test and nothing else moves the pointer, and points DISPLAY at it. $1 is a folder for
# its files; its pid is left in x_server_pid for the clean-up.
own_x_server() {
    command -v Xvfb >/dev/null || fail "Xvfb is missing (scripts/deps installs it)"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset \
        3>"$1/display" >/dev/null 2>&1 &
    x_server_pid=$!
    wait_for 10 test -s "$1/display" || fail "Xvfb did not start"
    export DISPLAY=":$(head -n 1 "$1/display")"
}

# The common start of a script that drives the program on an X server of its own: `work`, the
# program's working directory, where nothing but its files may land; `scratch`, for the
# server's files, screenshots and the program's output; and a clean-up at exit that ends the
# program (`pid`, once set), what the script adds to `session_pids`, a window manager for one,
# and the server. The arguments name tools the script needs beyond xdotool and xwd.
start_x_session() {
    local tool
    for tool in xdotool xwd "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps installs it)"
    done
    work=$(mktemp -d)
    scratch=$(mktemp -d)
    pid=
    session_pids=()
    x_server_pid=
    trap end_x_session EXIT
    own_x_server "$scratch"
}

end_x_session() {
    local p
    for p in "$pid" "${session_pids[@]}" "$x_server_pid"; do
        if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then
            kill -TERM "$p"
            wait "$p" 2>/dev/null || true
        fi
    done
    rm -rf "$work" "$scratch"
}

# The visible windows of process $1 whose name is exactly $2, one a line.
windows_of() {
    xdotool search --all --onlyvisible --pid "$1" --name "^$2\$" 2>/dev/null || true
}

# Dumps window $1 to the file $2; fails when the window cannot be read.
dump_window() {
    rm -f "$2"
    xwd -silent -id "$1" -out "$2" 2>/dev/null && [ -s "$2" ]
}

# Clicks at x $2, y $3 of window $1.
click_at() { xdotool mousemove --sync --window "$1" "$2" "$3" click 1; }

# Places in the window at 96 dpi, in its own coordinates.
map_area=(4 4 294 294)     # ImgMap
light_area=(302 4 294 294) # ImgLight
angle_box=(431 321)        # spinRayAngle, panel (4,302) + (377,8), 100 x 23: its text field
play_button=(552 342)      # btnRun, panel + (520,12), 56 x 56: its middle

# The program, `pid`, still runs; else the script fails.
running() { alive "$pid" || fail "raylight has ended"; }

# The program's window named $1, MainForm unless given, in `window`.
find_window() {
    running
    window=$(windows_of "$pid" "${1:-MainForm}" | head -n 1)
    [ -n "$window" ]
}

# Fails the script unless `window` is 600 x 400; leaves its place and size in X, Y, WIDTH and
# HEIGHT.
check_window_size() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [[ "$WIDTH" = 600 && "$HEIGHT" = 400 ]] || fail "the window is $WIDTH x $HEIGHT, not 600 x 400"
}

# Dumps `window` to shot.xwd in `scratch`; fails the script once the program has ended.
shot() {
    running
    dump_window "$window" "$scratch/shot.xwd"
}

# The area $1..$4 of `window` shows the top-left part of the picture file $5, by the checker
# that `check` names; why not is left in reason.txt.
shows() {
    shot && "$check" same "$scratch/shot.xwd" "$1" "$2" "$3" "$4" "$5" 2>"$scratch/reason.txt"
}

# The light files that the program saved in `work`, and whether there is one.
light_files() { find "$work" -maxdepth 1 -name 'light-*.png' -printf '%f\n'; }
a_light_file() { [ -n "$(light_files)" ]; }
