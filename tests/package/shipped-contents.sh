#!/usr/bin/env bash
# What ships carries only what the plug-in needs: no modal loops (which only
# the tests drive) and no audio file codecs (which only the renderer reads), in
# the VST3, the LV2 and the Standalone. Each binary must show the processor, so
# a stripped or empty file cannot pass.
set -euo pipefail
(($# > 0)) || { echo "usage: shipped-contents.sh <binary>..." >&2; exit 2; }

failures=0
for binary in "$@"; do
  [[ -f "$binary" ]] || { echo "FAIL $binary does not exist"; failures=$((failures + 1)); continue; }
  symbols="$(nm -C "$binary" 2>/dev/null || true)"
  libraries="$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  check() {
    if eval "$2"; then echo "ok   $(basename "$binary"): $1"; else echo "FAIL $(basename "$binary"): $1"; failures=$((failures + 1)); fi
  }
  check "holds the processor" 'grep -q "Q5VProcessor::processBlock" <<<"$symbols"'
  check "no modal loop" '! grep -q "juce::Component::runModalLoop" <<<"$symbols"'
  check "no FLAC or Ogg Vorbis reader" '! grep -q -E "juce::(FlacAudioFormat|OggVorbisAudioFormat)::" <<<"$symbols"'
  check "links no codec library" '! grep -q -E "^lib(FLAC|vorbis|vorbisenc|vorbisfile|ogg)\." <<<"$libraries"'
done
((failures == 0))
