#!/usr/bin/env bash
# Builds tovarix-linux-arm64: the Linux asset for 64-bit ARM, cross-built on
# an amd64 Debian with its arm64 toolchain and its arm64 library packages
# (multiarch), and tests it under qemu-user.
#
#   scripts/arm64.sh [exe [CMAKE-ARGS]]   the release executable, in build-arm64/
#                                         (TOVARIX_ARM64_DIR names another folder)
#   scripts/arm64.sh --deps   only the toolchain, qemu and the arm64 libraries
#   scripts/arm64.sh --test   the loopback test build, its tests run under qemu
#   scripts/arm64.sh --build-tests   that build alone, its tests not run
#
# TOVARIX_BUILD_JOBS sets the parallel jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-exe}
[ $# -gt 0 ] && shift
jobs=${TOVARIX_BUILD_JOBS:-2}

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

# The host's own packages: cmake, the test servers the loopback lab starts.
case $mode in
  --test|--build-tests) bash scripts/setup.sh --test ;;
  *) bash scripts/setup.sh ;;
esac

tools=(crossbuild-essential-arm64 qemu-user-static binutils-aarch64-linux-gnu)
# The -dev packages of the Linux build, as arm64 libraries. Multi-Arch: same
# packages must carry the amd64 ones' versions, which apt picks by itself.
libs=(
  libssl-dev libcurl4-openssl-dev libnghttp2-dev libnghttp3-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev
  libgtest-dev libgmock-dev zlib1g-dev libsqlite3-dev
)
# One apt at a time: scripts/test.sh runs this beside scripts/windows.sh.
lock=(flock "${TMPDIR:-/tmp}/tovarix-apt.lock")
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${lock[@]}" "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
for p in "${libs[@]}"; do
  dpkg-query -W -f='${Status}' "$p:arm64" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p:arm64")
done
apt=("${lock[@]}" "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900)
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  "${apt[@]}" update -q
  "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi
# libldns-dev is not co-installable as shipped: its arm64 and amd64 packages
# differ in pages of their HTML documentation, which alone are overwritten.
if ! dpkg-query -W -f='${Status}' libldns-dev:arm64 2>/dev/null | grep -q 'install ok installed'; then
  "${apt[@]}" install -y -q --no-install-recommends -o Dpkg::Options::=--force-overwrite libldns-dev:arm64
fi
[ "$mode" = --deps ] && exit 0

toolchain=$root/cmake/aarch64-linux-gnu.cmake
case $mode in
  exe)
    # Release settings as scripts/release.sh makes the amd64 asset: portable
    # linking, no tests; further arguments go to CMake.
    dir=${TOVARIX_ARM64_DIR:-build-arm64}
    cmake -S . -B "$dir" -G Ninja "-DCMAKE_TOOLCHAIN_FILE=$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DTOVARIX_TESTS=OFF -DTOVARIX_PORTABLE=ON "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    bash scripts/portable-check.sh arm64 "$dir/tovarix"
    echo "built $dir/tovarix"
    ;;
  --test|--build-tests)
    # Every area's test program runs under qemu-user, and starts the program
    # it tests through qemu too (tests/support/paths.cc): the whole runs
    # against the loopback lab are the cmd area's.
    dir=build-test-arm64
    cmake -S . -B "$dir" -G Ninja "-DCMAKE_TOOLCHAIN_FILE=$toolchain" -C cmake/test-settings.cmake \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$dir" -j"$jobs"
    [ "$mode" = --build-tests ] && exit 0
    netns=(unshare --net)
    [ "$(id -u)" -eq 0 ] || netns=(unshare --net --map-root-user)
    "${netns[@]}" sh -c 'ip link set lo up && ctest --test-dir "$1" --output-on-failure -j"$2"' sh "$dir" "$jobs"
    ;;
  *) echo "usage: $0 [exe [CMAKE-ARGS]|--deps|--test|--build-tests]" >&2; exit 2 ;;
esac
