#!/bin/sh
# Installs the Debian packages the build needs, only when one is missing:
# the host's tools and libraries, and for the 32-bit ARM build (the device's
# own ABI) the cross compiler, the user-mode emulator and the target's
# libraries from Debian's armhf multiarch packages. Then, where the machine
# allows it, lets the kernel run ARM programs through the emulator
# (binfmt_misc), so that a test can exec an ARM program; without it the
# tests exec through the emulator themselves.
set -eu
pkgs="cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libegl-dev libgles-dev libpng-dev pkg-config
  g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user qemu-user-binfmt"
armhf_pkgs="libstdc++6:armhf libgtest-dev:armhf libgmock-dev:armhf libpng-dev:armhf"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo

missing=""
for p in $pkgs $armhf_pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
  fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

# binfmt_misc: mounted, and an entry that hands 32-bit ARM programs to
# qemu-arm (the one qemu-user-binfmt ships). Not fatal when refused.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-arm" ] && [ -r /usr/lib/binfmt.d/qemu-arm.conf ]; then
  if [ ! -e "$binfmt/register" ]; then
    $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
  fi
  if [ -e "$binfmt/register" ]; then
    $SUDO sh -c "cat /usr/lib/binfmt.d/qemu-arm.conf > $binfmt/register" 2>/dev/null || true
  fi
  if [ ! -e "$binfmt/qemu-arm" ]; then
    echo "binfmt_misc is not available: ARM tests exec ARM programs through qemu-arm"
  fi
fi
