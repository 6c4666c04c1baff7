#!/usr/bin/python3
"""Process start to the first window mapped and painted: the console against a bare Qt window.

Starts its own Xvfb, then runs each program RUNS times in turn: the clock is read just before
the program is started, and two times are taken from there:
- map: the program's first window is mapped on the display, watched from outside by xev on
  the root window (no window manager runs, so the window's MapNotify is reported there the
  moment the server maps it);
- first frame: the program prints the clock once its first window has been exposed and painted
  (the first_frame plugin, loaded through QT_QPA_GENERIC_PLUGINS, does it: the program itself
  is unchanged).
Prints each program's medians and their ratios to the bare window's. All run on the same
display with the same fonts.

    bench/first_frame.py --build build/release [--console NAME=PATH ...] [--runs 11]
"""

import argparse
import os
import queue
import signal
import statistics
import subprocess
import sys
import threading
import time


def start_display():
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as answer:
        number = answer.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return server, ":" + number


def start_session_bus():
    """A session bus of its own, as a desktop has: without one, each program would start one
    for itself before its first frame."""
    try:
        started = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
            capture_output=True, text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return None, None
    address, pid = started.stdout.split("\n")[:2]
    return address.strip(), int(pid)


class MapWatch:
    """xev on the root window of the display: each top-level window mapped there (not an
    override-redirect one, such as a tooltip) is noted with the clock as its report is read."""

    def __init__(self, env):
        self.watcher = subprocess.Popen(
            ["xev", "-root", "-event", "substructure"], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.mapped = queue.Queue()
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def check_ready(self):
        """xev says nothing until a window comes: the runs not counted make some."""
        if not self.ready.wait(5):
            sys.exit("xev saw no window made on the display")

    def _read(self):
        seen = None
        for line in self.watcher.stdout:
            self.ready.set()
            if line.startswith(b"MapNotify event"):
                seen = time.monotonic_ns()
            elif seen is not None and b"override" in line:
                if b"override NO" in line:
                    self.mapped.put(seen)
                seen = None

    def forget(self):
        while not self.mapped.empty():
            self.mapped.get_nowait()

    def first_after(self, started, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                mapped = self.mapped.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return None
            if mapped >= started:
                return mapped

    def stop(self):
        self.watcher.terminate()
        self.watcher.wait()


def start_up_ms(command, env, watch, counted=True):
    """(map, first frame) in milliseconds from the program's start."""
    watch.forget()
    started = time.monotonic_ns()
    program = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    shown = None
    for line in program.stderr:
        if line.startswith(b"first-frame "):
            shown = int(line.split()[1])
            break
    # The window is mapped before it is exposed; its report may still be on its way.
    mapped = watch.first_after(started, 5 if counted else 0.5)
    program.send_signal(signal.SIGKILL)
    program.wait()
    program.stderr.close()
    if shown is None:
        sys.exit("%s showed no window" % command[0])
    if mapped is None and counted:
        sys.exit("%s mapped no window that xev saw" % command[0])
    if mapped is None:
        return None, (shown - started) / 1e6
    return (mapped - started) / 1e6, (shown - started) / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release", help="the build folder")
    parser.add_argument("--console", action="append", default=[],
                        help="NAME=PATH of a k7console to measure (default: the build's)")
    parser.add_argument("--runs", type=int, default=11)
    options = parser.parse_args()

    bench = os.path.join(options.build, "bench", "first_frame")
    consoles = [tuple(given.split("=", 1)) for given in options.console] or [
        ("k7console", os.path.join(options.build, "src", "k7console"))]
    programs = [("bare window", [os.path.join(bench, "bench_bare_window")])] + [
        (name, [path, "--simulate"]) for name, path in consoles]

    server, display = start_display()
    bus, bus_pid = start_session_bus()
    watch = None
    try:
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   QT_PLUGIN_PATH=os.path.abspath(os.path.join(bench, "plugins")),
                   QT_QPA_GENERIC_PLUGINS="firstframe")
        env.pop("WAYLAND_DISPLAY", None)
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus
        watch = MapWatch(env)
        # One run of each first, not counted: the libraries and fonts come from the page cache
        # afterwards, for all alike.
        for _, command in programs:
            start_up_ms(command, env, watch, counted=False)
        watch.check_ready()
        # In turn, so that whatever else the machine does falls on all alike.
        times = {name: ([], []) for name, _ in programs}
        for _ in range(options.runs):
            for name, command in programs:
                mapped, shown = start_up_ms(command, env, watch)
                times[name][0].append(mapped)
                times[name][1].append(shown)
    finally:
        if watch:
            watch.stop()
        if bus_pid:
            os.kill(bus_pid, signal.SIGTERM)
        server.terminate()
        server.wait()

    print("process start to the first window, median of %d runs (display %s, %s):" % (
        options.runs, display, "own session bus" if bus else "no session bus"))
    for which, title in ((0, "mapped"), (1, "first frame")):
        bare = statistics.median(times["bare window"][which])
        print(" %s:" % title)
        for name, _ in programs:
            runs = times[name][which]
            median = statistics.median(runs)
            print("  %-28s %7.1f ms  %.2fx the bare window  (runs: %s)" % (
                name, median, median / bare, " ".join("%.0f" % t for t in runs)))


if __name__ == "__main__":
    main()
