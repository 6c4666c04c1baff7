#!/usr/bin/env bash
# Installs the Debian packages the console needs to build, run and test.
# Runs apt only for what is missing; uses sudo when not root. With the argument "windows" it
# installs what the Windows build needs instead (scripts/windows.sh).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  # A faster linker for the many test programs; the build falls back to the default one without it.
  lld
  qt6-base-dev qt6-serialport-dev qt6-charts-dev
  # The charts' CMake package looks for Qt6OpenGL, whose CMake files come only with this one.
  libqt6opengl6-dev
  # The program icon is drawn into an SVG file at build time.
  qt6-svg-dev
  libxkbcommon-dev libgl-dev
  fonts-dejavu-core
  # Installing and packaging: the menu entry's check; dpkg-shlibdeps, and file, which cpack
  # asks which files are programs, for the package's dependencies.
  desktop-file-utils dpkg-dev file
  # The manual pages: written from each program's --help at build time, read back with man.
  help2man man-db
  # A display of its own and clicks through it, for the test of clicks while the poll runs and
  # for scripts/screenshots.sh, which also grabs the window to PNG.
  xvfb xauth xdotool x11-apps netpbm
  # bench/first_frame.py watches the display's root window with xev for the first window mapped.
  x11-utils
  # scripts/screenshots.sh shows a decoded line capture in a terminal.
  xterm
  # The accessibility benchmark: the accessibility bus, and libatspi to read the tree from outside.
  at-spi2-core libatspi2.0-dev dbus
  # The endurance reports' tests read them back with promtool, node_exporter and junitparser.
  prometheus prometheus-node-exporter python3-junitparser
  # The fuzz targets: clang with its sanitizer and libFuzzer runtimes.
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  # The line capture's and the K7 dissector's tests read pcapng files back with tshark and
  # capinfos (wireshark-common's question about capturing as a non-root user is left at its
  # default, no, without a prompt).
  tshark
  # Serial ports over the network: the tests put Debian's device server in front of the
  # simulated dispenser (started on loopback ports of their own, never the system's service),
  # and tc empties the loopback of a private network namespace for the network gone silent.
  ser2net iproute2
)

if [ "${1:-}" = windows ]; then
  packages=(
    build-essential cmake ninja-build
    # The cross compilers with POSIX threads (Qt needs std::thread); gendef and friends.
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
    # Qt's sources come from Debian's source packages: apt-get source unpacks them with
    # dpkg-source; Qt for Windows is built with the host's own moc, rcc and uic.
    dpkg-dev xz-utils qt6-base-dev qt6-base-dev-tools
    # The native build of the programs the build runs (artwork, icon, dissector tables).
    clang-14 lld qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libgl-dev
    libxkbcommon-dev help2man
    # The tests run under Wine; the installer is made by NSIS, the portable archive by zip.
    wine wine64 nsis zip
    # The installer test reads the icon out of the installed program with wrestool and icotool.
    icoutils
    fonts-dejavu-core python3 python3-junitparser
    # The window under Wine on a display of its own: clicks, and a grab of it to PNG.
    xvfb xauth xdotool x11-apps netpbm
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
