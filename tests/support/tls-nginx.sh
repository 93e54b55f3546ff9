#!/bin/sh
# nginx with TLS and HTTP/2 on 127.0.0.1, as an operator runs it, for tests of the TLS stack
# itself; a ctest fixture (it runs on the build machine, also for the Windows build's tests
# under wine). Two servers on free ports: one with a certificate of the test CA, one with a
# certificate of a CA nobody trusts (scripts/test-keys.sh makes both into FOLDER/keys).
#   tls-nginx.sh start FOLDER   (re)starts it; writes FOLDER/ports ("trusted stranger") and
#                               serves FOLDER/www; its access log is FOLDER/logs/access.log
#   tls-nginx.sh stop FOLDER
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
action=$1
folder=$2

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
mkdir -p "$folder/logs" "$folder/tmp" "$folder/www"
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
server() { # port, certificate name
    cat <<CONF
    server {
        listen 127.0.0.1:$1 ssl http2;
        ssl_certificate $folder/keys/$2.pem;
        ssl_certificate_key $folder/keys/$2.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        root $folder/www;
    }
CONF
}
cat >"$folder/nginx.conf" <<CONF
daemon on;
master_process off;
worker_processes 1;
pid $folder/nginx.pid;
error_log $folder/logs/error.log;
events { worker_connections 64; }
http {
    access_log $folder/logs/access.log;
    client_body_temp_path $folder/tmp;
    proxy_temp_path $folder/tmp;
    fastcgi_temp_path $folder/tmp;
    uwsgi_temp_path $folder/tmp;
    scgi_temp_path $folder/tmp;
    default_type application/octet-stream;
$(server "$1" server)
$(server "$2" other-server)
}
CONF
: >"$folder/logs/access.log"
# With daemon on, nginx returns once it listens.
nginx -p "$folder" -e "$folder/logs/error.log" -c "$folder/nginx.conf" ||
    { cat "$folder/logs/error.log" >&2; exit 1; }
echo "$1 $2" >"$folder/ports"
