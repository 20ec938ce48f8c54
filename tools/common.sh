# Shared by build.sh and test.sh: set up the machine and configure the build.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"
jobs="${Q6V_JOBS:-$(nproc)}"

# Scripts that also need the test tools set setup_args=(--test) first.
juce_dir="$(bash "$repo_root/tools/setup.sh" ${setup_args[@]+"${setup_args[@]}"} | tail -n 1)"

configure() {
  cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQ6V_JUCE_DIR="$juce_dir" "$@" >/dev/null
}
