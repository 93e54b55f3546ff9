#!/bin/sh
# The Windows launcher under wine against nginx on 127.0.0.1:18080, as a player meets it:
#   1. an empty game folder is brought in line with the published folder, byte for byte;
#   2. a newly published launcher, Pellwick_new.exe, is swapped in and started, and the
#      successor finishes the update.
# The folder is published with the Windows build of the operators' tool. Called by
# windows-wine.sh inside its wine prefix; arguments: the Windows test build folder (for the
# operators' tool) and the one-file launcher's build folder (windows-launcher-build.sh).
# The launcher runs from a folder with no DLL in it, and so does its successor.
set -eu
road=windows-e2e
build=$(cd "$1" && pwd)
launcher=$(cd "$2" && pwd)/app/Pellwick.exe
tool=$build/tools/pellwick-manifest.exe
# shellcheck source=windows-e2e-common.sh source-path=SCRIPTDIR
. "$(dirname "$0")/windows-e2e-common.sh"
published=$work/published
game=$work/game
mkdir -p "$published" "$game"

# Files that differ from the game folder's; none when every one is there byte for byte.
mismatches() {
    (cd "$published" && find . -type f ! -name version.xml ! -name version.xml.gz ! -name Pellwick_new.exe ! -name '*.pellwick-blockmap') |
        while IFS= read -r rel; do
            cmp -s "$published/$rel" "$game/$rel" || echo "$rel"
        done
}

publish() { publish_folder published; }

# The game files, and names a Windows player really has: folders, a space, Vietnamese.
printf 'client image' >"$published/Main.exe"
mkdir -p "$published/Data/Maps/Region 1" "$published/Âm thanh"
head -c 3145733 /dev/urandom >"$published/Data/item.pak"
head -c 70001 /dev/urandom >"$published/Data/Maps/Region 1/field.map"
printf '[Zeph]\r\nRes=1\r\n' >"$published/Data/zeph.ini"
: >"$published/Data/empty.dat"
printf 'nhạc nền' >"$published/Âm thanh/nhạc nền.ogg"
publish

start_nginx port=18080 root="$published"

run_launcher() {
    (cd "$game" && unset WINEPATH WINEQT_PLUGIN_PATH && WINEQT_LOGGING_RULES="pellwick.status.debug=true" \
        WINEQT_MESSAGE_PATTERN="%{pid} %{category}: %{message}" \
        exec "$wine" Pellwick.exe >"$work/launcher-$1.log" 2>&1) &
    launcher_pid=$!
}

# 1. An empty game folder.
cp "$launcher" "$game/Pellwick.exe"
assert_one_file "$game/Pellwick.exe" "$game"
run_launcher update
wait_for "LC_ALL=C grep -aq \"$success\" \"$work/launcher-update.log\"" ||
    fail "the launcher did not report success"
[ -z "$(mismatches)" ] || fail "files differ after the update: $(mismatches | tr '\n' ' ')"
[ -z "$(find "$game" -name '*.pellwick-part')" ] || fail "part files left after the update"
cmp -s "$launcher" "$game/Pellwick.exe" || fail "the launcher image changed without a new one"
kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended after the update"
"$wineserver" -k
wait "$launcher_pid" 2>/dev/null || true
echo "windows-e2e: an empty game folder was brought in line"

# 2. A new launcher and a changed file are published; the swap happens after the image has
#    arrived, and the successor fetches the rest.
cp "$launcher" "$published/Pellwick_new.exe"
printf '\npublished launcher\n' >>"$published/Pellwick_new.exe"
head -c 2000000 /dev/urandom >"$published/Data/item.pak"
publish
: >"$work/nginx/logs/access.log"
run_launcher selfupdate
wait_for "! kill -0 $launcher_pid 2>/dev/null" || fail "the first launcher did not end after the swap"
wait "$launcher_pid" && code=0 || code=$?
[ "$code" -eq 0 ] || fail "the first launcher ended with exit code $code"
# Pellwick_old.exe goes only when the successor's update has succeeded.
wait_for "[ ! -e \"$game/Pellwick_old.exe\" ] && LC_ALL=C grep -aq \"$success\" \"$work/launcher-selfupdate.log\"" ||
    fail "the successor did not finish the update"
writers=$(LC_ALL=C grep -a 'pellwick.status:' "$work/launcher-selfupdate.log" | cut -d' ' -f1 | uniq | wc -l)
[ "$writers" -eq 2 ] || fail "expected two launcher processes to show status, saw $writers"
cmp -s "$published/Pellwick_new.exe" "$game/Pellwick.exe" || fail "Pellwick.exe is not the published image"
[ ! -e "$game/Pellwick_new.exe" ] || fail "Pellwick_new.exe was left behind"
assert_one_file "$game/Pellwick.exe" "$game"
[ -z "$(mismatches)" ] || fail "files differ after the self-update: $(mismatches | tr '\n' ' ')"
fetched=$(grep -c 'GET /zeph2/Pellwick_new.exe ' "$work/nginx/logs/access.log" || true)
[ "$fetched" -eq 1 ] || fail "Pellwick_new.exe was fetched $fetched times"
echo "windows-e2e: Pellwick_new.exe, one file, was swapped in whole and started, and finished the update"
