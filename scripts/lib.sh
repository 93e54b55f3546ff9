# shellcheck shell=sh disable=SC2154
# (root, and log for run_logged, are the sourcing script's.)
# What the tree's shell scripts share; sourced, not run, once `root` names the tree's top folder.

# say MESSAGE...: "<script>: MESSAGE" on stderr (stdout stays for what a script prints); a
# script that speaks for another sets say_as to that one's name.
say() { echo "${say_as:-$(basename "$0" .sh)}: $*" >&2; }

# step WHAT: says how long WHAT took since the last step (or since the first one was started:
# step_started, set when this file is sourced).
step_started=$(date +%s)
step() {
    step_now=$(date +%s)
    say "$1 took $((step_now - step_started)) s"
    step_started=$step_now
}

# run_logged COMMAND...: runs a step with its output appended to $log; on failure says so with
# the log's last lines and ends the script.
run_logged() {
    if ! "$@" >>"$log" 2>&1; then
        say "failed: $*; last lines of $log:"
        tail -n 40 "$log" >&2
        exit 1
    fi
}

# --- packages -------------------------------------------------------------------------------

# as_root COMMAND...: runs it as root, through sudo for another user.
as_root() {
    if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

# missing_packages PACKAGE...: those of the Debian packages named that are not installed.
missing_packages() {
    for mp_package in "$@"; do
        dpkg-query -W -f='${Status}' "$mp_package" 2>/dev/null | grep -q "ok installed" || printf ' %s' "$mp_package"
    done
}

# install_packages PACKAGE...: installs those not installed yet, without recommended ones;
# apt's output goes to stderr.
install_packages() {
    ip_missing=$(missing_packages "$@")
    [ -n "$ip_missing" ] || return 0
    say "installing$ip_missing"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
    # A package would start its service (nginx its default site on port 80); the tree runs its
    # own instances. A policy the system already has (container images ship one) stays.
    ip_policy=no
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        as_root sh -c 'printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d'
        ip_policy=yes
    fi
    ip_status=0
    # shellcheck disable=SC2086
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $ip_missing >&2 ||
        ip_status=$?
    [ $ip_policy = no ] || as_root rm -f /usr/sbin/policy-rc.d
    return $ip_status
}

# --- the Windows builds' cache ----------------------------------------------------------------
# Libraries cross-built for Windows live in $cache (PELLWICK_CACHE, default ~/.cache/pellwick),
# each in a folder named by a key of what it was built from, complete once it holds .complete.
cache=${PELLWICK_CACHE:-${XDG_CACHE_HOME:-${HOME:-}/.cache}/pellwick}

# cache_begin NAME LOCK ABOUT LINE...: sets prefix to $cache/NAME-<key of the LINEs, what the
# build depends on: source versions, configure lines, compiler> and holds the lock LOCK.lock
# for the rest of the script, so that builds running at once wait for each other. When the
# build is complete there, says so (with ABOUT), prints the prefix and ends the script;
# otherwise empties the prefix, sets started and returns.
cache_begin() {
    cb_name=$1
    cb_lock=$2
    cb_about=$3
    shift 3
    mkdir -p "$cache"
    cache_lines=$(printf '%s\n' "$@")
    prefix=$cache/$cb_name-$(printf '%s\n' "$@" | sha256sum | cut -c1-12)
    exec 9>"$cache/$cb_lock.lock"
    flock 9
    if [ -e "$prefix/.complete" ]; then
        say "reusing $prefix ($cb_about)"
        echo "$prefix"
        exit 0
    fi
    rm -rf "$prefix"
    started=$(date +%s)
}

# cache_done: marks the prefix cache_begin set complete, says how long it took and prints it.
cache_done() {
    printf '%s\n' "$cache_lines" >"$prefix/.complete"
    say "done in $(( $(date +%s) - started )) s"
    echo "$prefix"
}

# windows_configure BUILD QT SODIUM CURL [CMAKE OPTIONS...]: configures BUILD to cross-build the
# tree for 64-bit Windows with mingw-w64, in Release with the text news panel, against the Qt,
# libsodium and libcurl prefixes given (windows-qt.sh, windows-sodium.sh, windows-curl.sh).
windows_configure() {
    wc_build=$1
    wc_qt=$2
    wc_prefixes="$2;$3;$4"
    shift 4
    # CMake keeps the Qt it found first: a build folder made with another Qt starts afresh.
    wc_fresh=
    [ ! -f "$wc_build/CMakeCache.txt" ] ||
        grep -qxF "Qt5Core_DIR:PATH=$wc_qt/lib/cmake/Qt5Core" "$wc_build/CMakeCache.txt" || wc_fresh=--fresh
    # ccache, when the machine has it, makes a second run and the second build cheap.
    cmake ${wc_fresh:+"$wc_fresh"} -S "$root" -B "$wc_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" \
        -DCMAKE_PREFIX_PATH="$wc_prefixes" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_NEWS_PANEL=text "$@"
}

# --- nginx ----------------------------------------------------------------------------------
# Every private nginx of the tree is written from scripts/nginx.conf.in (its notes say how).

# nginx_render SECTION NAME=VALUE...: the SECTION ("main" or "server") of the template, with
# the values given. Values are taken as they stand (awk reads them from its argument list,
# never as assignments, which would turn backslashes into escapes).
nginx_render() {
    nginx_section=$1
    shift
    awk -v section="$nginx_section" '
        BEGIN {
            for (i = 2; i < ARGC; i++) {
                eq = index(ARGV[i], "=")
                value[substr(ARGV[i], 1, eq - 1)] = substr(ARGV[i], eq + 1)
                delete ARGV[i]
            }
            part = "main"
        }
        /^##== / { part = $2; next }
        /^[ \t]*##/ || part != section { next }
        {
            line = $0
            mark = index(line, "#?")
            if (mark) {
                n = split(substr(line, mark + 2), guards, " ")
                line = substr(line, 1, mark - 1)
                sub(/[ \t]+$/, "", line)
                for (j = 1; j <= n; j++) {
                    name = guards[j]
                    negated = sub(/^!/, "", name)
                    given = (name in value) && value[name] != "" && value[name] != "off"
                    if (given == negated)
                        next
                }
            }
            out = ""
            while (match(line, /@[a-z_0-9]+@/)) {
                name = substr(line, RSTART + 1, RLENGTH - 2)
                if (!(name in value)) {
                    print "nginx.conf.in: no value for @" name "@" > "/dev/stderr"
                    failed = 1
                    exit 1
                }
                out = out substr(line, 1, RSTART - 1) value[name]
                line = substr(line, RSTART + RLENGTH)
            }
            print out line
        }
        END { if (failed) exit 1 }
    ' "$root/scripts/nginx.conf.in" "$@"
}

# nginx_server NAME=VALUE...: adds a server block to those the next nginx_conf writes. port
# and root (the folder served as /zeph2/) are needed; certificate and certificate_key (TLS),
# http2, gzip, gzip_static, rate (limit_rate), user_file (basic authentication) and news_page
# (a file served as /launcher) may be given.
nginx_servers=
nginx_server() {
    nginx_servers="$nginx_servers$(nginx_render server "$@")
"
}

# nginx_conf PREFIX [NAME=VALUE...]: writes PREFIX/nginx.conf with the server blocks added
# since the last one and makes its folders. access_log names the log format (combined, or
# fields as the template defines it; none given: no access log); keepalive_requests may be
# given.
nginx_conf() {
    nginx_prefix=$1
    shift
    mkdir -p "$nginx_prefix/logs" "$nginx_prefix/tmp"
    nginx_as_root=off
    # Workers would drop to "nobody", who cannot read root's folders.
    [ "$(id -u)" -ne 0 ] || nginx_as_root=on
    nginx_render main prefix="$nginx_prefix" servers="${nginx_servers%?}" as_root=$nginx_as_root "$@" \
        >"$nginx_prefix/nginx.conf"
    nginx_servers=
}

# nginx_run PREFIX [nginx options...]: nginx on the configuration nginx_conf wrote. -e: nginx
# opens its built-in error log before it reads the configuration.
nginx_run() {
    nginx_prefix=$1
    shift
    nginx -p "$nginx_prefix" -e "$nginx_prefix/logs/error.log" -c "$nginx_prefix/nginx.conf" "$@"
}
