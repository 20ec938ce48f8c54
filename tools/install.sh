#!/usr/bin/env bash
# Installs the built plug-ins and tools for the current user:
#   VST3 -> ~/.vst3, LV2 -> ~/.lv2, Standalone and command-line tools -> ~/.local/bin.
# With --uninstall, removes exactly those and nothing else.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"

# source | destination, one line each; uninstall walks the same list.
items=(
  "$artefacts/VST3/Q6V.vst3|$HOME/.vst3/Q6V.vst3"
  "$artefacts/LV2/Q6V.lv2|$HOME/.lv2/Q6V.lv2"
  "$artefacts/Standalone/Q6V|$HOME/.local/bin/Q6V"
  "$build_dir/tools/render/q6v-render|$HOME/.local/bin/q6v-render"
  "$build_dir/tools/render/q6v-demo-signal|$HOME/.local/bin/q6v-demo-signal"
  "$build_dir/tools/snapshot/q6v-snapshot|$HOME/.local/bin/q6v-snapshot"
)

case "${1:-}" in
  --uninstall)
    for item in "${items[@]}"; do
      destination="${item#*|}"
      if [[ -e "$destination" ]]; then
        rm -rf -- "$destination"
        echo "removed $destination"
      fi
    done
    exit 0
    ;;
  "") ;;
  *)
    echo "usage: bash tools/install.sh [--uninstall]" >&2
    exit 2
    ;;
esac

for item in "${items[@]}"; do
  if [[ ! -e "${item%%|*}" ]]; then
    echo "install: ${item%%|*} is missing; building first ..." >&2
    bash "$repo_root/tools/build.sh" >&2
    break
  fi
done

for item in "${items[@]}"; do
  source_path="${item%%|*}"
  destination="${item#*|}"
  mkdir -p "$(dirname "$destination")"
  # Copy beside the destination, then swap it in, so a host scanning meanwhile
  # never sees half a bundle.
  staging="$destination.installing"
  rm -rf -- "$staging"
  cp -R -- "$source_path" "$staging"
  rm -rf -- "$destination"
  mv -- "$staging" "$destination"
  echo "installed $destination"
done

case ":$PATH:" in
  *":$HOME/.local/bin:"*) ;;
  *) echo "note: $HOME/.local/bin is not on your PATH; add it to run Q6V and q6v-render by name" ;;
esac
