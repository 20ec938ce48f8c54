#!/usr/bin/env bash
# Packs the built plug-ins and tools into q6v_<version>_<arch>.deb: the VST3 in
# /usr/lib/vst3, the LV2 in /usr/lib/lv2, the Standalone and the tools in
# /usr/bin. Dependencies come from dpkg-shlibdeps; the description, copyright
# and changelog from tools/deb.
#
#   package-deb.sh [BUILD_DIR [OUTPUT_DIR]]   (defaults: build, BUILD_DIR)
#
# Prints the package's path on its last line.
set -euo pipefail

[[ -n "${1:-}" ]] && Q6V_BUILD_DIR="$(cd "$1" && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"
output_dir="${2:-$build_dir}"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[[ -n "$version" ]] || { echo "package-deb: no configured build in $build_dir" >&2; exit 1; }

staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
root="$staging/debian/q6v"

install_tree() { mkdir -p "$(dirname "$2")" && cp -R "$1" "$2"; }
install_tree "$artefacts/VST3/Q6V.vst3" "$root/usr/lib/vst3/Q6V.vst3"
install_tree "$artefacts/LV2/Q6V.lv2" "$root/usr/lib/lv2/Q6V.lv2"
install_tree "$artefacts/Standalone/Q6V" "$root/usr/bin/Q6V"
for tool in render/q6v-render render/q6v-demo-signal snapshot/q6v-snapshot; do
  install_tree "$build_dir/tools/$tool" "$root/usr/bin/$(basename "$tool")"
done

docs="$root/usr/share/doc/q6v"
mkdir -p "$docs"
cp "$repo_root/tools/deb/copyright" "$docs/copyright"
juce_dir=$(sed -n 's/^Q6V_JUCE_DIR:PATH=//p' "$build_dir/CMakeCache.txt")
cp "$juce_dir/debian/copyright" "$docs/copyright.juce"
gzip -9n <"$repo_root/tools/deb/changelog" >"$docs/changelog.gz"

binaries=()
while IFS= read -r -d '' file; do
  if [[ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" == 7f454c46 ]]; then
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$file"
    binaries+=("$file")
  fi
done < <(find "$root/usr" -type f -print0)
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "${binaries[@]}"

# dpkg-shlibdeps reads the package list from a control file of a source tree,
# and recognises the package's root by its DEBIAN folder.
mkdir -p "$staging/debian" "$root/DEBIAN"
printf 'Source: q6v\n\nPackage: q6v\nArchitecture: any\n' >"$staging/debian/control"
depends=$(cd "$staging" && dpkg-shlibdeps -O "${binaries[@]/#$staging\//-e}" | sed -n 's/^shlibs:Depends=//p')
[[ -n "$depends" ]] || { echo "package-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  "$repo_root/tools/deb/control.in" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k2) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$output_dir"
package="$output_dir/q6v_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$package" >&2
echo "$package"
