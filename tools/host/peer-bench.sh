#!/usr/bin/env bash
# Times Q6V against the stereo compressors and limiters of Debian's
# lsp-plugins-lv2, calf-plugins, zam-plugins and x42-plugins, installing
# them when missing. Extra arguments go to q6v_peer_bench (--seconds N,
# --markdown).
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

peers=(lsp-plugins-lv2 calf-plugins zam-plugins x42-plugins)
missing=()
for p in "${peers[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing ${missing[*]} ..." >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

configure
cmake --build "$build_dir" --parallel "$jobs" --target q6v_peer_bench >&2
echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, $(. /etc/os-release && echo "$PRETTY_NAME")"
"$build_dir/tools/host/q6v_peer_bench" "$@" 2> >(grep -v -e "attempt to map invalid URI" -e "Reloading plugin" >&2)
