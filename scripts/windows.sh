#!/usr/bin/env bash
# Builds the Windows version on Debian and tests it under Wine, in one command:
#   1. installs what is missing (MinGW-w64, Wine, NSIS, zip, the host's Qt tools);
#   2. cross-builds the Qt it needs, once, into a cache outside the clone (scripts/windows-qt.sh);
#   3. builds natively the programs the build runs to write its generated files (the artwork,
#      the dissector's tables, the icon), in build/windows-host;
#   4. cross-builds the console and its tests for 64-bit Windows in build/windows, with those;
#   5. runs the tests under Wine through CTest, in a Wine prefix of the build folder's own;
#   6. runs the real-port tests: the Windows console under Wine against the native k7sim on a
#      pseudo-terminal that the tests' Wine prefix maps to a COM port (tests/wine);
#   7. writes the installer and the portable archive into build/windows, and tests the
#      installer under Wine: silent install, the installed program runs, silent uninstall.
# K7_JOBS sets the number of parallel jobs (all cores by default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${K7_JOBS:-$(nproc)}"
host="$root/build/windows-host"
build="$root/build/windows"
started=$SECONDS
say() { echo "windows.sh: $* ($((SECONDS - started)) s)"; }

# One run at a time in a clone: a second would share the build folders and the tests' Wine
# server.
mkdir -p "$root/build"
exec 7>"$root/build/windows.lock"
if ! flock -n 7; then
  echo "windows.sh: another run in this clone holds build/windows.lock; waiting for it" >&2
  flock 7
fi

"$root/scripts/install-deps.sh" windows

qt_settings="$("$root/scripts/windows-qt.sh")"
eval "$qt_settings"
say "Qt for Windows: $QT_WIN_PREFIX"

# The host's programs, from the same sources, built as the release build is; and k7sim, the
# dispenser of the real-port tests.
host_compiler=()
if command -v clang++-14 >/dev/null; then
  host_compiler=(-DCMAKE_CXX_COMPILER=clang++-14)
fi
cmake -S "$root" -B "$host" -G Ninja "${host_compiler[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DK7_BUILD_TESTS=OFF -DK7_BUILD_BENCH=OFF >/dev/null
nice -n 10 cmake --build "$host" -j "$jobs" --target k7builtartwork k7dissectortables k7iconico \
  k7sim
say "host programs built"

# The cross build. qt-cmake loads the toolchain file and names the host's Qt tools. The MinGW
# linker links, not lld; no precompiled headers (the tests' support has no source of its own on
# Windows to precompile them with).
"$QT_WIN_PREFIX/bin/qt-cmake" -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DK7_HOST_TOOLS_DIR="$host/src" -DK7_LLD=OFF -DK7_BUILD_BENCH=OFF -DK7_PCH=OFF >/dev/null
nice -n 10 cmake --build "$build" -j "$jobs"
say "Windows build done"

# The tests under Wine: one Wine server for the whole run, kept alive between the tests (a new
# one for each test costs two seconds), and ended afterwards. A new prefix is made first, with a
# server that goes away by itself. The prefix's own processes (services, the desktop) are started
# here with nothing to write to: they live as long as the server, and started by a test they
# would hold its output open, and CTest would wait for them until the test's time-out.
export WINEPREFIX="$build/wine"
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
wineserver -k 2>/dev/null || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init </dev/null >/dev/null 2>&1
  wineserver -w
fi
wineserver -p
trap 'WINEPREFIX="$build/wine" wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
tests_passed=true
(cd "$build" && ctest -j "$jobs" --output-on-failure) || tests_passed=false
wineserver -k 2>/dev/null || true
say "tests under Wine done"

# The real-port tests start Wine prefixes and a display of their own.
real_port_passed=true
if [ -x "$root/scripts/windows-real-port.sh" ]; then
  K7_WINDOWS_HOST_BUILD="$host" K7_WINDOWS_BUILD="$build" "$root/scripts/windows-real-port.sh" ||
    real_port_passed=false
  say "real-port tests under Wine done"
elif [ -f "$root/tests/wine/real_port_tests.py" ]; then
  /usr/bin/python3 "$root/tests/wine/real_port_tests.py" "$build" "$host/src/k7sim" --window ||
    real_port_passed=false
  say "real-port tests under Wine done"
fi

(cd "$build" && cpack -G "NSIS;ZIP" >/dev/null)
installer="$(ls "$build"/k7console-*-windows-x64.exe)"
say "installer $installer and its portable archive written"

installer_passed=true
xvfb-run -a python3 "$root/tests/install/windows_installer_test.py" "$installer" \
  "$build/installer-test" ||
  installer_passed=false
say "installer tested"

$tests_passed && $real_port_passed && $installer_passed
