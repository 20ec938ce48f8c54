#!/usr/bin/env bash
# Validates an LV2 bundle's Turtle with lv2_validate against the installed LV2
# schemas. The findings that come from the framework's generated Turtle, which
# no setting of ours changes, are listed and explained in
# tools/lv2-validate-known.txt; any other finding, or a known one that shows up
# a different number of times, fails.
set -euo pipefail

bundle="${1:?usage: validate-lv2.sh <path of the .lv2 bundle>}"
known="$(dirname "${BASH_SOURCE[0]}")/lv2-validate-known.txt"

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
if ! grep -Eq '^Found [0-9]+ errors' <<<"$report"; then
  echo "$report"
  echo "validate-lv2: lv2_validate did not finish its report" >&2
  exit 1
fi

# One line per finding: the message and the statement it is about, with the
# blank-node labels, which change from run to run, written as _:b.
awk -v known="$known" '
  function flush(   n, i, fields, line) {
    if (current == "") return
    n = split(current, fields, /[ \t]+/)
    line = fields[1]
    for (i = 2; i <= n; ++i) line = line " " (fields[i] ~ /^b[0-9]+$/ ? "_:b" : fields[i])
    findings[++numFindings] = line
    current = ""
  }
  BEGIN {
    while ((getline entry < known) > 0) {
      if (entry ~ /^#/ || entry ~ /^[ \t]*$/) continue
      tab = index(entry, "\t")
      expected[++numKnown] = substr(entry, 1, tab - 1) + 0
      pattern[numKnown] = substr(entry, tab + 1)
    }
  }
  /^(error|warning): / { flush(); current = $0; next }
  /^[ \t]+[^ \t]/ { if (current != "") current = current " " $0; next }
  /^[ \t]*$/ { next }
  { flush() }
  END {
    flush()
    for (f = 1; f <= numFindings; ++f) {
      for (k = 1; k <= numKnown; ++k)
        if (findings[f] ~ pattern[k]) { ++seen[k]; break }
      if (k > numKnown) { print "new finding: " findings[f]; failed = 1 }
    }
    for (k = 1; k <= numKnown; ++k)
      if (seen[k] + 0 != expected[k]) {
        printf "known finding expected %d times, seen %d: %s\n", expected[k], seen[k], pattern[k]
        failed = 1
      }
    printf "lv2_validate: %d findings, %s\n", numFindings,
           failed ? "see above" : "all of them the framework'\''s known ones (" known ")"
    exit failed
  }
' <<<"$report"
