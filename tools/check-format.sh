#!/usr/bin/env bash
# Fails when a tracked C++ file differs from .clang-format. Output differs
# between clang-format releases, so the check pins Debian 12's (14).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if ! command -v clang-format-14 >/dev/null && ! command -v clang-format >/dev/null; then
  echo "format: installing clang-format" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang-format >&2 \
    || { apt-get update -qq >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang-format >&2; }
fi
formatter="$(command -v clang-format-14 || command -v clang-format)"

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! "$formatter" --dry-run -Werror "${files[@]}"; then
  echo "format: the files above differ from .clang-format; run: git ls-files '*.cpp' '*.h' | xargs $formatter -i" >&2
  exit 1
fi
echo "format: ${#files[@]} C++ files match .clang-format"
