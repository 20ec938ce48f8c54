# Where things are, for every script: the repository, the build folder and the
# folder in it that holds the built plug-ins. A script that takes the build
# folder as an argument sets Q6V_BUILD_DIR before sourcing this.
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${Q6V_BUILD_DIR:-$repo_root/build}"
artefacts="$build_dir/Q6V_artefacts/Release"
