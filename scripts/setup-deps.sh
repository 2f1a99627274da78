#!/bin/sh
# Installs the Debian packages the build needs, only when one is missing.
set -eu
pkgs="cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libegl-dev libgles-dev libpng-dev pkg-config"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
