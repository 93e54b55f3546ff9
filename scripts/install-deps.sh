#!/bin/sh
# Installs what building, running and testing the launcher needs on Debian 12.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$root/scripts/lib.sh"
install_packages g++ make cmake qtbase5-dev qtwebengine5-dev xvfb xauth xcompmgr x11-utils x11-xserver-utils \
    imagemagick fonts-dejavu-core nginx xdotool minisign libsodium-dev libsodium23 openssl libssl-dev zlib1g-dev \
    python3-h2 libcurl4-openssl-dev libnghttp2-dev ccache clang libclang-rt-14-dev
