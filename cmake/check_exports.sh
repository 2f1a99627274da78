#!/bin/sh
# Compares the dynamic symbols a shared object defines with its export list.
# usage: check_exports.sh <library> <list> [nm of the library's target]
set -eu
lib=$1
list=$2
nm=${3:-nm}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed -e 's/#.*$//' -e 's/[[:space:]]//g' "$list" | grep -v '^$' | sort -u > "$tmp/want"
"$nm" -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*$//' | grep -v '^$' | sort -u > "$tmp/have"
if ! cmp -s "$tmp/want" "$tmp/have"; then
  echo "exports of $lib differ from $list (< listed only, > exported only):"
  diff "$tmp/want" "$tmp/have" || true
  exit 1
fi
echo "$(wc -l < "$tmp/want") names exported as listed"
