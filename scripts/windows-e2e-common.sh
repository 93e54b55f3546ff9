# shellcheck shell=sh disable=SC2034,SC2154
# What the end-to-end roads of the Windows launcher under wine share; sourced by
# windows-e2e.sh and windows-e2e-signed.sh after they set road (their name, for messages) and
# tool (the Windows operators' tool). Sets work, a folder removed on exit, with nginx's folders.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# "Cập nhật thành công! Bạn có thể vào game bây giờ!" as it reaches the log: Qt writes messages
# in the ANSI code page, which may turn some letters into others or into "?".
success="pellwick.status: C.*p nh.*t th.*nh c.*ng! B.*n c.* th.* v.*o game b.*y gi.*!"
patience=240

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$root/scripts/lib.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/pellwick-$road.XXXXXX")
mkdir -p "$work/nginx/logs"
nginx_pid=""
stop_nginx() {
    [ -n "$nginx_pid" ] && kill -TERM "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    nginx_pid=""
}
finish() {
    "$wineserver" -k 2>/dev/null || true
    stop_nginx
    rm -rf "$work"
}
trap finish EXIT INT TERM

fail() {
    echo "$road: FAIL: $*" >&2
    for f in "$work"/launcher-*.log; do
        [ -f "$f" ] || continue
        echo "--- $f: every fetch, then the last lines" >&2
        grep -a 'DownloadFile' "$f" >&2
        tail -n 30 "$f" >&2
    done
    echo "--- nginx logs" >&2
    cat "$work/nginx/logs/access.log" "$work/nginx/logs/error.log" >&2 || true
    exit 1
}

# The launcher ships as one file: every DLL it imports is one of Windows' own (the prefix's
# system32 holds them), and the folder it runs from holds no DLL. The roads start it without the
# test programs' Qt and MinGW folders on wine's path (WINEPATH) and without their Qt plugin
# folder, so that a DLL or plugin it needed would be missing there too.
assert_one_file() { # launcher image, folder it runs from
    imports=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p')
    [ -n "$imports" ] || fail "no imports read from $1"
    for dll in $imports; do
        [ -n "$(find "$WINEPREFIX/drive_c/windows/system32" -maxdepth 1 -iname "$dll")" ] ||
            fail "$1 imports $dll, which is not one of Windows' own DLLs"
    done
    dlls=$(cd "$2" && find . -iname '*.dll')
    [ -z "$dlls" ] || fail "DLLs beside the launcher in $2: $(echo "$dlls" | tr '\n' ' ')"
}

# Waits for a condition given as a shell command, up to $patience seconds.
wait_for() {
    deadline=$(($(date +%s) + patience))
    until eval "$1"; do
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 1
    done
}

# Publishes the folder named with the Windows tool, run from inside the work folder on wine's
# Z: drive.
publish_folder() {
    (cd "$work" && "$wine" "$tool" publish "$1") >"$work/publish.log" 2>&1 ||
        { cat "$work/publish.log" >&2; fail "the Windows tool could not publish"; }
}

# (Re)starts nginx with one server (nginx_server's NAME=VALUE settings, the published folder
# for root) and waits until it listens.
start_nginx() {
    stop_nginx
    nginx_server "$@"
    nginx_conf "$work/nginx" access_log=combined
    # The roads' ports are the ones the launchers are built for; a test of another build on
    # this machine may hold one for a while, so a port in use is waited for, up to $patience s.
    deadline_free=$(($(date +%s) + patience))
    while :; do
        rm -f "$work/nginx/nginx.pid"
        : >"$work/nginx/logs/access.log"
        : >"$work/nginx/logs/error.log"
        # In the foreground, one process: $nginx_pid is nginx itself.
        nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" \
            -g 'daemon off; master_process off;' 2>/dev/null &
        nginx_pid=$!
        # nginx writes its pid file once it listens.
        wait_for "[ -s \"$work/nginx/nginx.pid\" ] || ! kill -0 $nginx_pid 2>/dev/null"
        [ ! -s "$work/nginx/nginx.pid" ] || return 0
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=""
        grep -q 'Address already in use' "$work/nginx/logs/error.log" && [ "$(date +%s)" -lt "$deadline_free" ] ||
            { cat "$work/nginx/logs/error.log" >&2; fail "nginx did not start"; }
        sleep 2
    done
}
