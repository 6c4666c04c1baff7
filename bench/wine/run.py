#!/usr/bin/python3
"""The serial port adapter of the Windows build under Wine, against k7sim on a COM port of a
Wine prefix of the benchmark's own, beside a bare responder made of the system's calls alone.

Prints, never asserts:
  - the time from an "AP" frame written to the enquiry written (the acknowledge seen), median
    and 90th percentile of 200 exchanges, three rounds each, and the adapter's ratio to the bare
    responder (aim: within 1.2);
  - the processor the adapter uses while exchanges wait unanswered (k7sim's no-answer fault),
    as the program itself counts it and as Linux counts the Wine process and the prefix's Wine
    server (aim: under 1 % of a core).

    bench/wine/run.py BUILD K7SIM      (BUILD: the Windows build folder, K7SIM: the native one)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "wine"))
from real_port_tests import COM, Dispenser, Prefix  # noqa: E402


def ticks(pid):
    """User and system time of a Linux process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wine_server(prefix):
    """The Wine server of this prefix: its working folder is the prefix's server folder."""
    info = os.stat(prefix.path)
    folder = f"server-{info.st_dev:x}-{info.st_ino:x}"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/cwd").endswith(folder):
                with open(f"/proc/{pid}/comm") as comm:
                    if comm.read().startswith("wineserver"):
                        return int(pid)
        except OSError:
            continue
    return None


def exchange_time(prefix, program, arguments):
    out = subprocess.run([os.path.join(prefix.build, "wine-run.sh"), prefix.program(program)] +
                         arguments, env=prefix.env, capture_output=True, text=True,
                         timeout=300).stdout
    print("   ", out.strip())
    match = re.search(r"median ([0-9.]+) ms", out)
    return float(match.group(1)) if match else None


def main():
    build, k7sim = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    folder = tempfile.mkdtemp(prefix="k7-bench-wine-")
    prefix = Prefix(build, folder)
    try:
        dispenser = Dispenser(k7sim, prefix.link())
        print(f"frame to enquiry, 200 exchanges of AP on COM{COM} (k7sim on a pseudo-terminal):")
        bare, adapter = [], []
        for _ in range(3):
            bare.append(exchange_time(prefix, "bench/wine/bare_comm_responder.exe",
                                      [f"COM{COM}", "200"]))
            adapter.append(exchange_time(prefix, "bench/wine/bench_wine_link.exe",
                                         [f"COM{COM}", "exchanges", "200"]))
        bare_mid = sorted(filter(None, bare))[len(bare) // 2]
        adapter_mid = sorted(filter(None, adapter))[len(adapter) // 2]
        print(f"  median of the three medians: bare {bare_mid:.3f} ms, adapter "
              f"{adapter_mid:.3f} ms: adapter / bare = {adapter_mid / bare_mid:.2f} "
              f"(aim: 1.2 at most)")
        dispenser.stop()

        dispenser = Dispenser(k7sim, prefix.link(), ["--fault", "no-answer"])
        print("while exchanges wait unanswered (k7sim's no-answer fault):")
        run = subprocess.Popen([os.path.join(build, "wine-run.sh"),
                                prefix.program("bench/wine/bench_wine_link.exe"), f"COM{COM}",
                                "unanswered", "4"], env=prefix.env, stdout=subprocess.PIPE,
                               text=True)
        time.sleep(1.5)  # started, and waiting
        server = wine_server(prefix)
        pids = subprocess.run(["pgrep", "-f", "bench_wine_link.exe"], capture_output=True,
                              text=True).stdout.split()
        program = int(pids[0]) if pids else None
        hz = os.sysconf("SC_CLK_TCK")
        before = (ticks(program) if program else 0, ticks(server) if server else 0)
        start = time.monotonic()
        time.sleep(4)
        after = (ticks(program) if program else 0, ticks(server) if server else 0)
        seconds = time.monotonic() - start
        print("   ", run.communicate(timeout=60)[0].strip())
        print(f"  Linux's count over {seconds:.1f} s: the Wine process "
              f"{100 * (after[0] - before[0]) / hz / seconds:.2f} % of a core, the prefix's Wine "
              f"server {100 * (after[1] - before[1]) / hz / seconds:.2f} % (aim: under 1 %)")
        dispenser.stop()
    finally:
        prefix.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
