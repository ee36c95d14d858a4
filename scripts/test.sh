#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: a plain
# build, AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer;
# then the Windows executable and its tests under wine (scripts/windows.sh;
# its libraries are cached outside the clone after the first build), and the
# Linux arm64 executable with its tests under qemu-user (scripts/arm64.sh).
# Every test build uses loopback settings, so nothing leaves the machine.
# TOVARIX_TEST_CONFIGS picks a subset, e.g. TOVARIX_TEST_CONFIGS=plain.
#
# With the cores for it, the Windows and arm64 builds (libraries, packages,
# cross builds: no ports, no lab) start at once beside the Linux legs, each
# with its log in build-logs/; their tests still run one leg at a time, after
# the Linux legs, as the lab's ports allow.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test

configs=${TOVARIX_TEST_CONFIGS:-"plain asan tsan windows arm64"}
cores=$(nproc)
# Below this the background builds would only slow the Linux legs down.
min_cores_beside=6

# The Windows tests compare the exe with the plain build's program, which
# is not built yet when the Windows build starts.
pending=
case " $configs " in *" plain "*) pending=1 ;; esac

declare -A beside_pid=() beside_log=()
start_beside() {  # leg script
  local leg=$1 script=$2
  mkdir -p build-logs
  beside_log[$leg]=build-logs/$leg-build.log
  echo "=== $leg: building beside the Linux legs (${beside_log[$leg]}) ==="
  # A third of the cores each; the Linux legs take what is left.
  TOVARIX_BUILD_JOBS=$((cores / 3)) TOVARIX_LINUX_PENDING=$pending \
    bash "$script" --build-tests >"${beside_log[$leg]}" 2>&1 &
  beside_pid[$leg]=$!
}
# A Linux leg that fails to build ends the script: the builds beside it go too.
stop_beside() {
  local pid
  for pid in "${beside_pid[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_beside EXIT
# Waits for a leg's background build; false (with its log's end) when it failed.
built_beside() {
  local leg=$1
  [ -n "${beside_pid[$leg]:-}" ] || return 0
  if wait "${beside_pid[$leg]}"; then
    echo "$leg build: done"
    return 0
  fi
  echo "$leg build failed; the end of ${beside_log[$leg]}:" >&2
  tail -n 40 "${beside_log[$leg]}" >&2
  return 1
}
if [ "$cores" -ge "$min_cores_beside" ]; then
  for cfg in $configs; do
    case $cfg in
      windows) start_beside windows scripts/windows.sh ;;
      arm64) start_beside arm64 scripts/arm64.sh ;;
    esac
  done
fi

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
      if built_beside windows; then bash scripts/windows.sh --test || failed=1; else failed=1; fi
      continue ;;
    arm64)
      # The Linux arm64 executable, cross-built, and its tests under qemu-user.
      echo "=== arm64 ==="
      if built_beside arm64; then bash scripts/arm64.sh --test || failed=1; else failed=1; fi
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
