#!/usr/bin/python3
"""Process start to first frame: the console's start-up window against a bare Qt window.

Starts its own Xvfb, then runs each program RUNS times in turn: the clock is read just before
the program is started, and the program prints the clock once its first window has been
exposed and painted (the first_frame plugin, loaded through QT_QPA_GENERIC_PLUGINS, does it:
the program itself is unchanged). Prints each program's median and its ratio to
the bare window's. Both run on the same display with the same fonts.

    bench/first_frame.py --build build/release [--console NAME=PATH ...] [--runs 10]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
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


def first_frame_ms(command, env):
    started = time.monotonic_ns()
    program = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    shown = None
    for line in program.stderr:
        if line.startswith(b"first-frame "):
            shown = int(line.split()[1])
            break
    program.send_signal(signal.SIGKILL)
    program.wait()
    program.stderr.close()
    if shown is None:
        sys.exit("%s showed no window" % command[0])
    return (shown - started) / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release", help="the build folder")
    parser.add_argument("--console", action="append", default=[],
                        help="NAME=PATH of a k7console to measure (default: the build's)")
    parser.add_argument("--runs", type=int, default=10)
    options = parser.parse_args()

    bench = os.path.join(options.build, "bench", "first_frame")
    consoles = [tuple(given.split("=", 1)) for given in options.console] or [
        ("k7console", os.path.join(options.build, "src", "k7console"))]
    programs = [("bare window", [os.path.join(bench, "bench_bare_window")])] + [
        (name, [path, "--simulate"]) for name, path in consoles]

    server, display = start_display()
    bus, bus_pid = start_session_bus()
    try:
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   QT_PLUGIN_PATH=os.path.abspath(os.path.join(bench, "plugins")),
                   QT_QPA_GENERIC_PLUGINS="firstframe")
        env.pop("WAYLAND_DISPLAY", None)
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus
        # One run of each first, not counted: the libraries and fonts come from the page cache
        # afterwards, for all alike.
        for _, command in programs:
            first_frame_ms(command, env)
        times = {name: [] for name, _ in programs}
        for _ in range(options.runs):
            for name, command in programs:
                times[name].append(first_frame_ms(command, env))
    finally:
        if bus_pid:
            os.kill(bus_pid, signal.SIGTERM)
        server.terminate()
        server.wait()

    bare = statistics.median(times["bare window"])
    print("process start to first frame, median of %d runs (display %s, %s):" % (
        options.runs, display, "own session bus" if bus else "no session bus"))
    for name, _ in programs:
        median = statistics.median(times[name])
        print("  %-28s %7.1f ms  %.2fx the bare window  (runs: %s)" % (
            name, median, median / bare, " ".join("%.0f" % t for t in times[name])))


if __name__ == "__main__":
    main()
