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
# No session bus. Qt's accessibility asks for one as soon as a widget changes state, and where
# none is named libdbus forks the process to autolaunch one: a child forked from a process
# with many threads may deadlock before it gets to exec, and the test's main thread then waits
# in QDBusConnection::sessionBus() for ever. An address of an unknown kind is refused at once,
# so Qt (and QtWebEngine) go on without a bus.
DBUS_SESSION_BUS_ADDRESS=disabled: DISPLAY=:$number "$@"
status=$?
exit "$status"
