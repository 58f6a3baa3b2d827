#!/usr/bin/env python3
"""The Debian package of a build folder, installed into a temporary root and run as a user would run it.

Builds the package with cpack, checks its listing, dependencies and desktop entry and the launcher's command
line, then runs the installed TrovefoldMenuBar with the real TrovefoldServer on a virtual X display with a
session bus, a notification service (dunst) and a system tray (trayer) that comes after the launcher:
- the window shown without a tray gives way to the icon once the tray is there; a second start hands over to
  the first, which opens the page again; the tray menu is opened and photographed; Exit stops the server;
- the icon is photographed on a dark and a light panel in each of its forms and must stand out from it;
- a port held by another program, the data folder held by another server and a file in the data folder's place
  are told by notifications, and no page is opened;
- a server of the same user already on the port is taken over and ended by Exit;
- neither kill -9 of the launcher nor the loss of its display leaves the server running.

It runs in a network namespace of its own (only loopback), so port 8765 is free whatever else runs on the
machine.

Exit status 0: passed; 1: failed; 77: skipped (the system permits no private network namespace).
"""
import argparse
import fcntl
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
from xml.etree import ElementTree

ICON_NAME = "app.trovefold.Trovefold"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
PAGE = "http://127.0.0.1:8765/"
SKIPPED = 77
# Set in the environment of the copy of this script that runs inside the private network namespace.
IN_PRIVATE_NETWORK = "TROVEFOLD_TEST_IN_PRIVATE_NETWORK"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    check(result.returncode == 0, f"{command[0]} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"timed out after {seconds} s waiting for {what}")


def bring_loopback_up():
    """A new network namespace starts with lo down, so nothing could listen on 127.0.0.1."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
        request = struct.pack("16sh22x", b"lo", 0)
        _, flags = struct.unpack("16sh22x", fcntl.ioctl(control, siocgifflags, request))
        fcntl.ioctl(control, siocsifflags, struct.pack("16sh22x", b"lo", flags | iff_up))


def reenter_in_private_network():
    """Runs this script again inside `unshare --net` (as root) or with the user mapped onto itself in a user
    namespace; returns only when neither is permitted."""
    for flags in (["--net"], ["--net", "--map-current-user"]):
        if subprocess.run(["unshare", *flags, "true"], capture_output=True).returncode == 0:
            os.execvpe("unshare", ["unshare", *flags, "--", sys.executable, *sys.argv],
                       {**os.environ, IN_PRIVATE_NETWORK: "1"})


def port_answers(port=8765):
    with socket.socket() as probe:
        probe.settimeout(1)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def page_status():
    try:
        with urllib.request.urlopen(PAGE, timeout=2) as answer:
            return answer.status
    except OSError:
        return None


def build_package(build_dir, work):
    run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", work])
    packages = [name for name in os.listdir(work) if name.endswith(".deb")]
    check(len(packages) == 1, f"expected one package in {work}, found {packages}")
    return os.path.join(work, packages[0])


def check_package(package):
    listing = run(["dpkg-deb", "-c", package])
    modes = {}
    for line in listing.splitlines():
        fields = line.split()
        modes[fields[-1]] = fields[0]
    wanted = ["./usr/bin/TrovefoldServer", "./usr/bin/TrovefoldMenuBar",
              f"./usr/share/applications/{ICON_NAME}.desktop"]
    wanted += [f"./usr/share/icons/hicolor/{size}x{size}/apps/{ICON_NAME}.png" for size in ICON_SIZES]
    wanted += [f"./usr/share/icons/hicolor/scalable/apps/{ICON_NAME}.svg", f"./usr/share/metainfo/{ICON_NAME}.metainfo.xml",
               "./usr/share/doc/trovefold/copyright", "./usr/share/doc/trovefold/changelog.gz",
               "./usr/share/man/man1/TrovefoldServer.1.gz", "./usr/share/man/man1/TrovefoldMenuBar.1.gz"]
    missing = [path for path in wanted if path not in modes]
    check(not missing, f"the package lacks {missing}; it holds:\n{listing}")
    for program in wanted[:2]:
        check(modes[program] == "-rwxr-xr-x", f"{program} is installed as {modes[program]}")

    depends = run(["dpkg-deb", "-f", package, "Depends"])
    # Qt from the launcher's shared libraries, libcurl from the server's: both programs went through shlibdeps.
    for library in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "libcurl4", "qt6-qpa-plugins"):
        check(library in depends, f"Depends lacks {library}: {depends}")
    # Without xdg-open, Open would silently do nothing.
    check("xdg-utils" in run(["dpkg-deb", "-f", package, "Recommends"]), "the package does not recommend xdg-utils")


def check_installed_entry(root):
    entry = os.path.join(root, "usr/share/applications", f"{ICON_NAME}.desktop")
    run(["desktop-file-validate", entry])
    with open(entry, encoding="utf-8") as text:
        fields = dict(line.strip().split("=", 1) for line in text if "=" in line)
    check(os.access(os.path.join(root, "usr/bin", fields["Exec"]), os.X_OK), f"Exec names no program: {fields}")
    check(fields["Icon"] == ICON_NAME, f"Icon is {fields['Icon']}")
    check(fields.get("StartupWMClass") == "TrovefoldMenuBar" and fields.get("TryExec") == "TrovefoldMenuBar",
          f"the entry names no window class or program to try: {fields}")
    # The scalable icon is written by code: it must be SVG that parses, with the roof and three holed drawers.
    svg = ElementTree.parse(os.path.join(root, f"usr/share/icons/hicolor/scalable/apps/{ICON_NAME}.svg")).getroot()
    namespace = "{http://www.w3.org/2000/svg}"
    check(svg.tag == f"{namespace}svg" and svg.get("viewBox") == "0 0 128 128", f"the SVG's root is {svg.tag} {svg.attrib}")
    drawers = [path for path in svg.iter(f"{namespace}path") if path.get("fill-rule") == "evenodd"]
    check(len(drawers) == 3 and all(path.get("d").count("Z") == 2 for path in drawers),
          "the SVG lacks the three drawers with their slots")
    check(len(list(svg.iter(f"{namespace}polyline"))) == 1, "the SVG lacks the roof")


def start_display(work, processes):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x400x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "xvfb.log"), "w"))
    processes.append(xvfb)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    check(number.isdigit(), "Xvfb did not report its display")
    return f":{number}", xvfb


def children_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as text:
            return [int(child) for child in text.read().split()]
    except OSError:
        return []


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as text:
            return [part.decode() for part in text.read().split(b"\0") if part]
    except OSError:
        return []


def is_alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as text:
            return text.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def xdotool(display, *arguments):
    return run(["xdotool", *arguments], env={**os.environ, "DISPLAY": display}).strip()


def windows_named(environment, name, visible_only=False):
    """Window ids with that name and their sizes. Windows are walked by name: xdotool's class search misses
    windows reparented into the tray."""
    def ask(*arguments):
        return subprocess.run(["xdotool", *arguments], env=environment, capture_output=True, text=True).stdout
    found = []
    search = ["search", "--onlyvisible", "--name", ""] if visible_only else ["search", "--name", ""]
    for window in ask(*search).split():
        if ask("getwindowname", window).strip() != name:
            continue
        fields = dict(line.split("=", 1) for line in ask("getwindowgeometry", "--shell", window).split() if "=" in line)
        found.append((window, {key: int(value) for key, value in fields.items() if value.lstrip("-").isdigit()}))
    return found


def tray_icon_window(environment):
    """The launcher's icon in the tray: its window of icon size (not the no-tray window), or None."""
    for window, geometry in windows_named(environment, "Trovefold Pro"):
        if 8 <= geometry.get("WIDTH", 0) <= 64 and 8 <= geometry.get("HEIGHT", 0) <= 64:
            return window, geometry
    return None


def fallback_window_shown(environment):
    return any(geometry.get("WIDTH", 0) > 64 for _, geometry in windows_named(environment, "Trovefold Pro", True))


class Desktop:
    """A virtual display with a session bus, a real notification service (dunst) and, when asked, a tray
    (trayer), and the installed launcher started on it as a user would, in a home of its own."""

    def __init__(self, root, work, display, processes):
        self.root, self.work, self.display, self.processes = root, work, display, processes
        self.home = os.path.join(work, "home")
        self.opened = os.path.join(work, "opened.txt")
        self.tray = None
        fake_bin = os.path.join(work, "bin")
        runtime = os.path.join(work, "runtime")
        for folder in (self.home, fake_bin, runtime):
            os.makedirs(folder, exist_ok=True)
        os.chmod(runtime, 0o700)
        # Qt hands pages to xdg-open; this one records the address instead of starting a browser.
        with open(os.path.join(fake_bin, "xdg-open"), "w", encoding="ascii") as script:
            script.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.opened}"\n')
        os.chmod(os.path.join(fake_bin, "xdg-open"), 0o755)
        self.environment = {key: value for key, value in os.environ.items()
                            if not key.startswith(("XDG_", "DBUS_", "WAYLAND_", "QT_", "TROVEFOLD_"))}
        self.environment.update(DISPLAY=display, HOME=self.home, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime,
                                LANGUAGE="en", PATH=fake_bin + os.pathsep + self.environment.get("PATH", "/usr/bin:/bin"))
        # The sanitizer build's leak check would fail the launcher for a buffer libdbus keeps until the end.
        suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan_suppressions.txt")
        leak_options = self.environment.get("LSAN_OPTIONS", "")
        self.environment["LSAN_OPTIONS"] = (leak_options + ":" if leak_options else "") + f"suppressions={suppressions}"

        read_end, write_end = os.pipe()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_end}"],
                               pass_fds=(write_end,), env=self.environment, stdout=subprocess.DEVNULL)
        processes.append(bus)
        os.close(write_end)
        with os.fdopen(read_end) as address:
            self.environment["DBUS_SESSION_BUS_ADDRESS"] = address.readline().strip()
        check(self.environment["DBUS_SESSION_BUS_ADDRESS"], "the session bus reported no address")
        dunst = subprocess.Popen(["dunst", "-config", "/dev/null"], env=self.environment,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(dunst)
        wait_for(lambda: "org.freedesktop.Notifications" in self.bus_names(), 20, "the notification service")

    def bus_names(self):
        return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                              env=self.environment, capture_output=True, text=True).stdout

    def notifications(self):
        """The texts of the notifications dunst has shown (its history, newest first, and those on screen)."""
        answer = subprocess.run(["dunstctl", "history"], env=self.environment, capture_output=True, text=True)
        texts = []
        for group in json.loads(answer.stdout or "{}").get("data", []):
            for notification in group:
                texts.append((notification["summary"]["data"], notification["body"]["data"]))
        return texts

    def start_tray(self, tint):
        self.tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "160",
                                      "--height", "28", "--SetDockType", "true",
                                      # An opaque tint is the panel's colour, under the icons too (without
                                      # transparency the icons would sit on the toolkit's grey).
                                      "--transparent", "true", "--alpha", "0", "--tint", tint],
                                     env=self.environment,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(self.tray)
        wait_for(lambda: subprocess.run(["xdotool", "search", "--class", "trayer"], env=self.environment,
                                        capture_output=True).returncode == 0, 20, "the tray to appear")

    def tray_geometry(self):
        window = run(["xdotool", "search", "--onlyvisible", "--class", "trayer"], env=self.environment).split()[0]
        fields = run(["xdotool", "getwindowgeometry", "--shell", window], env=self.environment).split()
        return {key: int(value) for key, value in (field.split("=", 1) for field in fields) if value.isdigit()}

    def stop_tray(self):
        self.tray.terminate()
        self.tray.wait(timeout=20)
        self.tray = None

    def start_launcher(self, name, **environment):
        log = open(os.path.join(self.work, f"launcher-{name}.log"), "w")
        launcher = subprocess.Popen([os.path.join(self.root, "usr/bin/TrovefoldMenuBar")],
                                    env={**self.environment, **environment}, stdout=log, stderr=subprocess.STDOUT)
        launcher.log = log.name
        self.processes.append(launcher)
        return launcher

    def server_of(self, launcher):
        """The launcher's one server child, once the page answers."""
        check(wait_for(page_status, 60, "the server to answer on 127.0.0.1:8765") == 200, "the page did not answer 200")
        servers = [child for child in children_of(launcher.pid)
                   if command_line(child)[:1] == [os.path.join(self.root, "usr/bin/TrovefoldServer")]]
        check(len(servers) == 1, f"the launcher's children are {[command_line(c) for c in children_of(launcher.pid)]}")
        self.processes.append(servers[0])  # ended by the cleanup if the launcher failed to end it
        check(command_line(servers[0])[1:] == ["--no-browser"], f"the server was started as {command_line(servers[0])}")
        return servers[0]

    def openings(self):
        if not os.path.exists(self.opened):
            return 0
        with open(self.opened, encoding="utf-8") as text:
            return text.read().count(PAGE)

    def end(self, launcher, server=None, signal_number=signal.SIGTERM):
        """Ends the launcher as a session would (SIGTERM is its Exit) and checks that nothing outlives it."""
        launcher.send_signal(signal_number)
        try:
            status = launcher.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the launcher did not end")
        if signal_number == signal.SIGTERM:
            with open(launcher.log, encoding="utf-8", errors="replace") as log:
                check(status == 0, f"the launcher ended with {status}:\n" + log.read())
        if server is not None:
            wait_for(lambda: not is_alive(server), 15, "the server to end with its launcher")
        wait_for(lambda: not port_answers(), 15, "127.0.0.1:8765 to be free")
        return status


def check_command_line(root):
    """--version and --help print and end without a display; anything else is refused with the usage."""
    launcher = os.path.join(root, "usr/bin/TrovefoldMenuBar")
    environment = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for arguments, status, stream, text in ((["--version"], 0, "stdout", "1.0.0\n"),
                                            (["--help"], 0, "stdout", "Usage: TrovefoldMenuBar"),
                                            (["--bogus"], 2, "stderr", "unknown argument: --bogus")):
        result = subprocess.run([launcher, *arguments], env=environment, capture_output=True, text=True, timeout=30)
        check(result.returncode == status and getattr(result, stream).startswith(text) if stream == "stdout"
              else result.returncode == status and text in result.stderr,
              f"TrovefoldMenuBar {' '.join(arguments)} gave {result.returncode}: {result.stdout!r} {result.stderr!r}")


def check_late_tray_and_second_start(desktop, screenshot, grab_tool):
    """No tray at first: the window; the tray comes: the icon instead. A second start hands over and ends."""
    launcher = desktop.start_launcher("first")
    server = desktop.server_of(launcher)
    wait_for(lambda: desktop.openings() == 1, 10, "the page to be handed to the browser")
    check(os.path.isdir(os.path.join(desktop.home, "Documents", "TrovefoldData")), "the server made no data folder in HOME")
    wait_for(lambda: fallback_window_shown(desktop.environment), 20, "the window shown without a tray")

    desktop.start_tray("0x303030")
    icon, _ = wait_for(lambda: tray_icon_window(desktop.environment), 20, "the tray icon once the tray is there")
    wait_for(lambda: not fallback_window_shown(desktop.environment), 10, "the window to go once the icon is there")

    second = desktop.start_launcher("second")
    try:
        check(second.wait(timeout=30) == 0, "the second launcher did not end with 0")
    except subprocess.TimeoutExpired:
        raise Failure("the second launcher did not hand over and end")
    wait_for(lambda: desktop.openings() == 2, 10, "the first launcher to open the page for the second start")
    check(children_of(launcher.pid) == [server], "the second start changed the first launcher's server")

    # The launcher's icon is its window embedded in the tray; a click on it opens the menu.
    xdotool(desktop.display, "mousemove", "--window", icon, "10", "10", "click", "1")
    time.sleep(1.0)  # the menu pops up and paints; nothing to poll for that a screenshot would not show
    run([grab_tool, screenshot], env=desktop.environment)
    xdotool(desktop.display, "key", "ctrl+q")
    try:
        check(launcher.wait(timeout=30) == 0, "the launcher's Exit did not end it with 0")
    except subprocess.TimeoutExpired:
        raise Failure("the launcher did not end after Exit")
    check(not is_alive(server), "the server outlived the launcher's Exit")
    check(not port_answers(), "something still answers on 127.0.0.1:8765 after Exit")
    desktop.stop_tray()


def check_icon_on_panels(desktop, picture_folder, grab_tool):
    """The icon, photographed on a dark and a light panel in each form it takes there, must stand out."""
    cases = (("dark-panel-gnome", "0x1F1F1F", {"XDG_CURRENT_DESKTOP": "GNOME"}),
             ("light-panel-dark-glyph", "0xF0F0F0", {"TROVEFOLD_TRAY_ICON": "dark"}),
             ("dark-panel-coloured", "0x1F1F1F", {}),
             ("light-panel-coloured", "0xF0F0F0", {}))
    for name, tint, environment in cases:
        desktop.start_tray(tint)
        launcher = desktop.start_launcher(name, **environment)
        server = desktop.server_of(launcher)
        _, geometry = wait_for(lambda: tray_icon_window(desktop.environment), 20, "the tray icon")
        icon = os.path.join(desktop.work, f"icon-{name}.png")

        def measure():
            fields = run([grab_tool, icon, *(str(geometry[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))],
                         env=desktop.environment).split()
            return fields, float(fields[fields.index("visible") + 1])

        # The icon paints a moment after it is mapped: measured until it shows, judged on the last measure. A
        # seventh of the area at 3:1 or more (the contrast WCAG asks of graphics) means the glyph or tile reads.
        deadline = time.monotonic() + 10
        fields, visible = measure()
        while visible < 0.15 and time.monotonic() < deadline:
            time.sleep(0.2)
            fields, visible = measure()
        panel = " ".join(fields)
        # The picture shows the whole panel; the measure looks at the icon alone, whose corners show the panel.
        picture = os.path.join(picture_folder, f"tray-{name}.png")
        tray = desktop.tray_geometry()
        run([grab_tool, picture, *(str(tray[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))], env=desktop.environment)
        check(visible >= 0.15, f"the icon does not stand out on the {name}: {panel} ({picture})")
        print(f"{name}: {panel} -> {picture}")
        desktop.end(launcher, server)
        desktop.stop_tray()


def check_failures_are_told(desktop):
    """A port someone else holds: the user is told, and the page is not opened on that other program."""
    before = desktop.openings()
    with socket.socket() as holder:
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", 8765))
        holder.listen()
        launcher = desktop.start_launcher("taken-port")
        wait_for(lambda: any("Port 8765 is used by another program." in body for _, body in desktop.notifications()),
                 60, "the notification about the taken port")
        time.sleep(1.5)  # the page would have been opened 0.8 s after the start
        check(desktop.openings() == before, "the page was opened on a port held by another program")
        check(not children_of(launcher.pid), "a server child is left after the failed start")
        desktop.end(launcher)
    logged = open(os.path.join(desktop.home, "Documents/TrovefoldData/logs/startup.log"), encoding="utf-8").read()
    check("listen tcp 127.0.0.1:8765: Address already in use" in logged, f"the startup log holds: {logged}")

    # The data folder held by another server (on another port), and a file where the data folder should be: the
    # second reason comes from the log in the temporary folder, the only place the server can write it.
    other = subprocess.Popen([os.path.join(desktop.root, "usr/bin/TrovefoldServer"), "--no-browser", "--port", "8766"],
                             env=desktop.environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    desktop.processes.append(other)
    wait_for(lambda: port_answers(8766), 60, "the other server on port 8766")
    # Told in the session's language: German here.
    launcher = desktop.start_launcher("folder-in-use", LANGUAGE="de", LANG="de_DE.UTF-8")
    wait_for(lambda: ("Trovefold Pro konnte nicht starten", "Ein anderes Trovefold verwendet den Datenordner bereits.")
             in desktop.notifications(), 60, "the German notification about the data folder in use")
    desktop.end(launcher)
    other.terminate()
    check(other.wait(timeout=15) == 0, "the other server did not end")

    blocked_home = os.path.join(desktop.work, "blocked-home")
    temporary = os.path.join(desktop.work, "tmp")
    os.makedirs(os.path.join(blocked_home, "Documents"))
    os.makedirs(temporary)
    with open(os.path.join(blocked_home, "Documents", "TrovefoldData"), "w", encoding="ascii") as stand_in:
        stand_in.write("not a folder")
    launcher = desktop.start_launcher("folder-blocked", HOME=blocked_home, TMPDIR=temporary)
    wait_for(lambda: any("The data folder cannot be used: the data folder path is taken by a file" in body
                         for _, body in desktop.notifications()), 60, "the notification about the blocked data folder")
    desktop.end(launcher)
    check(desktop.openings() == before, "a page was opened although no server of this user started")


def check_orphan_is_taken_over(desktop):
    """A server of this user left on the port: the launcher opens its page and ends it with Exit."""
    before = desktop.openings()
    orphan = subprocess.Popen([os.path.join(desktop.root, "usr/bin/TrovefoldServer"), "--no-browser"],
                              env=desktop.environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    desktop.processes.append(orphan)
    wait_for(page_status, 60, "the orphan server to answer")
    launcher = desktop.start_launcher("orphan")
    wait_for(lambda: desktop.openings() == before + 1, 20, "the page of the taken-over server")
    check(not children_of(launcher.pid), "the launcher started a server beside the one on the port")
    desktop.end(launcher)
    check(orphan.wait(timeout=15) == 0, "the taken-over server did not end with the launcher's Exit")


def check_server_ends_with_its_launcher(desktop):
    """kill -9 of the launcher, and the loss of its X connection: the server must not stay behind."""
    launcher = desktop.start_launcher("killed")
    server = desktop.server_of(launcher)
    desktop.end(launcher, server, signal.SIGKILL)

    launcher = desktop.start_launcher("display-lost")
    server = desktop.server_of(launcher)
    desktop.xvfb.kill()
    desktop.xvfb.wait()
    try:
        launcher.wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise Failure("the launcher did not end when its display went away")
    wait_for(lambda: not is_alive(server), 15, "the server to end with a launcher that lost its display")
    wait_for(lambda: not port_answers(), 15, "127.0.0.1:8765 to be free")


def main():
    arguments = argparse.ArgumentParser(description=__doc__)
    arguments.add_argument("--build-dir", required=True)
    arguments.add_argument("--screen-grab", required=True, help="the program that saves the X screen as a PNG")
    arguments.add_argument("--screenshot", required=True, help="where the picture of the open tray menu goes")
    options = arguments.parse_args()

    if os.environ.get(IN_PRIVATE_NETWORK) != "1":
        reenter_in_private_network()
        print("skipped: this system permits no private network namespace, and port 8765 is shared with the host")
        return SKIPPED
    bring_loopback_up()
    work = tempfile.mkdtemp(prefix="trovefold-package-")
    processes = []
    try:
        package = build_package(options.build_dir, work)
        check_package(package)
        root = os.path.join(work, "root")
        run(["dpkg-deb", "-x", package, root])
        check_installed_entry(root)
        check_command_line(root)
        display, xvfb = start_display(work, processes)
        desktop = Desktop(root, work, display, processes)
        desktop.xvfb = xvfb
        check_late_tray_and_second_start(desktop, options.screenshot, options.screen_grab)
        check_icon_on_panels(desktop, os.path.dirname(options.screenshot), options.screen_grab)
        check_failures_are_told(desktop)
        check_orphan_is_taken_over(desktop)
        check_server_ends_with_its_launcher(desktop)  # last: it takes the display away
        print(f"passed: {os.path.basename(package)}; the tray menu is pictured in {options.screenshot}")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        for log in sorted(name for name in os.listdir(work) if name.endswith(".log")):
            path = os.path.join(work, log)
            print(f"--- {log}\n" + open(path, encoding="utf-8", errors="replace").read(), file=sys.stderr)
        return 1
    finally:
        for process in reversed(processes):
            if isinstance(process, int):
                if is_alive(process):
                    os.kill(process, signal.SIGKILL)
                continue
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
