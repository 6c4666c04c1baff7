#!/usr/bin/env bash
# Builds the release programs and runs every benchmark, printing each figure beside its aim.
# Run it on a quiet machine: the figures are wall-clock times. Add --long for the real-time
# soak against k7sim (100 cycles, about 13 minutes).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target k7sim bench_link bench_sim bench_poll bench_startup \
  bench_endurance bench_soak bench_soak_line k7console bench_cycles_page bench_accessibility \
  bench_durable_records bench_unattended_run bench_network bench_first_frame_plugin bench_bare_window >/dev/null
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

section() { printf '\n== %s\n' "$1"; }

section "Exchange on a pseudo-terminal (ACK to ENQ, unanswered wait, Delay, device gone)"
"$build/bench/bench_link"
section "Network ports through ser2net: ACK to ENQ, opening, 32 runs at once"
"$build/bench/bench_network" 1000 32 2>/dev/null
section "Acknowledge latency: bare responder beside k7sim"
"$build/bench/bench_sim" 2000
section "Background poll against k7sim at 9600 baud, 30 s"
"$build/bench/bench_poll" 30
section "Start-up, memory, 100,000 monitor lines and saving them"
"$build/bench/bench_startup" --bare 2>/dev/null
"$build/bench/bench_startup" 2>/dev/null
section "Process start to the first frame: the start-up window against a bare Qt window (Xvfb)"
/usr/bin/python3 "$root/bench/first_frame.py" --build "$build" --runs 10
section "The Cycles page at 100,000 records"
"$build/bench/bench_cycles_page" 2>/dev/null
section "Automatic test of 999 cycles on virtual time"
"$build/bench/bench_endurance"
section "Records on disk as they are made: 999 cycles on virtual time, files off and on"
"$build/bench/bench_durable_records" 2>/dev/null
section "Soak: 10,000 cycles on virtual time, Record Data on"
"$build/bench/bench_soak"
section "Unattended endurance run, 4 cycles in real time against --simulate"
TIMEFORMAT='%R s real, %U s user, %S s system'
time "$build/src/k7console" --simulate --endurance 4 --mode capture 2>&1 | tail -n 1
section "Unattended run against k7sim: a dropped adapter's return, SIGTERM on a silent line"
"$build/bench/bench_unattended_run" 5
section "Accessibility tree read from outside, idle and while polling k7sim (Xvfb, AT-SPI)"
"$build/bench/bench_accessibility" 3
if [ "${1:-}" = "--long" ]; then
  section "Soak: 100 cycles in real time against k7sim"
  "$build/bench/bench_soak_line" 100
fi
