#!/usr/bin/python3
"""The Windows console on a real COM port under Wine.

k7sim (the native build's) serves the dispenser on a pseudo-terminal that a Wine prefix of the
tests' own maps to COM5 and lists where Windows lists its serial ports; against it run the
Windows programs of a cross build:
  - real_port_exchanges.exe: the adapter's detection, each manual command, the baud change,
    the first reply after every open, 200 exchanges, a second open refused, a port not there;
  - k7console --endurance 3 in both modes, the CSV read back with Python's csv and the JUnit
    report with junitparser;
  - a second console refused the port while a run holds it;
  - the run ended as Task Manager's End task ends it (taskkill /F), then --resume completes it,
    each cycle once;
  - the dispenser's device gone mid-run (k7sim ended, its pseudo-terminal with it) and back:
    --reconnect goes on to the end;
  - with --window: the windows under Xvfb on Wine's own display driver, Comm Setup, OK and
    Dispense(DC) clicked through the display and seen by k7sim, and a screenshot.

    tests/wine/real_port_tests.py BUILD K7SIM [--window] [--screenshot FILE.png]

BUILD is the Windows build folder (with wine-run.sh), K7SIM the native k7sim. Exit status 0
when every check passed. Run with Debian's python3, whose junitparser this reads.
"""

import argparse
import csv
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

from junitparser import Error, Failure, JUnitXml

COM = 5
failures = []


def check(condition, what, detail=""):
    if condition:
        print(f"PASS   {what}", flush=True)
    else:
        print(f"FAIL!  {what}" + (f": {detail}" if detail else ""), flush=True)
        failures.append(what)
    return condition


class Prefix:
    """A Wine prefix of the tests' own, its server kept alive for the run."""

    def __init__(self, build, folder, display=None):
        self.build = build
        self.path = os.path.join(folder, "wine")
        self.env = dict(os.environ, K7_WINEPREFIX=self.path, WINEPREFIX=self.path,
                        WINEDLLOVERRIDES="mscoree,mshtml=", WINEDEBUG="-all")
        # Wine's desktop takes the display the prefix's first program has: none, or the tests'
        # own X server when the windows are tried too.
        self.env.pop("DISPLAY", None)
        if display:
            self.env["DISPLAY"] = display
        subprocess.run(["wineboot", "--init"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        # Kept alive between the programs (one for each would cost two seconds); -p fails when
        # wineboot has left one running, which then stays as well.
        subprocess.run(["wineserver", "-p"], env=self.env, check=False)
        # The port list is volatile: it is made again with every new Wine server.
        subprocess.run(["wine", "reg", "add", r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM", "/v",
                        "K7sim", "/t", "REG_SZ", "/d", f"COM{COM}", "/f"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def link(self):
        return os.path.join(self.path, "dosdevices", f"com{COM}")

    def program(self, name):
        return os.path.join(self.build, name)

    def run(self, program, arguments, extra_env=None, timeout=300, **popen):
        env = dict(self.env, **(extra_env or {}))
        command = [os.path.join(self.build, "wine-run.sh"), self.program(program)] + arguments
        return subprocess.Popen(command, env=env, **popen)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)


class Dispenser:
    """k7sim on the pseudo-terminal behind the prefix's COM port."""

    def __init__(self, k7sim, link, extra=()):
        self.process = subprocess.Popen(
            [k7sim, "--link", link, "--dispense-time", "300", "--capture-time", "300",
             "--reset-time", "200", *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, bufsize=1)
        self.device = self.process.stdout.readline().strip()
        # Its notices come when they come: a thread of their own reads them.
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)

    def status(self):
        """k7sim's own account ("12:00:01.234 -- status 0000, cards 46, bin 4, ...") as a dict
        of its figures: cards, bin, captured, dispensed out, baud."""
        self.process.stdin.write("status\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(deadline - time.monotonic(), 0.01))
            except queue.Empty:
                break
            if "-- status " not in line:
                continue
            figures = {}
            for part in line.split("-- status ", 1)[1].split(", "):
                words = part.split(" ")
                if len(words) == 2 and words[1].isdigit():
                    figures[words[0]] = int(words[1])
                elif len(words) == 2 and words[0].isdigit():
                    figures[words[1]] = int(words[0])
                elif len(words) == 3 and words[0] == "dispensed":
                    figures["dispensed out"] = int(words[2])
            return figures
        return {}

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def rows_of(path):
    with open(path, newline="", encoding="utf-8") as table:
        rows = list(csv.DictReader(table))
    for row in rows:
        datetime.fromisoformat(row["started_at"].replace("Z", "+00:00"))
    return rows


def junit_counts(path):
    xml = JUnitXml.fromfile(path)
    suites = list(xml) if hasattr(xml, "__iter__") else [xml]
    tests = failed = 0
    for suite in suites:
        for case in suite:
            tests += 1
            failed += sum(isinstance(result, (Failure, Error)) for result in case.result)
    return tests, failed


def finished(process, timeout):
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        return None, out, err
    return process.returncode, out, err


def exchanges(prefix):
    process = prefix.run("tests/real_port_exchanges.exe", [], {"K7_TEST_COM": str(COM)},
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    code, out, _ = finished(process, 300)
    print(out, end="")
    check(code == 0, "the adapter's exchanges on COM5", f"exit status {code}")


def endurance(prefix, folder, mode, command):
    table = os.path.join(folder, f"{mode}.csv")
    report = os.path.join(folder, f"{mode}.xml")
    process = prefix.run("src/k7console.com",
                         ["--endurance", "3", "--mode", mode, "--com", str(COM), "--csv",
                          windows_path(table), "--junit", windows_path(report)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    code, _, told = finished(process, 180)
    check(code == 0, f"--endurance 3 --mode {mode} ends with 0", f"{code}: {told[-600:]}")
    check("k7console: all 3 cycles done" in told, f"--mode {mode} says all 3 cycles are done",
          told[-300:])
    rows = rows_of(table)
    done = {}
    for row in rows:
        if row["operation"] == command and row["result"] == "success" and row["cycle"]:
            done[int(row["cycle"])] = done.get(int(row["cycle"]), 0) + 1
    check(done == {1: 1, 2: 1, 3: 1}, f"the --mode {mode} table holds a {command} of each cycle",
          str(rows))
    check(all(row["result"] == "success" for row in rows), f"no --mode {mode} row failed")
    check(junit_counts(report) == (3, 0), f"the --mode {mode} JUnit report: 3 tests, none failed",
          str(junit_counts(report)))


def killed_then_resumed(prefix, folder):
    quantity = 4
    table = os.path.join(folder, "killed.csv")
    arguments = ["--endurance", str(quantity), "--com", str(COM), "--csv", windows_path(table)]
    run = prefix.run("src/k7console.com", arguments, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and run.poll() is None:
        if os.path.exists(table) and sum(1 for _ in open(table, encoding="utf-8")) >= 3:
            break
        time.sleep(0.2)

    # A second console is refused the port the run holds.
    second = prefix.run("src/k7console.com",
                        ["--endurance", "1", "--com", str(COM), "--csv",
                         windows_path(os.path.join(folder, "second.csv"))],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    code, _, told = finished(second, 60)
    check(code == 2 and "COM5 is in use by another program" in told,
          "a second console is refused the port a run holds", f"{code}: {told[-400:]}")

    # As Task Manager's End task: the process ends at once, with no word to it.
    time.sleep(0.7)
    check(run.poll() is None, "the run is still going when it is killed")
    subprocess.run(["wine", "taskkill", "/F", "/IM", "k7console.exe"], env=prefix.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    finished(run, 30)
    before = rows_of(table)

    resumed = prefix.run("src/k7console.com", arguments + ["--resume"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    code, _, told = finished(resumed, 180)
    check(code == 0, "--resume after the kill ends with 0", f"{code}: {told[-600:]}")
    after = rows_of(table)
    captured = {}
    for row in after:
        if row["operation"] == "capture" and row["result"] == "success" and row["cycle"]:
            captured[int(row["cycle"])] = captured.get(int(row["cycle"]), 0) + 1
    check(captured == {cycle: 1 for cycle in range(1, quantity + 1)},
          "the resumed run completes every cycle once", str(after))
    check(after[:len(before)] == before, "the killed run's rows stay as they were")


def device_away_and_back(prefix, folder, dispenser, k7sim):
    """k7sim ends mid-run, its pseudo-terminal gone (as an adapter pulled out), and starts again
    on the same COM port: the run names the loss, waits, and goes on to its end."""
    table = os.path.join(folder, "away.csv")
    run = prefix.run("src/k7console.com",
                     ["--endurance", "3", "--com", str(COM), "--reconnect", "30", "--csv",
                      windows_path(table)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     text=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and run.poll() is None:
        if os.path.exists(table) and sum(1 for _ in open(table, encoding="utf-8")) >= 3:
            break
        time.sleep(0.2)
    dispenser.stop()
    time.sleep(3)
    dispenser = Dispenser(k7sim, prefix.link())
    code, _, told = finished(run, 120)
    check(code == 0, "a run whose device went away and came back ends with 0",
          f"{code}: {told[-600:]}")
    check("COM5 (COM5) went away in cycle" in told and "COM5 (COM5) is back after" in told,
          "the run names the device gone and back", told[-600:])
    return dispenser


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("k7sim")
    parser.add_argument("--window", action="store_true")
    parser.add_argument("--screenshot")
    parser.add_argument("--window-only", action="store_true",
                        help="only the windows, for a quick look at them")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    folder = tempfile.mkdtemp(prefix="k7-real-port-")
    display = None
    if options.window or options.window_only:
        import real_port_window
        display = real_port_window.Display()
    prefix = Prefix(build, folder, display.name if display else None)
    dispenser = Dispenser(os.path.abspath(options.k7sim), prefix.link())
    try:
        check(os.path.islink(prefix.link()), "k7sim's device is the prefix's COM5",
              dispenser.device)
        if not options.window_only:
            exchanges(prefix)
            endurance(prefix, folder, "capture", "capture")
            endurance(prefix, folder, "out", "dispense")
            killed_then_resumed(prefix, folder)
            dispenser = device_away_and_back(prefix, folder, dispenser,
                                             os.path.abspath(options.k7sim))
        if display:
            real_port_window.run(prefix, display, dispenser, options.screenshot, check)
    finally:
        dispenser.stop()
        prefix.close()
        if display:
            display.close()
        shutil.rmtree(folder, ignore_errors=True)
    print(f"real-port tests under Wine: {len(failures)} failed" +
          (": " + "; ".join(failures) if failures else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
