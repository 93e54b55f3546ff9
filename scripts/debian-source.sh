# shellcheck shell=sh
# Fetches one of Debian's source packages with apt-get source, for the scripts that cross-build
# libraries for Windows from Debian's own sources; sourced by them after scripts/lib.sh.
#
#   debian_source PACKAGE VERSION WORK   empties WORK, unpacks PACKAGE=VERSION there (Debian's
#                                        patches applied) and sets src to the unpacked folder
#   debian_candidate BINARY              prints the version apt would install of a binary
#                                        package (no network: the machine's own lists)
#   debian_source_version BINARY         prints the source version of the installed binary
#                                        package, else the version apt would install
#
# apt-get source needs deb-src entries. They are derived from the machine's own deb entries
# for this release (its archive addresses, suites, components and keys, with only the type
# changed) and live in a private apt configuration with its own lists and cache inside WORK, so
# the system's sources and package lists stay exactly as they are, and builds running at the
# same time each keep their own.

# Writes deb-src entries for every enabled deb entry of this Debian release: the one-line
# *.list files (and sources.list) and the deb822 *.sources files. Entries of other suites
# (third-party repositories without sources) are left out, so that their missing Sources
# indexes cannot fail the update.
debian_source_entries() { # folder to write into
    # shellcheck disable=SC1091
    ds_codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$ds_codename" ] || { say "no VERSION_CODENAME in /etc/os-release"; return 1; }
    for ds_list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$ds_list" ] || continue
        # deb [options] URI SUITE COMPONENTS...
        awk -v codename="$ds_codename" '
            $1 == "deb" {
                i = 2
                if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                suite = $(i + 1)
                if (suite == codename || index(suite, codename "-") == 1) {
                    sub(/^deb/, "deb-src"); print
                }
            }' "$ds_list"
    done >"$1/derived.list"
    for ds_file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$ds_file" ] || continue
        # One paragraph per entry; keep those of type deb (and enabled) with this release's
        # suites, as deb-src.
        awk -v codename="$ds_codename" '
            function flush() {
                if (n && deb && enabled && suites != "") {
                    for (j = 1; j <= n; j++) {
                        if (lines[j] ~ /^Types:/) print "Types: deb-src"
                        else if (lines[j] ~ /^Suites:/) print "Suites:" suites
                        else print lines[j]
                    }
                    print ""
                }
                n = 0; deb = 0; enabled = 1; suites = ""
            }
            BEGIN { n = 0; deb = 0; enabled = 1; suites = "" }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            {
                lines[++n] = $0
                if ($1 == "Types:") for (k = 2; k <= NF; k++) if ($k == "deb") deb = 1
                if ($1 == "Enabled:" && tolower($2) == "no") enabled = 0
                if ($1 == "Suites:")
                    for (k = 2; k <= NF; k++)
                        if ($k == codename || index($k, codename "-") == 1) suites = suites " " $k
            }
            END { flush() }' "$ds_file"
    done >"$1/derived.sources"
    [ -s "$1/derived.list" ] || [ -s "$1/derived.sources" ] ||
        { say "no deb entry for $ds_codename in the machine's apt sources"; return 1; }
}

debian_source() {
    ds_package=$1
    ds_version=$2
    ds_work=$3
    rm -rf "$ds_work"
    ds_apt=$ds_work/apt
    mkdir -p "$ds_apt/sources.list.d" "$ds_apt/lists/partial" "$ds_apt/cache/archives/partial"
    debian_source_entries "$ds_apt/sources.list.d" || exit 1
    set -- -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$ds_apt/sources.list.d" \
        -o Dir::State::Lists="$ds_apt/lists" -o Dir::Cache="$ds_apt/cache" \
        -o Debug::NoLocking=1 -o APT::Sandbox::User=root
    apt-get "$@" update -qq >&2
    (cd "$ds_work" && apt-get "$@" source -qq "$ds_package=$ds_version") >&2
    src=$(find "$ds_work" -mindepth 1 -maxdepth 1 -type d ! -name apt | head -n 1)
    [ -n "$src" ] || { say "apt-get source $ds_package=$ds_version left no source folder"; exit 1; }
}

debian_candidate() {
    apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ { if ($2 != "(none)") print $2 }'
}

debian_source_version() {
    dsv=$(dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true)
    [ -n "$dsv" ] || dsv=$(debian_candidate "$1")
    echo "$dsv"
}
