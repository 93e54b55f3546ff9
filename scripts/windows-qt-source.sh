# shellcheck shell=sh
# Fetches Debian's qtbase source package of one version into a work folder, as the Windows Qt
# builds (windows-qt.sh, windows-qt-alpn.sh) need it; sourced by them after they define say.
#   qtbase_source VERSION WORK   empties WORK, unpacks the source there and sets src to it
qtbase_source() {
    qs_version=$1
    qs_work=$2
    rm -rf "$qs_work"
    # apt-get source needs a deb-src entry. It lives in a private apt configuration with its
    # own lists and cache inside the work folder, so the system's sources and package lists
    # stay exactly as they are.
    qs_apt=$qs_work/apt
    mkdir -p "$qs_apt/sources.list.d" "$qs_apt/lists/partial" "$qs_apt/cache/archives/partial"
    cat >"$qs_apt/sources.list.d/debian-src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    set -- -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$qs_apt/sources.list.d" \
        -o Dir::State::Lists="$qs_apt/lists" -o Dir::Cache="$qs_apt/cache" \
        -o Debug::NoLocking=1 -o APT::Sandbox::User=root
    apt-get "$@" update -qq >&2
    (cd "$qs_work" && apt-get "$@" source -qq "qtbase-opensource-src=$qs_version") >&2
    src=$(find "$qs_work" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-opensource-src-*' | head -n 1)
    [ -n "$src" ] || { say "apt-get source left no source folder"; exit 1; }

    # Windows' own import libraries are spelled in lower case in mingw-w64; a case-sensitive
    # file system does not find -lSecur32 and -lCrypt32.
    sed -i 's/-lSecur32/-lsecur32/g; s/-lCrypt32/-lcrypt32/g' "$src/src/network/ssl/ssl.pri"
}
