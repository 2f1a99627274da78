#!/bin/sh
# `cmake --install` of a build: the device tree under --prefix and under
# DESTDIR holds what the build's root holds, in the same places, with run
# paths of its own; the example client runs against the installed tree
# (ORVANE_ROOT and the loader's path point there) and its PNG file is right.
# A plain install into this machine's / is refused.
#
# usage: install_test.sh <cmake> <build dir> <root> <manifest> <objdump>
#                        <client> <png check> [emulator command...]
set -eu
cmake=$1 build=$2 root=$3 manifest=$4 objdump=$5 client=$6 check=$7
shift 7
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# A component nothing belongs to: only the refusal runs.
if "$cmake" --install "$build" --prefix / --component orvane-refusal-only >"$tmp/refused.log" 2>&1; then
  fail "an install into / without DESTDIR went ahead"
fi
grep -q "installs under DESTDIR or --prefix" "$tmp/refused.log" || fail "no reason given: $(cat "$tmp/refused.log")"

# What the tree must hold: each path of the manifest and the directories
# above it.
while read -r path; do
  [ -n "$path" ] || continue
  while [ "$path" != "." ]; do
    echo "$path"
    path=$(dirname "$path")
  done
done <"$manifest" | sort -u >"$tmp/want"
[ -s "$tmp/want" ] || fail "empty manifest $manifest"

check_tree() {
  tree=$1
  (cd "$tree" && find . -mindepth 1 | sed 's|^\./||' | sort) >"$tmp/have"
  diff "$tmp/want" "$tmp/have" >"$tmp/diff" ||
    fail "$tree differs from the manifest (< missing, > extra): $(cat "$tmp/diff")"
  while read -r path; do
    if [ -d "$tree/$path" ]; then
      [ -d "$root/$path" ] || fail "$path is a directory installed but not in the build's root"
    else
      [ -f "$root/$path" ] || fail "$path is installed but not in the build's root"
      [ -L "$tree/$path" ] && fail "$path is installed as a link"
      runpath=$("$objdump" -p "$tree/$path" | awk '$1 == "RUNPATH" || $1 == "RPATH" {print $2}')
      case $runpath in
        '$ORIGIN'*) ;;
        *) fail "$path: run path '$runpath' is not relative to the library" ;;
      esac
      case $runpath in
        *"$build"*) fail "$path: run path '$runpath' points into the build" ;;
      esac
    fi
  done <"$tmp/want"
}

"$cmake" --install "$build" --prefix "$tmp/prefix" >"$tmp/prefix.log" 2>&1 ||
  fail "install --prefix: $(cat "$tmp/prefix.log")"
check_tree "$tmp/prefix"
DESTDIR="$tmp/destdir" "$cmake" --install "$build" --prefix / >"$tmp/destdir.log" 2>&1 ||
  fail "install with DESTDIR: $(cat "$tmp/destdir.log")"
check_tree "$tmp/destdir"

# The client against the installed tree; the loader says where each library
# came from.
tree=$tmp/prefix
ORVANE_ROOT=$tree LD_LIBRARY_PATH=$tree/vendor/lib/egl:$tree/vendor/lib LD_DEBUG=libs \
  "$@" "$client" --frames 6 --size 96x64 --output "$tmp/frame.png" >"$tmp/client.log" 2>"$tmp/loader.log" ||
  fail "the client failed: $(cat "$tmp/client.log")"
for lib in libEGL_orvane.so libGLESv2_orvane.so eglsubAndroid.so libvrl.so liborvane_android.so; do
  grep "calling init: .*/$lib\$" "$tmp/loader.log" >"$tmp/init" || fail "$lib was not loaded"
  grep -qv "calling init: $tree/" "$tmp/init" && fail "$lib came from outside the installed tree: $(cat "$tmp/init")"
done
"$@" "$check" "$tmp/frame.png" 96 64 5 || fail "the client's PNG file"
echo "installed tree: $(wc -l <"$tmp/want") paths; the client ran against it"
