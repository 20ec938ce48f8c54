#!/usr/bin/env bash
# The main job: set the machine up, build every plug-in format and the tools,
# pack them into a Debian package, render a demo through Q6V and say where
# everything is.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure
echo "building Q6V in $build_dir ..."
cmake --build "$build_dir" --parallel "$jobs" --target Q6V_VST3 Q6V_LV2 Q6V_Standalone q6v-render q6v-demo-signal q6v-snapshot

render_tools="$build_dir/tools/render"
demo_dir="$build_dir/demo"
mkdir -p "$demo_dir"

# A drum-like loop, a bass line and a voice-like tone, made in code, through
# the bus preset: the plots show what the leveler did to it.
demo_preset="Bus Tighten"
echo "rendering the demo through \"$demo_preset\" ..."
"$render_tools/q6v-demo-signal" "$demo_dir/demo-input.wav" 12 >/dev/null
"$render_tools/q6v-render" "$demo_dir/demo-input.wav" "$demo_dir/demo-output.wav" \
  --preset "$demo_preset" --plot "$demo_dir/gain-reduction.png" --curve "$demo_dir/curve.png"

demo_outputs=(
  "input       $demo_dir/demo-input.wav"
  "output      $demo_dir/demo-output.wav"
  "level plot  $demo_dir/gain-reduction.png"
  "curve       $demo_dir/curve.png"
)

# The editor as a host shows it with the demo's preset, the meter at a
# typical reading; drawn offscreen, so no display is needed.
"$build_dir/tools/snapshot/q6v-snapshot" "$demo_dir/editor.png" --width 1320 --preset "$demo_preset" --gr 6 >/dev/null
demo_outputs+=("editor      $demo_dir/editor.png")

package="$(bash "$repo_root/tools/package-deb.sh" "$build_dir" | tail -n 1)"

echo
echo "Q6V is built:"
echo "  VST3        $artefacts/VST3/Q6V.vst3"
echo "  LV2         $artefacts/LV2/Q6V.lv2"
echo "  Standalone  $artefacts/Standalone/Q6V"
echo "  renderer    $render_tools/q6v-render   (q6v-render --help)"
echo "  snapshot    $build_dir/tools/snapshot/q6v-snapshot   (q6v-snapshot --help)"
echo "  package     $package"
echo
echo "Demo rendered with the \"$demo_preset\" preset:"
for line in "${demo_outputs[@]}"; do
  echo "  $line"
done
echo
echo "Install into ~/.vst3, ~/.lv2 and ~/.local/bin with: bash tools/install.sh"
echo "or system-wide from the Debian package:         apt install $package"
