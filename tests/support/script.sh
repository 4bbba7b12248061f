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
# program (`pid`, once set) and the server.
start_x_session() {
    local tool
    for tool in xdotool xwd; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps installs it)"
    done
    work=$(mktemp -d)
    scratch=$(mktemp -d)
    pid=
    x_server_pid=
    trap end_x_session EXIT
    own_x_server "$scratch"
}

end_x_session() {
    local p
    for p in "$pid" "$x_server_pid"; do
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
