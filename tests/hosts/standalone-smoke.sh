#!/usr/bin/env bash
# Opens the Standalone app on a virtual X display, waits for its window, asks
# it to close as a window manager would, and expects a clean exit.
# usage: standalone-smoke.sh APP X11_SESSION_TOOL
set -euo pipefail
app="$1"
session="$2"

# The app keeps its audio settings in the home folder: use a scratch one.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch"

xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" "$session" --close Q6V 60 "$app"
