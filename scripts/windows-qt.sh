#!/usr/bin/env bash
# Builds the Qt the Windows console needs (Core, Gui, Widgets, Network, Test, SerialPort, Charts,
# the windows and offscreen platforms, the ico image format) from Debian's Qt 6.4.2 source
# packages with the MinGW-w64 cross compilers, into a cache outside the clone. The cache entry is
# named by the source versions, the compiler's version and a hash of the configure lines, so a
# second run builds nothing. apt gets a private configuration of its own (its own sources list,
# lists and cache folders) for the sources: the system's apt configuration is left as it is.
#
# Prints two lines for the caller to evaluate:
#   QT_WIN_PREFIX=<the Qt prefix>
#   QT_WIN_TOOLCHAIN=<the CMake toolchain file beside it>
#
# The cache lives in $K7_WINDOWS_CACHE, or /var/cache/k7console-windows for root, or
# ${XDG_CACHE_HOME:-$HOME/.cache}/k7console/windows otherwise.
set -euo pipefail

qt_version=6.4.2
modules=(qt6-base qt6-serialport qt6-charts)

if [ -n "${K7_WINDOWS_CACHE:-}" ]; then
  cache="$K7_WINDOWS_CACHE"
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/k7console-windows
else
  cache="${XDG_CACHE_HOME:-$HOME/.cache}/k7console/windows"
fi
mkdir -p "$cache"
jobs="${K7_JOBS:-$(nproc)}"
log() { echo "windows-qt: $*" >&2; }

# The source versions are the ones of the host's Qt development packages: the cross build runs
# the host's moc, rcc and uic, which must be the same release.
host_version() { dpkg-query -W -f='${Version}' "$1"; }
base_version="$(host_version qt6-base-dev)"
serialport_version="$(host_version qt6-serialport-dev 2>/dev/null || apt-cache show --no-all-versions qt6-serialport-dev | sed -n 's/^Version: //p')"
charts_version="$(host_version qt6-charts-dev 2>/dev/null || apt-cache show --no-all-versions qt6-charts-dev | sed -n 's/^Version: //p')"
case "$base_version" in
  "$qt_version"+* | "$qt_version"-*) ;;
  *)
    echo "windows-qt: the host's Qt is $base_version, the Windows build needs $qt_version" >&2
    exit 1
    ;;
esac
compiler_version="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"

toolchain_text='set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
'

# What qtbase is configured with. Debian's +dfsg sources have no wintab (no tablet events); the
# console draws nothing with OpenGL or Vulkan and uses none of SQL, printing, D-Bus or TLS.
base_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DFEATURE_pkg_config=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_openssl=OFF -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF
  -DFEATURE_androiddeployqt=OFF -DFEATURE_tabletevent=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=ON
)
module_options=(-DCMAKE_BUILD_TYPE=Release -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF)

key_text="qt $qt_version
base $base_version
serialport $serialport_version
charts $charts_version
compiler $compiler_version
toolchain $toolchain_text
base options ${base_options[*]}
module options ${module_options[*]}"
key="$(printf '%s' "$key_text" | sha256sum | cut -c1-12)"
entry="$cache/qt-$qt_version-$key"
prefix="$entry/prefix"
toolchain="$entry/mingw-w64-x86_64.cmake"

report() {
  echo "QT_WIN_PREFIX=$prefix"
  echo "QT_WIN_TOOLCHAIN=$toolchain"
}

# One build at a time per entry: a second run waits for the first, then finds it done.
exec 9>"$cache/qt-$qt_version-$key.lock"
flock 9
if [ -f "$entry/complete" ] && [ -x "$prefix/bin/qt-cmake" ] && [ -f "$toolchain" ]; then
  report
  exit 0
fi

log "building Qt $qt_version for Windows into $entry (no cached copy with key $key)"
started=$SECONDS
rm -rf "$entry"
mkdir -p "$entry"
printf '%s\n' "$key_text" >"$entry/key.txt"
printf '%s' "$toolchain_text" >"$toolchain"

# Debian's source packages, through apt with a configuration of its own.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/parts" "$apt_dir/prefs"
cat >"$apt_dir/sources.list" <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
EOF
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::Etc::PreferencesParts=$apt_dir/prefs"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir"
  -o "Dir::Cache::Archives=$apt_dir/archives"
  -o "Dir::Cache::pkgcache=$apt_dir/pkgcache.bin"
  -o "Dir::Cache::srcpkgcache=$apt_dir/srcpkgcache.bin"
  -o Debug::NoLocking=1
)
# As root apt downloads as its own unprivileged user, who cannot write to this cache.
if [ "$(id -u)" -eq 0 ]; then
  apt_options+=(-o APT::Sandbox::User=root)
fi
sources="$entry/sources"
mkdir -p "$sources"
(
  # The lists are shared by every cache entry: one apt at a time on them.
  exec 8>"$apt_dir/lock"
  flock 8
  apt-get "${apt_options[@]}" update -qq
  cd "$sources"
  apt-get "${apt_options[@]}" source --download-only -qq \
    "qt6-base=$base_version" "qt6-serialport=$serialport_version" "qt6-charts=$charts_version"
  exec 8>&-
  # apt checked every file against the archive's signed lists; dpkg-source unpacks each one and
  # applies Debian's patches (its fixes since the release).
  for dsc in *.dsc; do
    dpkg-source --no-check -x "$dsc" >/dev/null
  done
)
src_of() { find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1; }

work="$entry/work"
mkdir -p "$work"
# Runs one step with its output in a log of its own; shows the log's end when the step fails.
step() {
  local name="$1"
  shift
  if ! nice -n 10 "$@" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    log "$name failed; its whole log is $work/$name.log"
    exit 1
  fi
}
step qtbase-configure cmake -S "$(src_of qt6-base)" -B "$work/qtbase" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "${base_options[@]}"
step qtbase-build cmake --build "$work/qtbase" -j "$jobs"
step qtbase-install cmake --install "$work/qtbase"
log "qtbase built in $((SECONDS - started)) s"

for module in qt6-serialport qt6-charts; do
  step "$module-configure" "$prefix/bin/qt-cmake" -S "$(src_of "$module")" -B "$work/$module" \
    -G Ninja "${module_options[@]}"
  step "$module-build" cmake --build "$work/$module" -j "$jobs"
  step "$module-install" cmake --install "$work/$module"
  log "$module built, $((SECONDS - started)) s in all"
done

rm -rf "$work" "$sources"
touch "$entry/complete"
log "Qt for Windows ready in $((SECONDS - started)) s"
report
