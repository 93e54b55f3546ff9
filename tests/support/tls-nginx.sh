#!/bin/sh
# nginx with TLS and HTTP/2 on 127.0.0.1, as an operator runs it, for tests of the TLS stack
# itself; a ctest fixture (it runs on the build machine, also for the Windows build's tests
# under wine). Two servers on free ports: one with a certificate of the test CA, one with a
# certificate of a CA nobody trusts (scripts/test-keys.sh makes both into FOLDER/keys).
#   tls-nginx.sh start FOLDER   (re)starts it; writes FOLDER/ports ("trusted stranger") and
#                               serves FOLDER/www as /zeph2/; its access log is
#                               FOLDER/logs/access.log
#   tls-nginx.sh stop FOLDER
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
action=$1
folder=$2
# shellcheck source=../../scripts/lib.sh source-path=SCRIPTDIR
. "$root/scripts/lib.sh"

stop() {
    # SIGTERM: nginx ends its connections and goes.
    if [ -s "$folder/nginx.pid" ]; then
        pid=$(cat "$folder/nginx.pid")
        kill -TERM "$pid" 2>/dev/null || true
        while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    fi
    rm -f "$folder/nginx.pid"
}

case $action in
stop) stop; exit 0 ;;
start) ;;
*) echo "usage: $0 start|stop FOLDER" >&2; exit 2 ;;
esac

stop
mkdir -p "$folder/logs" "$folder/www"
"$root/scripts/test-keys.sh" "$folder/keys"
printf 'hello over TLS\n' >"$folder/www/hello.txt"
# Two ports the kernel just gave out and took back: free, unless another program takes one
# in the moment between, which nginx then reports.
ports=$(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
# shellcheck disable=SC2086
set -- $ports
for port in "$1" "$2"; do
    name=server
    [ "$port" = "$1" ] || name=other-server
    nginx_server port="$port" root="$folder/www" certificate="$folder/keys/$name.pem" \
        certificate_key="$folder/keys/$name.key" http2=on
done
nginx_conf "$folder" access_log=combined
: >"$folder/logs/access.log"
# With daemon on, nginx returns once it listens.
nginx_run "$folder" -g 'master_process off;' ||
    { cat "$folder/logs/error.log" >&2; exit 1; }
echo "$1 $2" >"$folder/ports"
