#!/usr/bin/env python3
"""The Debian package of a build folder, installed into a temporary root and run as a user would run it.

Builds the package with cpack, checks its listing, dependencies and desktop entry, then starts the installed
TrovefoldMenuBar on a virtual X display with a system tray (trayer): the real TrovefoldServer must answer on
127.0.0.1:8765, the page must be handed to the browser, the tray menu is opened and photographed, and Exit
must stop the server before the launcher ends.

It runs in a network namespace of its own (only loopback), so port 8765 is free whatever else runs on the
machine.

Exit status 0: passed; 1: failed; 77: skipped (the system permits no private network namespace).
"""
import argparse
import fcntl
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


def port_answers():
    with socket.socket() as probe:
        probe.settimeout(1)
        return probe.connect_ex(("127.0.0.1", 8765)) == 0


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


def start_display(work, processes):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x400x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "xvfb.log"), "w"))
    processes.append(xvfb)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    check(number.isdigit(), "Xvfb did not report its display")
    return f":{number}"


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


def tray_icon_window(environment):
    """The launcher's icon in the tray: its window of icon size (not the no-tray window), or None.

    Windows are walked by name: xdotool's class search misses windows reparented into the tray."""
    def ask(*arguments):
        return subprocess.run(["xdotool", *arguments], env=environment, capture_output=True, text=True).stdout
    for window in ask("search", "--name", "").split():
        if ask("getwindowname", window).strip() != "Trovefold Pro":
            continue
        fields = dict(line.split("=", 1) for line in ask("getwindowgeometry", "--shell", window).split() if "=" in line)
        if 8 <= int(fields.get("WIDTH", 0)) <= 64 and 8 <= int(fields.get("HEIGHT", 0)) <= 64:
            return window
    return None


def run_launcher(root, work, display, screenshot, grab_tool, processes):
    home = os.path.join(work, "home")
    fake_bin = os.path.join(work, "bin")
    opened = os.path.join(work, "opened.txt")
    os.makedirs(home)
    os.makedirs(fake_bin)
    # Qt hands pages to xdg-open; this one records the address instead of starting a browser.
    with open(os.path.join(fake_bin, "xdg-open"), "w", encoding="ascii") as script:
        script.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{opened}"\n')
    os.chmod(os.path.join(fake_bin, "xdg-open"), 0o755)

    environment = {key: value for key, value in os.environ.items()
                   if not key.startswith(("XDG_", "DBUS_", "WAYLAND_", "QT_"))}
    environment.update(DISPLAY=display, HOME=home, QT_QPA_PLATFORM="xcb",
                       PATH=fake_bin + os.pathsep + environment.get("PATH", "/usr/bin:/bin"))

    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                             "--height", "28", "--SetDockType", "true", "--transparent", "false", "--tint", "0x303030"],
                            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(tray)
    wait_for(lambda: subprocess.run(["xdotool", "search", "--class", "trayer"], env=environment,
                                    capture_output=True).returncode == 0, 20, "the tray to appear")

    # The sanitizer build's leak check would fail the launcher for a buffer libdbus keeps until the end.
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan_suppressions.txt")
    leak_options = environment.get("LSAN_OPTIONS", "")
    environment["LSAN_OPTIONS"] = (leak_options + ":" if leak_options else "") + f"suppressions={suppressions}"
    launcher_log = open(os.path.join(work, "launcher.log"), "w")
    launcher = subprocess.Popen([os.path.join(root, "usr/bin/TrovefoldMenuBar")], env=environment,
                                stdout=launcher_log, stderr=subprocess.STDOUT)
    processes.append(launcher)

    check(wait_for(page_status, 60, "the server to answer on 127.0.0.1:8765") == 200, "the page did not answer 200")
    servers = [child for child in children_of(launcher.pid)
               if command_line(child)[:1] == [os.path.join(root, "usr/bin/TrovefoldServer")]]
    check(len(servers) == 1, f"the launcher's children are {[command_line(c) for c in children_of(launcher.pid)]}")
    server = servers[0]
    processes.append(server)  # ended by the cleanup if the launcher failed to end it
    check(command_line(server)[1:] == ["--no-browser"], f"the server was started as {command_line(server)}")
    wait_for(lambda: os.path.exists(opened) and PAGE in open(opened, encoding="utf-8").read(), 10,
             "the page to be handed to the browser")
    check(os.path.isdir(os.path.join(home, "Documents", "TrovefoldData")), "the server made no data folder in HOME")

    # The launcher's icon is its window embedded in the tray; a click on it opens the menu.
    icon = wait_for(lambda: tray_icon_window(environment), 20, "the tray icon")
    xdotool(display, "mousemove", "--window", icon, "10", "10", "click", "1")
    time.sleep(1.0)  # the menu pops up and paints; nothing to poll for that a screenshot would not show
    run([grab_tool, screenshot], env=environment)

    xdotool(display, "key", "ctrl+q")
    try:
        status = launcher.wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise Failure("the launcher did not end after Exit")
    launcher_log.close()
    check(status == 0, f"the launcher ended with {status}:\n" + open(launcher_log.name, encoding="utf-8").read())
    check(not is_alive(server), "the server outlived the launcher's Exit")
    check(not port_answers(), "something still answers on 127.0.0.1:8765 after Exit")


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
        display = start_display(work, processes)
        run_launcher(root, work, display, options.screenshot, options.screen_grab, processes)
        print(f"passed: {os.path.basename(package)}; the tray menu is pictured in {options.screenshot}")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        for log in ("launcher.log", "xvfb.log"):
            path = os.path.join(work, log)
            if os.path.exists(path):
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
