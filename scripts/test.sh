#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are errors) and runs every test through CTest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/ci" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DK7_SANITIZE=ON -DK7_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build/ci" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
cd "$root/build/ci"
ctest --output-on-failure -j "$(nproc)"
