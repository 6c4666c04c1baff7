#!/usr/bin/env bash
# Installs what is missing, builds the console and starts it. With no arguments it starts with
# the simulated dispenser on COM1; any arguments are passed to k7console instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
# The same compiler as the test command, so that what the tests build without a warning builds
# here too.
cmake -S "$root" -B "$root/build/release" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# What the README's next commands need too: the manual pages, readable before installing
# (man -l build/release/src/k7console.1.gz), and the Wireshark dissector with its tables
# (build/release/src/dissector/k7.lua and k7_tables.lua).
cmake --build "$root/build/release" --target k7console k7sim k7_manual_pages k7_dissector
if [ $# -eq 0 ]; then
  set -- --simulate
fi
exec "$root/build/release/src/k7console" "$@"
