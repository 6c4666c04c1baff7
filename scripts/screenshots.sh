#!/usr/bin/env bash
# Builds the release console (in build/release, as scripts/run.sh does) and takes the README's
# screenshots of the real program on a display of its own (Xvfb), clicking through it as an
# operator would, with the simulated dispenser on COM1:
#   docs/screenshots/dispense.png  the main window during a dispense
#   docs/screenshots/cycles.png    the main window's third page, "Cycles"
#   docs/screenshots/capture.png   a line capture of a short run decoded by tshark and the K7
#                                  dissector, in a terminal
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/docs/screenshots"

if [ -z "${K7_SCREENSHOTS_DISPLAY:-}" ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$root/build/release" -G Ninja \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build/release" --target k7console k7sim k7_dissector
  mkdir -p "$out"
  # Again, inside a virtual X display of its own with no window manager.
  K7_SCREENSHOTS_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0"
fi

console="$root/build/release/src/k7console"
work="$(mktemp -d)"
console_pid=""
cleanup() {
  if [ -n "$console_pid" ]; then
    kill "$console_pid" 2>/dev/null || true
    wait "$console_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The console's visible window of the given width, waiting up to ten seconds for it.
window_of_width() {
  local width="$1" id geometry
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --pid "$console_pid" 2>/dev/null); do
      geometry="$(xdotool getwindowgeometry "$id" | sed -n 's/^ *Geometry: //p')"
      if [ "${geometry%x*}" = "$width" ]; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  echo "screenshots: no window $width pixels wide appeared" >&2
  return 1
}

# A left click at a place inside a window, in the window's own pixels.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.3
}

# The window as a PNG file.
grab() {
  xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pnmtopng -compression 9 >"$2"
}

# The edges of the tabs in the tab row of a window grabbed to PNG, one x a line from the left:
# the columns where a tab's outline, darker than the window, crosses the row at y = $2.
tab_edges() {
  pngtopnm "$1" | pamcut -top "$2" -height 1 | pnmtoplainpnm |
    tr -s ' \n' '\n\n' | tail -n +5 | paste - - - |
    awk '{ if ($1 + $2 + $3 < 600 && (n == 0 || x - last > 8)) { print x + 0; last = x; n++ } x++ }'
}

"$console" --simulate >"$work/console.log" 2>&1 &
console_pid=$!

# The start-up window (576 pixels wide): its "Dispenser" button opens the main window.
startup="$(window_of_width 576)"
click "$startup" 252 444
main="$(window_of_width 817)"
sleep 0.5

# "Comm Setup", then OK in "Communication Setting" with COM1, the simulated dispenser.
click "$main" 132 52
dialog="$(xdotool search --sync --onlyvisible --name '^Communication Setting$' | head -n 1)"
click "$dialog" 105 265
sleep 1.5

# "Dispense(DC)"; the simulated dispenser takes 1.2 s to bring the card to the door.
click "$main" 92 230
sleep 0.8
grab "$main" "$out/dispense.png"
sleep 2

# The card back in with "Capture(CP)", then an automatic test of three cycles in the
# "1 Door & Capture" mode: "Q'ty Setting" ticked, 3 typed over the quantity, "Auto Dispense".
# A cycle takes about nine seconds: the movements and the two 3-second steps.
click "$main" 233 230
sleep 2
click "$main" 30 432
click "$main" 190 432
xdotool key --window "$main" ctrl+a
xdotool type --window "$main" 3
click "$main" 87 383
sleep 30

# The third tab, found at its place in the tab row (the first page's tab is the selected one,
# so the row is taken low, where the other tabs' outlines run): the edges are the first tab's
# left, then each tab's right.
grab "$main" "$work/main.png"
mapfile -t edges < <(tab_edges "$work/main.png" 22)
if [ "${#edges[@]}" -ge 4 ]; then
  click "$main" $(((edges[2] + edges[3]) / 2)) 14
else
  echo "screenshots: the tab row has no third tab (edges at ${edges[*]:-none})" >&2
fi
sleep 0.5
grab "$main" "$out/cycles.png"

# A short unattended run against k7sim with the line captured, then the capture as tshark
# decodes it with the K7 dissector, in a terminal window.
kill "$console_pid" 2>/dev/null || true
wait "$console_pid" 2>/dev/null || true
console_pid=""
"$root/build/release/src/k7sim" --no-control --dispense-time 600 --capture-time 600 \
  >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
device="$(head -n 1 "$work/sim.out")"
"$console" --endurance 1 --port "COM1=$device" --capture "$work/line.pcapng" 2>/dev/null || true
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
cat >"$work/show.sh" <<SHOW
tshark -X lua_script:$root/build/release/src/dissector/k7.lua -r $work/line.pcapng \
  -T fields -E separator=' ' -e frame.number -e frame.time_relative -e frame.packet_flags_direction \
  -e _ws.col.Info 2>/dev/null | sed 's/0x00000001/in /; s/0x00000002/out/' | head -n 40
sleep 60
SHOW
xterm -geometry 110x42 -fa 'DejaVu Sans Mono' -fs 9 -T tshark -e sh "$work/show.sh" &
term_pid=$!
terminal="$(xdotool search --sync --onlyvisible --name '^tshark$' | head -n 1)"
sleep 3
grab "$terminal" "$out/capture.png"
kill "$term_pid" 2>/dev/null || true

echo "screenshots: $(ls "$out"/*.png | tr '\n' ' ')"
