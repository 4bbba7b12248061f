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
