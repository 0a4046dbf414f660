# Sourced by the scripts in tools/ and by .ci/run: the builds, the Debian
# packages each one needs (one list for everything that installs them), the
# version, and the step that installs what is missing or says how to.

JOV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# In the order tools/test-all runs them.
JOV_PRESETS=(linux64 linux64-asan linux64-tsan linux32 win64 win32)

# The Debian packages a job needs. `make` is only a recommendation of cmake,
# which an install without recommendations leaves out; the cross builds build
# GoogleTest from the sources in `googletest`. linux64 also makes and checks
# the Debian package (dpkg-dev for dpkg-shlibdeps, lintian) and its man page
# (groff-base).
jov_packages_for() {
  local base="cmake make g++"
  case $1 in
    demo) echo "$base" ;;
    linux64) echo "$base libgtest-dev libbenchmark-dev zlib1g-dev dpkg-dev lintian groff-base" ;;
    linux64-asan) echo "$base libgtest-dev" ;;
    linux64-tsan | fuzz) echo "$base clang libclang-rt-14-dev libgtest-dev" ;;
    linux32) echo "$base g++-multilib qemu-user googletest" ;;
    win64) echo "$base g++-mingw-w64-x86-64 wine64 googletest" ;;
    win32) echo "$base g++-mingw-w64-i686 binutils-mingw-w64-i686 googletest" ;;
    *) echo "jov_packages_for: unknown job $1" >&2; return 1 ;;
  esac
}

# True when $1 names a preset.
jov_is_preset() {
  local p
  for p in "${JOV_PRESETS[@]}"; do
    [ "$p" = "$1" ] && return 0
  done
  return 1
}

# Rejects every argument that is not a preset, naming the valid ones.
jov_check_presets() {
  local p bad=0
  for p in "$@"; do
    if ! jov_is_preset "$p"; then
      echo "$(basename "$0"): unknown preset '$p' (valid: ${JOV_PRESETS[*]})" >&2
      bad=1
    fi
  done
  return $bad
}

# The version of project() in CMakeLists.txt, for checks that compare what a
# build made with the source it came from.
jov_source_version() {
  sed -n 's/^project(jov .*VERSION \([0-9][0-9.]*\).*/\1/p' "$JOV_ROOT/CMakeLists.txt"
}

# Makes sure the packages of the given jobs are installed. As root it installs
# the missing ones (one `apt-get update` first); otherwise it names them and
# the command that installs them, and exits, so nothing is built half-way.
jov_require_packages() {
  local job pkgs=() missing=() p
  for job in "$@"; do
    # shellcheck disable=SC2207
    pkgs+=($(jov_packages_for "$job")) || exit 2
  done
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "$(basename "$0"): no dpkg-query, so the packages are not checked: ${pkgs[*]}" >&2
    return 0
  fi
  for p in $(printf '%s\n' "${pkgs[@]}" | LC_ALL=C sort -u); do
    if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "=== installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # Callers may run without `set -e`: a failed install must still stop them.
    if ! apt-get update || ! apt-get install -y --no-install-recommends "${missing[@]}"; then
      echo "$(basename "$0"): could not install ${missing[*]}" >&2
      exit 1
    fi
  else
    echo "$(basename "$0"): missing Debian packages: ${missing[*]}" >&2
    echo "install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
}

# The files `cmake --install` puts into a prefix on Linux, one path a line,
# sorted as LC_ALL=C sort does; $1 is linux64 or linux32 (the plug-in's name).
jov_installed_files() {
  local plugin
  case $1 in
    linux64) plugin=jovpacktc.wcx64 ;;
    linux32) plugin=jovpacktc.wcx ;;
    *) echo "jov_installed_files: not a Linux build: $1" >&2; return 1 ;;
  esac
  LC_ALL=C sort <<EOF
bin/JOV
lib/jov/$plugin
share/bash-completion/completions/JOV
share/doc/jov/LICENSE
share/doc/jov/README.md
share/doc/jov/changelog
share/doc/jov/copyright
share/man/man1/JOV.1
EOF
}

# Packs a generated file with the JOV at $1 and unpacks it again, as a user
# would, in the scratch folder $2; any further arguments run JOV (qemu-i386
# for a 32-bit build). JOV must find its plug-in from where it lies, so no
# library path is passed down. The packing names its file bare, from the
# scratch folder as the current one, and nothing may appear in the folder of
# JOV's real path (a link to JOV leads there): a bare name is never taken
# from there. Says what failed on standard error.
jov_round_trip() {
  local jov=$1 work=$2
  shift 2
  local own out
  own=$(dirname "$(realpath "$jov")")
  out=$work/out/sample.txt
  mkdir -p "$work/out"
  seq 1 5000 >"$work/sample.txt"
  rm -f "$work/sample.jov" "$out" "$own/sample.txt" "$own/sample.jov"
  if ! (cd "$work" && env -u LD_LIBRARY_PATH "$@" "$jov" p sample.txt >/dev/null); then
    echo "$jov did not pack sample.txt in $work" >&2
    return 1
  fi
  if ! env -u LD_LIBRARY_PATH "$@" "$jov" u -C "$work/out" "$work/sample.jov" >/dev/null; then
    echo "$jov did not unpack $work/sample.jov" >&2
    return 1
  fi
  if ! cmp -s "$work/sample.txt" "$out"; then
    echo "$jov: $out is not the file packed" >&2
    rm -f "$out"
    return 1
  fi
  rm -f "$out"
  if [ -e "$own/sample.txt" ] || [ -e "$own/sample.jov" ]; then
    echo "$jov wrote into its own folder $own" >&2
    return 1
  fi
}
