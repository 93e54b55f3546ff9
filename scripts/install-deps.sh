#!/bin/sh
# Installs what building, running and testing the launcher needs on Debian 12.
set -eu
packages="g++ make cmake qtbase5-dev qtwebengine5-dev xvfb xauth xcompmgr x11-utils x11-xserver-utils
          imagemagick fonts-dejavu-core nginx xdotool minisign libsodium-dev libsodium23 openssl libssl-dev zlib1g-dev python3-h2
          libcurl4-openssl-dev libnghttp2-dev ccache clang libclang-rt-14-dev"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# The nginx package would start a default site on port 80; the project runs its own instances.
# A policy the system already has (container images ship one) is left as it is.
own_policy=no
if [ ! -e /usr/sbin/policy-rc.d ]; then
    $SUDO sh -c 'printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d'
    own_policy=yes
fi
status=0
$SUDO apt-get install -y -qq --no-install-recommends $missing || status=$?
[ $own_policy = yes ] && $SUDO rm -f /usr/sbin/policy-rc.d
exit $status
