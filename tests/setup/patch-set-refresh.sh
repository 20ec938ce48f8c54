#!/usr/bin/env bash
# tools/setup.sh keeps the framework tree in step with tools/patches: a tree
# that carries another patch set is unpacked again from the cached Debian
# source, with no network, and patched afresh; a tree that is current is left
# alone. Runs on copies: a scratch cache and a scratch copy of the scripts.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source_cache="${1:?usage: patch-set-refresh.sh <folder with the cached juce_8.0.6+ds-*.dsc and its tarballs>}"
if ! compgen -G "$source_cache/juce_8.0.6+*.dsc" >/dev/null; then
  echo "no cached JUCE source in $source_cache (a JUCE tree of your own is in use): skipped"
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/tools" "$work/cache/src" "$work/bin"
cp -R "$repo/tools/setup.sh" "$repo/tools/patches" "$work/repo/tools/"
cp "$source_cache"/juce_8.0.6+* "$work/cache/src/"
# Any use of apt would mean the network: it fails loudly instead.
for tool in apt-get apt-cache; do
  printf '#!/bin/sh\necho "%s called: $*" >&2\nexit 99\n' "$tool" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH" Q6V_CACHE_DIR="$work/cache"
tree="$work/cache/juce"
patches="$work/repo/tools/patches"
failures=0

setup() { bash "$work/repo/tools/setup.sh" 2>"$work/setup.log" | tail -n 1; }
check() {
  if eval "$2"; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    sed 's/^/  setup: /' "$work/setup.log"
    failures=$((failures + 1))
  fi
}
# A file dropped into the tree shows whether the tree was unpacked again.
mark() { touch "$tree/.left-alone"; }
left_alone() { [[ -e "$tree/.left-alone" ]]; }
# Every patch of the set is in the tree: it would come out again cleanly.
patched() {
  local p
  for p in "$patches"/*.patch; do
    patch -d "$tree" -p1 -R -F0 -f -s --dry-run <"$p" >/dev/null || return 1
  done
}

check "a first run unpacks the cached source, patched" '[[ "$(setup)" == "$tree" ]] && patched'

mark
check "a second run leaves a current tree alone" '[[ "$(setup)" == "$tree" ]] && left_alone'

# A patch set of two: ours and one that adds a line to a file of the tree.
(cd "$tree" && cp CODE_OF_CONDUCT.md "$work/conduct" && { echo "patch-set test line"; cat "$work/conduct"; } >"$work/conduct.new" \
  && diff -u --label a/CODE_OF_CONDUCT.md --label b/CODE_OF_CONDUCT.md "$work/conduct" "$work/conduct.new" \
    >"$patches/zz-test.patch" || true)
cp "$patches/zz-test.patch" "$work/zz-test.patch"
mark
check "a patch added to the set makes a fresh tree with all the patches" \
  '[[ "$(setup)" == "$tree" ]] && ! left_alone && patched'

rm "$patches/zz-test.patch"
mark
check "a patch removed from the set leaves no trace of it" \
  '[[ "$(setup)" == "$tree" ]] && ! left_alone && patched && ! grep -q "patch-set test line" "$tree/CODE_OF_CONDUCT.md"'

# Trees patched before the set was recorded in them.
rm "$tree/.q6v-patch-set"
mark
check "an unrecorded tree carrying the current set is kept and recorded" \
  '[[ "$(setup)" == "$tree" ]] && left_alone && [[ -f "$tree/.q6v-patch-set" ]]'

cp "$work/zz-test.patch" "$patches/zz-test.patch"
rm "$tree/.q6v-patch-set"
mark
check "an unrecorded tree carrying another set is unpacked afresh" \
  '[[ "$(setup)" == "$tree" ]] && ! left_alone && patched'
rm "$patches/zz-test.patch"
setup >/dev/null
mark

printf -- '--- a/CODE_OF_CONDUCT.md\n+++ b/CODE_OF_CONDUCT.md\n@@ -1 +1 @@\n-a line that is not there\n+its replacement\n' \
  >"$patches/zz-broken.patch"
check "a patch that does not fit a fresh tree stops the set-up and keeps the old tree" \
  '! setup >/dev/null && grep -q "does not apply" "$work/setup.log" && left_alone'

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
