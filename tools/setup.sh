#!/usr/bin/env bash
# Installs the system packages the build needs and fetches JUCE 8.0.6 from
# Debian's source package into a cache outside the repository, with our patches
# in tools/patches applied. Idempotent: a second run finds everything in place
# and does nothing. With --test it also installs what only the tests use
# (Ardour, lintian).
#
# Prints the JUCE tree's path on its last line of standard output.
set -euo pipefail

patch_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/patches" && pwd)"
cache_root="${Q6V_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/q6v}"
juce_dir="$cache_root/juce"
src_dir="$cache_root/src"

# The framework version the code and the patches are written against. Debian
# revisions of it (8.0.6+ds-N) are all fine.
juce_version="8.0.6"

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
case "${1:-}" in
  --test) packages+=(ardour lintian) ;;
  "") ;;
  *)
    echo "usage: bash tools/setup.sh [--test]" >&2
    exit 2
    ;;
esac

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

# The patch set a tree carries is recorded in it, so a changed set (a patch
# edited, added or removed) is noticed and the tree unpacked afresh.
stamp_name=".q6v-patch-set"
patch_set() {
  local p
  for p in "$patch_dir"/*.patch; do
    [[ -e "$p" ]] && echo "$(basename "$p") $(sha256sum <"$p" | cut -d' ' -f1)"
  done
  return 0
}

# Our changes to the framework, each explained at the top of its file. One
# that does not apply stops the set-up instead of building an unpatched plug-in.
apply_patches() {
  local tree="$1" p
  for p in "$patch_dir"/*.patch; do
    [[ -e "$p" ]] || continue
    if ! patch -d "$tree" -p1 -F0 -f -s --dry-run <"$p" >&2; then
      log "$(basename "$p") does not apply to a fresh JUCE $juce_version tree; the patch needs updating"
      return 1
    fi
    log "applying $(basename "$p")"
    patch -d "$tree" -p1 -F0 -f -s --no-backup-if-mismatch <"$p" >&2
  done
  patch_set >"$tree/$stamp_name"
}

juce_version_of() {
  grep -m1 -E '^project\(JUCE VERSION' "$1/CMakeLists.txt" 2>/dev/null | sed -E 's/.*VERSION ([0-9.]+).*/\1/'
}

# A tree from before the patch set was recorded: it is current if every patch
# of ours is already in it.
carries_patch_set() {
  local tree="$1" p
  if [[ -f "$tree/$stamp_name" ]]; then
    [[ "$(cat "$tree/$stamp_name")" == "$(patch_set)" ]]
    return
  fi
  for p in "$patch_dir"/*.patch; do
    [[ -e "$p" ]] || continue
    patch -d "$tree" -p1 -R -F0 -f -s --dry-run <"$p" >/dev/null 2>&1 || return 1
  done
  patch_set >"$tree/$stamp_name"
}

if [[ -f "$juce_dir/CMakeLists.txt" && "$(juce_version_of "$juce_dir")" == "$juce_version" ]] \
  && carries_patch_set "$juce_dir"; then
  log "JUCE $juce_version found in $juce_dir"
  echo "$juce_dir"
  exit 0
fi

cached_source() {
  local dsc
  for dsc in "$src_dir"/juce_"$juce_version"+*.dsc; do
    [[ -f "$dsc" ]] && echo "$dsc" && return 0
  done
  return 1
}

if ! dsc="$(cached_source)"; then
  # A private apt configuration that knows only the trixie source index, so
  # the system's own sources and lists stay untouched.
  mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  mirror="${mirror:-http://deb.debian.org/debian}"
  apt_root="$cache_root/apt"
  mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$apt_root/sources.list.d"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" >"$apt_root/sources.list"
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_root/sources.list"
    -o "Dir::Etc::SourceParts=$apt_root/sources.list.d"
    -o "Dir::State::Lists=$apt_root/lists"
    -o "Dir::Cache=$apt_root/cache"
  )

  log "fetching Debian's JUCE $juce_version source package"
  apt-get "${apt_opts[@]}" update -qq >&2
  offered=$(apt-cache "${apt_opts[@]}" showsrc juce 2>/dev/null | awk '/^Version:/ {print $2}' | sort -u)
  version=$(grep -m1 -E "^$juce_version\+" <<<"$offered" || true)
  if [[ -z "$version" ]]; then
    log "Debian's archive no longer offers JUCE $juce_version (it offers: ${offered:-nothing})."
    log "Q6V is pinned to JUCE $juce_version: move the pin in tools/setup.sh together with the patches in"
    log "tools/patches, or unpack a JUCE $juce_version tree, apply tools/patches and pass -DQ6V_JUCE_DIR."
    exit 1
  fi
  rm -rf "$src_dir" && mkdir -p "$src_dir"
  (cd "$src_dir" && apt-get "${apt_opts[@]}" source --download-only "juce=$version" >&2)
  dsc="$(cached_source)"
else
  log "unpacking JUCE $juce_version afresh from $dsc, for the patch set in $patch_dir"
fi

rm -rf "$juce_dir.tmp"
dpkg-source --no-check -x "$dsc" "$juce_dir.tmp" >&2
if [[ "$(juce_version_of "$juce_dir.tmp")" != "$juce_version" ]]; then
  log "$dsc does not hold JUCE $juce_version: $(grep -m1 'project(JUCE' "$juce_dir.tmp/CMakeLists.txt")"
  exit 1
fi
apply_patches "$juce_dir.tmp"
rm -rf "$juce_dir" && mv "$juce_dir.tmp" "$juce_dir"
log "JUCE ready in $juce_dir"
echo "$juce_dir"
