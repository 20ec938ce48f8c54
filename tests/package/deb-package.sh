#!/usr/bin/env bash
# The Debian package as a user gets it: built from the build folder by
# tools/package-deb.sh, lintian without errors, dependencies apt can resolve,
# then installed into a throwaway root (the machine's own packages untouched),
# where lilv finds the LV2 and the VST3 and the tools are in place and run,
# and removed again without a trace.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${1:?usage: deb-package.sh <build folder>}"
uri="https://ostrel.audio/plugins/q6v"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
check() {
  if eval "$2" >"$work/check.log" 2>&1; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    sed 's/^/  /' "$work/check.log"
    failures=$((failures + 1))
  fi
}

deb="$(bash "$repo/tools/package-deb.sh" "$build_dir" "$work" | tail -n 1)"
echo "package: $(basename "$deb")"

check "lintian reports no errors" 'lintian --fail-on error "$deb"'
check "apt resolves the dependencies on this system" 'apt-get install --simulate "$deb" | grep -q "^Inst q6v "'

root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The throwaway root has no other packages, so the dependencies checked above
# are not checked again there.
dpkg_root() { dpkg --root="$root" --force-depends "$@"; }

check "dpkg installs it" 'dpkg_root -i "$deb"'
check "lilv finds the LV2 in /usr/lib/lv2" 'LV2_PATH="$root/usr/lib/lv2" lv2ls | grep -qx "$uri"'
check "the VST3 is in /usr/lib/vst3" '[[ -f "$root/usr/lib/vst3/Q6V.vst3/Contents/$(uname -m)-linux/Q6V.so" ]]'
check "the Standalone and the tools are in /usr/bin" \
  'for tool in Q6V q6v-render q6v-demo-signal q6v-snapshot; do [[ -x "$root/usr/bin/$tool" ]] || exit 1; done'
check "the installed renderer runs" '"$root/usr/bin/q6v-render" --list-presets | grep -q "Bus Tighten"'
check "the copyright file is in place" '[[ -f "$root/usr/share/doc/q6v/copyright" ]]'

check "dpkg removes it" 'dpkg_root --purge q6v'
check "nothing of it is left" '[[ -z "$(find "$root/usr" -mindepth 1 -not -type d)" ]] && ! dpkg_root -s q6v'

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
