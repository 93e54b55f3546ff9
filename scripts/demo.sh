#!/bin/sh
# Installs the dependencies, builds the launcher for a local demo update server, publishes a
# sample game folder with the operators' tool, serves it with nginx on 127.0.0.1:18090 and
# runs the launcher on a demo game folder that is partly out of date. The release is signed
# with a demo key made on the spot, and the launcher is built with its public key, as an
# operator's would be. With a display the window opens there; without one it runs under Xvfb
# and screenshots are saved.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-demo
demo=$root/demo
port=18090
. "$root/scripts/lib.sh"
"$root/scripts/install-deps.sh"

# The demo operator's signing key, without a password (made once per build folder; an
# operator's own is made with minisign -G and keeps its password).
keys=$build/demo-key
if [ ! -f "$keys/minisign.key" ] || [ ! -f "$keys/minisign.pub" ]; then
    mkdir -p "$keys"
    rm -f "$keys/minisign.key" "$keys/minisign.pub"
    minisign -G -W -p "$keys/minisign.pub" -s "$keys/minisign.key" >/dev/null
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_BUILD_TESTS=OFF \
      -DPELLWICK_RELEASE_KEY="$keys/minisign.pub" \
      -DPELLWICK_UPDATE_HOST=127.0.0.1 -DPELLWICK_UPDATE_PORT=$port \
      -DPELLWICK_NEWS_PAGE=127.0.0.1:$port/launcher \
      -DPELLWICK_HOME_PAGE=http://127.0.0.1:$port/ \
      -DPELLWICK_DONATE_PAGE=http://127.0.0.1:$port/donate \
      -DPELLWICK_REGISTER_PAGE=http://127.0.0.1:$port/register
cmake --build "$build" -j"$(nproc)" --target pellwick pellwick-manifest

# --- the operator's side: a sample game folder, published -----------------------------
rm -rf "$demo"
published=$demo/server/zeph2
mkdir -p "$published/Data/Maps" "$published/Data/Sound" "$published/user" "$demo/server/web"
printf '#!/bin/sh\necho "Varnholt client started in $(pwd)"\n' > "$published/Main.exe"
printf '#!/bin/sh\nexit 0\n' > "$published/user/FixGame.bat"
chmod +x "$published/Main.exe" "$published/user/FixGame.bat"
printf '[Client]\nRes=1024\nName=Varnholt\n' > "$published/host.ini"
printf '0' > "$published/Data/zeph.ini"
for i in 1 2 3 4 5 6; do
    head -c $((6 * 1024 * 1024 + i * 333333)) /dev/urandom > "$published/Data/Maps/region$i.map"
done
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
    head -c $((200 * 1024 + i * 1000)) /dev/urandom > "$published/Data/Sound/theme$i.ogg"
done
# One large archive: publish writes a block map beside it (and beside every file of 4 MiB or more).
head -c $((32 * 1024 * 1024)) /dev/urandom > "$published/Data/world.pak"
"$build/tools/pellwick-manifest" publish "$published"
cp "$root/demo-assets/launcher.html" "$demo/server/web/launcher.html"

# --- the player's side: an older copy of the game ------------------------------------
game=$demo/game
mkdir -p "$game"
cp -r "$published/." "$game/"
rm -f "$game/version.xml" "$game/version.xml.gz" "$game/version.xml.minisig" "$game/Data/Maps/region4.map" "$game/Data/Maps/region5.map" \
   "$game/Data/Sound/theme9.ogg"
head -c 4096 /dev/urandom > "$game/Data/Maps/region2.map"          # out of date
printf '[Client]\nRes=800\nName=Varnholt\n' > "$game/host.ini"     # the player's own choice
printf '0' > "$game/Data/zeph.ini"
find "$game" -name '*.pellwick-blockmap' -exec rm {} +             # a player's folder has none
cp "$build/app/Pellwick" "$game/Pellwick.exe"

# --- the operator's next release: a few regions of the archive changed -------------------
# The player holds the previous world.pak; the launcher fetches only the changed blocks of it.
for mib in 3 11 17 24 30; do
    dd if=/dev/urandom of="$published/Data/world.pak" bs=1024 count=8 seek=$((mib * 1024)) conv=notrunc 2>/dev/null
done
"$build/tools/pellwick-manifest" publish "$published"
minisign -S -s "$keys/minisign.key" -m "$published/version.xml" >/dev/null

# --- the update server ----------------------------------------------------------------
# Slow enough for the bars to be watched.
nginx_server port=$port root="$published" rate=3m news_page="$demo/server/web/launcher.html"
nginx_conf "$demo/nginx" access_log=combined
nginx_run "$demo/nginx" -t 2>/dev/null
nginx_run "$demo/nginx"
cleanup() {
    [ -f "$demo/nginx/nginx.pid" ] && kill "$(cat "$demo/nginx/nginx.pid")" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "${comp_pid:-}" ] && kill "$comp_pid" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

export QTWEBENGINE_DISABLE_SANDBOX=1
export QT_LOGGING_RULES="pellwick.status.debug=true"
export QT_MESSAGE_PATTERN="%{message}"
export HOME="$demo/home"
mkdir -p "$HOME"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    echo "Starting the launcher in $game (close it with its X button)."
    cd "$game" && ./Pellwick.exe
    exit 0
fi

# No display: a virtual one with a compositor, so the translucent window shows as it would.
display=:77
Xvfb $display -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xsetroot -solid '#3a4a5a' 2>/dev/null || true
xcompmgr >/dev/null 2>&1 &
comp_pid=$!

log=$demo/launcher.log
(cd "$game" && exec ./Pellwick.exe) > "$log" 2>&1 &
launcher=$!
shot() { /usr/bin/import -window root "$demo/$1" 2>/dev/null && echo "screenshot: $demo/$1"; }
echo "Launcher running under Xvfb; following its status line:"
seen=0
shots=0
for _ in $(seq 600); do
    sleep 0.5
    if grep -q "Đang tải : " "$log" && [ $shots -eq 0 ]; then sleep 1; shot screenshot-updating.png; shots=1; fi
    if grep -q "Cập nhật thành công" "$log"; then seen=1; break; fi
    kill -0 $launcher 2>/dev/null || break
done
grep -v "^Đang tải : " "$log" | grep -v "^Downloader::\|^Updater::\|^js:\|^\[" | sed 's/^/  status: /' | uniq || true
if [ $seen -eq 1 ]; then
    sleep 1
    shot screenshot.png
    echo "Update complete: $(grep -c 'GET /zeph2/' "$demo/nginx/logs/access.log") requests served."
    # The launcher's trace line of the block update, and nginx's count of the bytes it sent for it.
    blocks=$(grep "^Downloader::BlockUpdateEnded Data/world.pak " "$log" | tail -n 1)
    travelled=$(echo "$blocks" | sed -n 's/.* done travelled \([0-9]*\) of \([0-9]*\) .*/\1/p')
    size=$(echo "$blocks" | sed -n 's/.* done travelled \([0-9]*\) of \([0-9]*\) .*/\2/p')
    served=$(awk '$7 ~ /^\/zeph2\/Data\/world\.pak/ { s += $10 } END { print s + 0 }' "$demo/nginx/logs/access.log")
    if [ -n "$travelled" ] && [ -n "$size" ] && [ "$travelled" -lt $((size / 4)) ]; then
        echo "Data/world.pak updated by blocks: $travelled bytes travelled of its $size" \
             "($(awk "BEGIN { printf \"%.2f\", 100 * $travelled / $size }") %; nginx sent $served bytes for it)."
    else
        echo "Data/world.pak was not updated by blocks: ${blocks:-no block update in the log}"
        seen=0
    fi
    "$build/tools/pellwick-manifest" check "$game" "$published/version.xml" --key "$keys/minisign.pub" \
        && echo "Game folder matches the signed release."
fi
kill $launcher 2>/dev/null || true
[ $seen -eq 1 ]
