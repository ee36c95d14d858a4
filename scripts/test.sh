#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: a plain
# build, AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer;
# then the Windows executable and its tests under wine (scripts/windows.sh;
# its libraries are cached outside the clone after the first build), and the
# Linux arm64 executable with its tests under qemu-user (scripts/arm64.sh).
# Every test build uses loopback settings, so nothing leaves the machine.
# TOVARIX_TEST_CONFIGS picks a subset, e.g. TOVARIX_TEST_CONFIGS=plain.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test

configs=${TOVARIX_TEST_CONFIGS:-"plain asan tsan windows arm64"}
failed=0
for cfg in $configs; do
  case $cfg in
    plain) san="" ;;
    asan) san=address ;;
    tsan) san=thread ;;
    windows)
      # The Windows executable and its tests under wine, after the plain
      # build so that its output can be compared with the Linux one.
      echo "=== windows ==="
      bash scripts/windows.sh --test || failed=1
      continue ;;
    arm64)
      # The Linux arm64 executable, cross-built, and its tests under qemu-user.
      echo "=== arm64 ==="
      bash scripts/arm64.sh --test || failed=1
      continue ;;
    *) echo "unknown config $cfg" >&2; exit 2 ;;
  esac
  dir=build-test-$cfg
  echo "=== $cfg ==="
  # Sanitizer builds: light optimisation and line tables only, to keep CI time down.
  # The plain build also makes a loopback release and tests it (update, install
  # script, package as root): once is enough, it is one more full build.
  opt=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARIX_RELEASE_TESTS=ON)
  [ -n "$san" ] && opt=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1" "-DCMAKE_C_FLAGS_RELEASE=-O1 -g1")
  cmake -S . -B "$dir" -G Ninja -C cmake/test-settings.cmake "${opt[@]}" -DTOVARIX_SANITIZE="$san" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure || failed=1
done
exit $failed
