# shellcheck shell=sh disable=SC2154
# Shell helpers of the benchmark scripts; sourced, not run, once root names the tree.
# shellcheck source=../scripts/lib.sh source-path=SCRIPTDIR
. "$root/scripts/lib.sh"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
# value KEY "key=value key=value ...": the value of KEY in a line the bench programs print.
value() { printf '%s\n' "$2" | head -n 1 | tr ' ' '\n' | sed -n "s/^$1=//p"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
verdict() { awk "BEGIN { exit !($1) }" && echo PASS || echo FAIL; }
minimum() { printf '%s\n' "$@" | sort -g | head -n 1; }
maximum() { printf '%s\n' "$@" | sort -g | tail -n 1; }
# spread A B ...: "lowest-highest" of the figures, to print beside the best one.
spread() { echo "$(minimum "$@")-$(maximum "$@")"; }
fail() { echo "bench: $*" >&2; exit 1; }

# free_port FIRST: the first of ten loopback ports from FIRST on where nothing listens.
free_port() {
    for p in $(seq "$1" "$(($1 + 9))"); do
        # Exit code 7: nothing listens there.
        rc=0; curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$p/" || rc=$?
        if [ $rc -eq 7 ]; then echo "$p"; return; fi
    done
    fail "no free port in $1-$(($1 + 9))"
}

# start_nginx DIR CHECK_URL [NAME=VALUE...]: a private nginx in DIR (scripts/lib.sh's
# nginx_conf, with the server blocks nginx_server added and the settings given; no access log
# unless one is named) whose pid file is DIR/nginx.pid (stop it with SIGTERM: a worker outlives
# a killed master); returns once CHECK_URL is served.
start_nginx() {
    nginx_dir=$1
    nginx_url=$2
    shift 2
    nginx_conf "$nginx_dir" "$@"
    nginx_run "$nginx_dir"
    for _ in $(seq 50); do
        curl -sf -o /dev/null "$nginx_url" && return
        sleep 0.1
    done
    fail "nginx does not serve $nginx_url"
}
stop_nginx() {
    if [ -f "$1/nginx.pid" ]; then kill "$(cat "$1/nginx.pid")" 2>/dev/null || true; fi
}

# download_dir FALLBACK: where both tools of a download benchmark write. Memory when there is
# room for it: otherwise the disk's writeback, shared with whatever else runs, decides the
# figures more than either tool does.
download_dir() {
    if df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { exit !($4 > 2500000) }'; then
        mktemp -d /dev/shm/pellwick-bench-dl.XXXXXX
    else
        echo "$1"
    fi
}
