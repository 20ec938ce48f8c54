#!/usr/bin/env bash
# Installs the system packages the build needs and fetches JUCE 8 from Debian's
# source package into a cache outside the repository. Idempotent: a second run
# finds everything in place and does nothing.
#
# Prints the JUCE tree's path on its last line of standard output.
set -euo pipefail

patch_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/patches" && pwd)"
cache_root="${Q6V_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/q6v}"
juce_dir="$cache_root/juce"

log() { echo "setup: $*" >&2; }

packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev ccache clang-format
  clang libclang-rt-14-dev
  libfreetype-dev libfontconfig1-dev libasound2-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
  libpng-dev zlib1g-dev libjpeg-dev libgl-dev
  libflac-dev libvorbis-dev ladspa-sdk
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core
  lv2-dev liblilv-dev lilv-utils sordi xvfb xauth patch
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# Our changes to the framework, each explained at the top of its file. Applying
# is idempotent: a patch already in the tree is left alone, and one that no
# longer applies stops the set-up instead of building an unpatched plug-in.
apply_patches() {
  local tree="$1" p
  for p in "$patch_dir"/*.patch; do
    [[ -e "$p" ]] || continue
    if patch -d "$tree" -p1 -R -F0 -f -s --dry-run <"$p" >/dev/null 2>&1; then
      continue
    fi
    if ! patch -d "$tree" -p1 -F0 -f -s --dry-run <"$p" >&2; then
      log "$(basename "$p") does not apply to $tree; remove that tree to unpack it afresh"
      return 1
    fi
    log "applying $(basename "$p")"
    patch -d "$tree" -p1 -F0 -f -s --no-backup-if-mismatch <"$p" >&2
  done
}

juce_major() {
  grep -m1 -E '^project\(JUCE VERSION' "$1/CMakeLists.txt" 2>/dev/null | sed -E 's/.*VERSION ([0-9]+)\..*/\1/'
}

if [[ -f "$juce_dir/CMakeLists.txt" && "$(juce_major "$juce_dir")" == 8 ]]; then
  log "JUCE 8 found in $juce_dir"
  apply_patches "$juce_dir"
  echo "$juce_dir"
  exit 0
fi

# A private apt configuration that knows only the trixie source index, so the
# system's own sources and lists stay untouched.
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
mirror="${mirror:-http://deb.debian.org/debian}"
apt_root="$cache_root/apt"
mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$apt_root/sources.list.d" "$cache_root/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" >"$apt_root/sources.list"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_root/sources.list"
  -o "Dir::Etc::SourceParts=$apt_root/sources.list.d"
  -o "Dir::State::Lists=$apt_root/lists"
  -o "Dir::Cache=$apt_root/cache"
)

log "fetching Debian's JUCE source package"
apt-get "${apt_opts[@]}" update -qq >&2
rm -rf "$cache_root/src" && mkdir -p "$cache_root/src"
(cd "$cache_root/src" && apt-get "${apt_opts[@]}" source --download-only juce/trixie >&2)
dsc=$(ls "$cache_root"/src/juce_*.dsc | head -n1)
rm -rf "$juce_dir.tmp"
dpkg-source --no-check -x "$dsc" "$juce_dir.tmp" >&2
if [[ "$(juce_major "$juce_dir.tmp")" != 8 ]]; then
  log "the fetched JUCE is not version 8: $(grep -m1 'project(JUCE' "$juce_dir.tmp/CMakeLists.txt")"
  exit 1
fi
apply_patches "$juce_dir.tmp"
rm -rf "$juce_dir" && mv "$juce_dir.tmp" "$juce_dir"
log "JUCE ready in $juce_dir"
echo "$juce_dir"
