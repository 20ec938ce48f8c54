#!/usr/bin/env bash
# The main job: set the machine up, build every plug-in format and the tools,
# and say where they are.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure
echo "building Q6V in $build_dir ..."
cmake --build "$build_dir" --parallel "$jobs" --target Q6V_VST3 Q6V_LV2 Q6V_Standalone

artefacts="$build_dir/Q6V_artefacts/Release"
echo
echo "Q6V is built:"
echo "  VST3        $artefacts/VST3/Q6V.vst3"
echo "  LV2         $artefacts/LV2/Q6V.lv2"
echo "  Standalone  $artefacts/Standalone/Q6V"
