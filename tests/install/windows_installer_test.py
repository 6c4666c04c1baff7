#!/usr/bin/env python3
"""The Windows installer under Wine, as an operator uses it: a silent install into a Wine prefix
of the test's own, the installed program run from its folder with nothing else on its path, and
a silent uninstall that leaves no file behind.

    windows_installer_test.py INSTALLER.exe WORK_FOLDER

Run by scripts/windows.sh on an X display of its own (xvfb-run): the installed program shows
the Windows platform's windows, as on a bench PC. Exits 0 when every check holds.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

PROGRAM_FOLDER = "K7 console"
START_MENU_ENTRY = "K7 console.lnk"

failures = []


def check(condition, what):
    print(("ok     " if condition else "FAILED ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


class Wine:
    def __init__(self, prefix: Path):
        self.prefix = prefix
        self.env = dict(os.environ)
        # Only what a Windows PC would have: no Qt or MinGW folder on the program's path.
        self.env.pop("WINEPATH", None)
        self.env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.drive_c = prefix / "drive_c"

    def run(self, *args, timeout=300, cwd=None):
        # Into files, not pipes: the Wine processes a program starts (its desktop, services) go
        # on after it and would hold a pipe open.
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            status = subprocess.run(["wine", *args], env=self.env, cwd=cwd, timeout=timeout,
                                    stdout=out, stderr=err, stdin=subprocess.DEVNULL).returncode
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(args, status, out.read(), err.read())

    def server(self, *args):
        subprocess.run(["wineserver", *args], env=self.env, check=False,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def wait_for_all(self):
        # The uninstaller copies itself away and goes on after the first process has ended: the
        # server ends once every process of the prefix has.
        self.server("-w")

    def registry(self, key):
        """The key's subkeys and values, one block a key, as reg prints them."""
        result = self.run("reg", "query", key, "/s")
        text = result.stdout.replace("\r\n", "\n") if result.returncode == 0 else ""
        return [block.strip() for block in text.split("\n\n") if block.strip()]

    def files(self):
        """Every file under C:, but the system's own folder, the temporary files and what Wine
        makes of a prefix by itself, whenever it gets to it (its stand-ins for the system's
        programs, marked "Wine builtin DLL", and the user's folders linked to the Unix home)."""
        found = set()
        for path in self.drive_c.rglob("*"):
            relative = path.relative_to(self.drive_c)
            parts = [p.lower() for p in relative.parts]
            if parts[0] == "windows" or "temp" in parts:
                continue
            if path.is_symlink():
                if not path.resolve().is_relative_to(self.drive_c.resolve()):
                    continue
            elif not path.is_file() or self.wine_builtin(path):
                continue
            found.add(str(relative))
        return found

    @staticmethod
    def wine_builtin(path):
        try:
            with open(path, "rb") as file:
                return b"Wine builtin DLL" in file.read(4096)
        except OSError:
            return False


def main():
    installer = Path(sys.argv[1]).resolve()
    work = Path(sys.argv[2]).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    wine = Wine(work / "wine")
    # No Wine server kept alive: the test waits for the installer's and uninstaller's processes
    # to end by waiting for the server to go away after them.
    wine.run("wineboot", "--init")
    wine.wait_for_all()
    try:
        before = wine.files()
        installed_and_removed(wine, installer, work, before)
    finally:
        wine.server("-k")
    if failures:
        print(f"{len(failures)} installer checks failed", flush=True)
        return 1
    print("all installer checks passed", flush=True)
    return 0


def installed_and_removed(wine, installer, work, before):
    result = wine.run(str(installer), "/S")
    wine.wait_for_all()
    check(result.returncode == 0, f"the silent install ends with 0 (got {result.returncode})")

    folder = wine.drive_c / "Program Files" / PROGRAM_FOLDER
    for name in ["k7console.exe", "Qt6Core.dll", "Qt6Widgets.dll", "libstdc++-6.dll",
                 "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll", "Uninstall.exe"]:
        check((folder / name).is_file(), f"the program folder holds {name}")

    entries = [p for p in wine.drive_c.rglob(START_MENU_ENTRY) if "Start Menu" in str(p)]
    check(len(entries) == 1, f"one Start-menu entry {START_MENU_ENTRY} ({[str(p) for p in entries]})")

    uninstall_key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
    listed = [block for block in wine.registry(uninstall_key) if "DisplayName" in block
              and "K7 console" in block]
    check(len(listed) == 1 and "Uninstall.exe" in listed[0] and "k7console.exe" in listed[0],
          f"the installed programs list the console with its icon and uninstaller ({listed})")

    plugins = [p for p in wine.drive_c.glob("users/*/AppData/Roaming/Wireshark/plugins")]
    check(len(plugins) == 1 and (plugins[0] / "k7.lua").is_file()
          and (plugins[0] / "k7_tables.lua").is_file(),
          "the dissector is in the user's own Wireshark plugins folder")

    # The icon the program carries, read back out of it by another tool.
    icon = work / "k7console.ico"
    extracted = subprocess.run(["wrestool", "-x", "--type=group_icon", "-o", str(icon),
                                str(folder / "k7console.exe")], capture_output=True, text=True)
    sizes = subprocess.run(["icotool", "-l", str(icon)], capture_output=True, text=True).stdout \
        if extracted.returncode == 0 and icon.is_file() else ""
    check("--width=16 " in sizes and "--width=256 " in sizes,
          "k7console.exe carries its icon, 16 to 256 pixels")

    # The installed program, from a prompt's folder of its own outside the program folder.
    with tempfile.TemporaryDirectory(dir=work) as run_folder:
        program = rf"C:\Program Files\{PROGRAM_FOLDER}\k7console.com"
        if not (folder / "k7console.com").is_file():
            program = rf"C:\Program Files\{PROGRAM_FOLDER}\k7console.exe"
        version = wine.run(program, "--version", cwd=run_folder, timeout=60)
        check(version.returncode == 0 and version.stdout.startswith("k7console "),
              f"the installed program answers --version ({version.stdout.strip()!r}, "
              f"status {version.returncode})")
        run = wine.run(program, "--simulate", "--endurance", "1", cwd=run_folder, timeout=180)
        check(run.returncode == 0,
              f"the installed program completes --simulate --endurance 1 (status "
              f"{run.returncode}; last lines: {run.stderr.strip().splitlines()[-3:]!r})")
        wine.wait_for_all()

    uninstaller = rf"C:\Program Files\{PROGRAM_FOLDER}\Uninstall.exe"
    result = wine.run(uninstaller, "/S")
    wine.wait_for_all()
    check(result.returncode == 0, f"the silent uninstall ends with 0 (got {result.returncode})")
    check(not folder.exists(), "the program folder is gone")
    check(not [p for p in wine.drive_c.rglob(START_MENU_ENTRY)], "the Start-menu entry is gone")
    check(not [b for b in wine.registry(uninstall_key) if "K7 console" in b],
          "the installed programs no longer list the console")
    left = sorted(wine.files() - before)
    check(not left, f"no file left behind ({left[:10]})")


if __name__ == "__main__":
    sys.exit(main())
