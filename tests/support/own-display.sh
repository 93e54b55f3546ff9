#!/bin/sh
# Runs one test on an X server of its own. Window tests run side by side, and what one of them
# finds on top of the screen must be its own window, not another test's.
set -u
dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' INT TERM
mkfifo "$dir/display"
# The server picks a free display itself and names it once it accepts clients; -noreset keeps
# it up between a test's windows.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
if ! read -r number <"$dir/display" || [ -z "$number" ]; then
    echo "own-display.sh: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
DISPLAY=:$number "$@"
status=$?
exit "$status"
