#!/usr/bin/env bash
# Builds the loopback transport benchmark (Release, loopback test settings) and
# runs it: the median round trip that each DNS client reports over UDP, TCP,
# DoT, DoH and DoQ, against the bare-socket floor for UDP and TCP.
#
# Pinning: the loopback round trip is bimodal (client and server on one CPU,
# or on two), and unpinned runs wander between the modes. With taskset
# available the whole process, its server threads and the unbound it starts
# are pinned to the CPUs in TOVARIX_BENCH_CPUS (default "0": one CPU, the
# steadier mode). Set TOVARIX_BENCH_CPUS= (empty) to run unpinned, or e.g.
# "0,1" for the two-CPU mode. Quote ratios and medians from one run, never
# absolute times across runs.
#
# Arguments go to the program: --samples N (default 2000; handshake: 200),
# --only TEXT (handshake: rows whose name holds TEXT), --unbound (also run
# the plain, DoT and DoH candidates against a real unbound), --detail (also
# time the UDP and TCP exchange alone, without what ask does around it).
# Floors: "/b" waits asleep in recv, "/p" polls after a read that found
# nothing; the ratio is taken against the faster of the two.
# Every server listens on 127.0.0.93/94; nothing leaves the machine.
#
# `bench.sh handshake [--samples N]` runs the connection set-up benchmark
# instead: DoT, DoH and DoQ handshakes as the clients report them beside
# minimal reference clients on the same libraries, one at a time and 16 at
# once, against our test servers, unbound and the quic-go DoQ server; then
# the first query after connect beside the later ones.
#
# `bench.sh wire [--rounds N] [--samples N] [--load quiet|busy|both]
# [--links MS,...] [--protos udp,...]` runs whole runs of the engine through
# delay links of 0, 5, 20 and 40 ms in front of unbound and the quic-go DoQ
# server, quiet and with every core busy, beside a reference client on
# kernel stamps (the truth), with PASS/FAIL per row. It runs unpinned (the
# busy loops need every core) unless TOVARIX_BENCH_CPUS is set, as root.
# Every server and link listens on 127.0.77.0/24.
#
# `bench.sh doh3 [--handshakes N] [--queries N] [--load quiet|busy|both]`
# compares, behind delay links of 0, 5 and 20 ms, quiet and busy, the DoH3
# handshake with a minimal ngtcp2 client's on kernel stamps (target: within
# + 0.3 ms), and the DoH3 round trip with DoQ's on the same quic-go stack
# (target: within + 50 us). Unpinned, as root; on 127.0.78.0/24.
#
# `bench.sh busy [--runs N] [--busy-runs N]` runs the program (or, with
# TOVARIX_TEST_PROGRAM naming build-test-windows/tests/wine-program.sh, the
# Windows exe under wine) against two lab resolvers, N times on a quiet
# machine and then with every core busy, and counts the busy lines (as root,
# in a network namespace of its own).
#
# `bench.sh edge [--runs N] [--load quiet|busy|both]` runs whole runs of
# the engine (33 resolvers over UDP, TCP and DoT) whose answers send the
# edge check to servers behind links of 5, 20 and 40 ms (vde_switch +
# wirefilter in a network namespace of its own, as root), quiet and with
# every core busy: the edge figure per link beside the kernel's stamps of
# the same SYNs and SYN-ACKs on the client's tap (target: within 0.3 ms),
# and the wall time of a run with the check and without (target: at most
# 2 s added). Needs vde_switch and wirefilter (scripts/setup.sh --test).
#
# `bench.sh discover [--sizes 1000,10000] [--seeds 20] [--brute-seeds N]
# [--rate 1000]` runs discovery against generated crowds of known truth
# (thousands of resolvers on one wildcard socket in a network namespace of
# its own, as root) beside brute force: how often the finalists are right,
# queries per candidate, wall time, and what the screening cut cost.
#
# `bench.sh history [--days N] [--dir DIR] [--keep]` records a year of
# hourly runs of the default list's size into a fresh history file (in the
# temporary folder unless --dir names one) and prints its size, the time one
# record takes, the open with its quick check, the trend over 30 days and
# over the whole year, and the peak memory. No network.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test

dir=build-bench
cmake -S . -B "$dir" -G Ninja -C cmake/test-settings.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTOVARIX_BENCH=ON >/dev/null
prog=transport_bench
default_cpus=0
case "${1:-}" in
  handshake)
    prog=handshake_bench
    shift
    ;;
  wire)
    prog=wire_bench
    default_cpus=
    shift
    ;;
  discover)
    prog=discover_bench
    default_cpus=
    shift
    ;;
  doh3)
    prog=doh3_bench
    default_cpus=
    shift
    ;;
  history)
    prog=history_bench
    default_cpus=
    shift
    ;;
  busy)
    prog=busy_bench
    default_cpus=
    shift
    # The lab listens on port 53 of loopback addresses: a namespace of its own.
    cmake --build "$dir" --target "$prog" tovarix -j "${TOVARIX_BUILD_JOBS:-2}"
    exec unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$dir/bench/$prog" "$@"
    ;;
  edge)
    prog=edge_bench
    default_cpus=
    shift
    ;;
esac
cmake --build "$dir" --target "$prog" -j "${TOVARIX_BUILD_JOBS:-2}"

cpus=${TOVARIX_BENCH_CPUS-$default_cpus}
pin=()
if [ -n "$cpus" ]; then
  if command -v taskset >/dev/null 2>&1; then
    pin=(taskset -c "$cpus")
  else
    echo "bench.sh: taskset not found, running unpinned" >&2
  fi
fi
exec "${pin[@]}" "$dir/bench/$prog" "$@"
