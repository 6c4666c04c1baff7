"""The Windows console's windows under Xvfb, on Wine's own display driver (the windows platform,
not offscreen), clicked through the display with xdotool as an operator's mouse clicks: the
start-up window's "Dispenser", "Comm Setup", COM5 typed into the port box, OK, and
"Dispense(DC)", which k7sim must see. A screenshot of the main window is saved if asked for.

Part of tests/wine/real_port_tests.py, which calls run().
"""

import os
import shutil
import subprocess
import time

# Where the controls are in their windows, in pixels from the window's top left corner (the
# layout of the .ui files; the display has no window manager, so no frames).
DISPENSER = (252, 444)      # the start-up window's "Dispenser"
COMM_SETUP = (132, 52)      # the main window's "Comm Setup"
DISPENSE_DC = (91, 230)     # the main window's "Dispense(DC)"
EXIT = (680, 500)           # the main window's "Exit"
PORT_COMBO = (60, 47)       # the settings dialog's port box
OK = (105, 265)             # the settings dialog's OK

START_UP = "Quelm-K7-003"
MAIN = "Quelm-K7-003 DEMO "
SETTINGS = "Communication Setting"


class Display:
    """An X server of the test's own."""

    def __init__(self):
        for number in range(93, 130):
            if not os.path.exists(f"/tmp/.X{number}-lock"):
                break
        self.name = f":{number}"
        self.server = subprocess.Popen(
            ["Xvfb", self.name, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                break
            time.sleep(0.05)
        self.env = dict(os.environ, DISPLAY=self.name)

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True,
                              text=True, check=False).stdout

    def window(self, title, timeout=20):
        """The window with exactly this title and its top left corner, once it is shown."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window in self.xdotool("search", "--name", ".").split():
                if self.xdotool("getwindowname", window).rstrip("\n") != title:
                    continue
                geometry = self.xdotool("getwindowgeometry", "--shell", window)
                values = dict(line.split("=", 1) for line in geometry.split())
                if int(values.get("WIDTH", "1")) > 1:
                    return window, int(values["X"]), int(values["Y"])
            time.sleep(0.2)
        return None

    def click(self, window, at):
        _, x, y = window
        self.xdotool("mousemove", str(x + at[0]), str(y + at[1]), "click", "1")

    def screenshot(self, window, path):
        xwd = subprocess.Popen(["xwd", "-id", window[0], "-silent"], env=self.env,
                               stdout=subprocess.PIPE)
        pnm = subprocess.Popen(["xwdtopnm"], stdin=xwd.stdout, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
        with open(path, "wb") as png:
            subprocess.run(["pnmtopng"], stdin=pnm.stdout, stdout=png, stderr=subprocess.DEVNULL,
                           check=True)

    def close(self):
        self.server.terminate()
        self.server.wait(10)


def run(prefix, display, dispenser, screenshot, check):
    if not all(shutil.which(tool) for tool in ("Xvfb", "xdotool", "xwd", "xwdtopnm", "pnmtopng")):
        check(False, "the windows under Xvfb", "needs Xvfb, xdotool, xwd and netpbm")
        return
    cards_before = dispenser.status().get("cards")
    console = prefix.run("src/k7console.exe", [],
                         {"DISPLAY": display.name, "QT_QPA_PLATFORM": "windows"},
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        start_up = display.window(START_UP, timeout=60)
        if not check(start_up is not None, "the start-up window shows on Wine's display",
                     " / ".join(display.xdotool("getwindowname", window).strip()
                                for window in display.xdotool("search", "--name", ".").split())):
            return
        time.sleep(1)  # painted
        display.click(start_up, DISPENSER)
        main = display.window(MAIN)
        if not check(main is not None, "\"Dispenser\" opens the main window"):
            return
        time.sleep(1)
        display.click(main, COMM_SETUP)
        settings = display.window(SETTINGS)
        if not check(settings is not None, "\"Comm Setup\" opens the settings dialog"):
            return
        time.sleep(1)
        display.click(settings, PORT_COMBO)
        display.xdotool("key", "ctrl+a")
        display.xdotool("type", "--delay", "50", "COM5")
        time.sleep(0.5)
        display.click(settings, OK)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and display.window(SETTINGS, timeout=0.2):
            time.sleep(0.2)
        check(display.window(SETTINGS, timeout=0.2) is None,
              "OK detects the dispenser on COM5 and closes the dialog")
        time.sleep(1.5)  # the background poll enables the commands
        display.click(main, DISPENSE_DC)
        deadline = time.monotonic() + 10
        cards = cards_before
        while time.monotonic() < deadline and cards == cards_before:
            time.sleep(0.3)
            cards = dispenser.status().get("cards")
        check(cards_before is not None and cards == cards_before - 1,
              "\"Dispense(DC)\" clicked on the display dispenses a card in k7sim",
              f"cards {cards_before} -> {cards}")
        time.sleep(2)  # the poll shows the card at the door
        if screenshot:
            display.screenshot(main, screenshot)
            check(os.path.getsize(screenshot) > 10000, f"the screenshot {screenshot}")
        display.click(main, EXIT)
        try:
            console.wait(20)
        except subprocess.TimeoutExpired:
            pass
        check(console.poll() == 0, "\"Exit\" ends the program with 0", str(console.poll()))
    finally:
        if console.poll() is None:
            subprocess.run(["wine", "taskkill", "/F", "/IM", "k7console.exe"], env=prefix.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            console.wait(20)
