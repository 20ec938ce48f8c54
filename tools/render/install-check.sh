#!/usr/bin/env bash
# Installs into a scratch home, checks every item landed and runs, then
# uninstalls and checks that exactly those went and nothing else was touched.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../paths.sh"
# install.sh builds what is missing, which under a scratch home would fetch
# the framework again; this check wants a finished build instead.
for built in "$artefacts/VST3/Q6V.vst3" "$artefacts/LV2/Q6V.lv2" "$artefacts/Standalone/Q6V" "$build_dir/tools/render/q6v-render" \
  "$build_dir/tools/render/q6v-demo-signal" "$build_dir/tools/snapshot/q6v-snapshot"; do
  [[ -e "$built" ]] || { echo "build first: $built is missing"; exit 1; }
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch"

mkdir -p "$HOME/.lv2/Other.lv2" "$HOME/.vst3/Other.vst3" "$HOME/.local/bin"
touch "$HOME/.lv2/Other.lv2/manifest.ttl" "$HOME/.local/bin/other-tool"

bash "$repo_root/tools/install.sh" >/dev/null
expected=(
  "$HOME/.vst3/Q6V.vst3/Contents/x86_64-linux/Q6V.so"
  "$HOME/.lv2/Q6V.lv2/manifest.ttl"
  "$HOME/.local/bin/Q6V"
  "$HOME/.local/bin/q6v-render"
  "$HOME/.local/bin/q6v-demo-signal"
  "$HOME/.local/bin/q6v-snapshot"
)
for path in "${expected[@]}"; do
  [[ -e "$path" ]] || { echo "not installed: $path"; exit 1; }
done
"$HOME/.local/bin/q6v-render" --list-presets | grep -q "Vocal Control" || { echo "installed q6v-render does not run"; exit 1; }
"$HOME/.local/bin/q6v-snapshot" --help | grep -q "usage" || { echo "installed q6v-snapshot does not run"; exit 1; }

bash "$repo_root/tools/install.sh" --uninstall >/dev/null
for path in "$HOME/.vst3/Q6V.vst3" "$HOME/.lv2/Q6V.lv2" "$HOME/.local/bin/Q6V" "$HOME/.local/bin/q6v-render" \
  "$HOME/.local/bin/q6v-demo-signal" "$HOME/.local/bin/q6v-snapshot"; do
  [[ ! -e "$path" ]] || { echo "left behind: $path"; exit 1; }
done
for path in "$HOME/.lv2/Other.lv2/manifest.ttl" "$HOME/.vst3/Other.vst3" "$HOME/.local/bin/other-tool"; do
  [[ -e "$path" ]] || { echo "uninstall removed someone else's $path"; exit 1; }
done
echo "install and uninstall check passed"
