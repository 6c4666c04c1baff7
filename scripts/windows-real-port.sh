#!/usr/bin/env bash
# The Windows console on a real COM port under Wine, after scripts/windows.sh has built it:
# k7sim, built natively beside the build's own programs, serves the dispenser on the
# pseudo-terminal that a Wine prefix of the tests' own maps to COM5 (tests/wine/real_port_tests.py
# says what is tried). With --bench, then the Windows adapter's figures beside a bare responder
# of the system's calls (bench/wine/run.py, which needs the build configured with
# -DK7_BUILD_BENCH=ON). Other arguments go to the tests (--screenshot FILE.png).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
host="${K7_WINDOWS_HOST_BUILD:-$root/build/windows-host}"
build="${K7_WINDOWS_BUILD:-$root/build/windows}"
bench=false
arguments=()
for argument in "$@"; do
  if [ "$argument" = --bench ]; then bench=true; else arguments+=("$argument"); fi
done

nice -n 10 cmake --build "$host" --target k7sim >/dev/null
nice -n 10 cmake --build "$build" --target real_port_exchanges k7console >/dev/null
# Debian's interpreter, whose junitparser the tests read the JUnit report with.
passed=true
/usr/bin/python3 "$root/tests/wine/real_port_tests.py" "$build" "$host/src/k7sim" --window \
  "${arguments[@]}" || passed=false
if $bench; then
  nice -n 10 cmake --build "$build" --target bench_wine_link bare_comm_responder >/dev/null
  /usr/bin/python3 "$root/bench/wine/run.py" "$build" "$host/src/k7sim"
fi
$passed
