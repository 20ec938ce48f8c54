#!/usr/bin/env bash
# Validates an LV2 bundle's Turtle with lv2_validate against the installed LV2
# schemas: any error or warning fails.
set -euo pipefail

bundle="${1:?usage: validate-lv2.sh <path of the .lv2 bundle>}"

for tool in lv2_validate sord_validate; do
  if ! command -v "$tool" >/dev/null; then
    echo "validate-lv2: $tool is missing (Debian packages lv2-dev and sordi; tools/setup.sh installs them)" >&2
    exit 1
  fi
done

if [[ ! -f "$bundle/manifest.ttl" ]]; then
  echo "validate-lv2: no LV2 bundle at $bundle" >&2
  exit 1
fi

report="$(lv2_validate "$bundle"/*.ttl 2>&1 || true)"
summary="$(grep -E '^Found [0-9]+ errors' <<<"$report" || true)"
findings="$(grep -E '^(error|warning): ' <<<"$report" || true)"
if [[ -z "$summary" ]]; then
  echo "$report"
  echo "validate-lv2: lv2_validate did not finish its report" >&2
  exit 1
fi
if [[ -n "$findings" || "$summary" != "Found 0 errors"* ]]; then
  echo "$report" | grep -vE '^Skipping file '
  echo "validate-lv2: lv2_validate has findings on $bundle" >&2
  exit 1
fi
echo "lv2_validate: $summary"
