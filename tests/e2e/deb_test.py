#!/usr/bin/python3
"""The Linux package as a user gets it: installed with dpkg, its files in place (the program,
the desktop entry that starts it in a terminal, the man page, the udev rule, the licences),
the installed program's banner, and its removal leaving none of them behind.

Its Depends are checked first against what the program links; the rest needs root.

Usage: deb_test.py PACKAGE.deb    (as root; without root it says so and skips the install)"""
import gzip
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux"))
from common import Agent, Sandbox  # noqa: E402

PACKAGE = sys.argv[1]
FILES = [
    "/usr/bin/lirvano",
    "/usr/share/applications/lirvano.desktop",
    "/usr/share/icons/hicolor/scalable/apps/lirvano.svg",
    "/usr/share/man/man1/lirvano.1.gz",
    "/lib/udev/rules.d/70-lirvano-uinput.rules",
    "/usr/share/doc/lirvano/copyright",
    "/usr/share/doc/lirvano/changelog.gz",
]
FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def dpkg(*args):
    """dpkg waits for no lock of its own: another package manager's run is waited out,
    for at most two minutes."""
    for _ in range(120):
        r = subprocess.run(["dpkg"] + list(args), capture_output=True, text=True, timeout=300)
        if r.returncode == 0 or "lock" not in r.stderr:
            return r
        time.sleep(1)
    return r


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def check_installed_files():
    for path in FILES:
        check(os.path.isfile(path), "installed " + path)
    check(os.access("/usr/bin/lirvano", os.X_OK), "/usr/bin/lirvano is executable")
    desktop = read("/usr/share/applications/lirvano.desktop").splitlines()
    for line in ("Exec=lirvano", "Terminal=true", "Type=Application", "Icon=lirvano",
                 "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input"):
        check(line in desktop, "desktop entry has " + line)
    with gzip.open("/usr/share/man/man1/lirvano.1.gz", "rt", encoding="utf-8") as f:
        man = f.read()
    for option in ("-port", "-pin", "-tone", "-no-browser", "-no-input", "-log-input"):
        check((".B " + option.replace("-", "\\-")) in man, "man page lists " + option)
    check('TAG+="uaccess"' in read("/lib/udev/rules.d/70-lirvano-uinput.rules"),
          "udev rule gives the seat's user /dev/uinput")
    copyright = read("/usr/share/doc/lirvano/copyright")
    for licence in ("License: BSL-1.0", "License: Expat", "Boost Software License"):
        check(licence in copyright, "copyright names " + licence)


def check_banner():
    sandbox = Sandbox()
    try:
        agent = Agent(sandbox, "/usr/bin/lirvano", ["-tone"], sandbox.env())
        banner = "".join(agent.banner)
        version = subprocess.run(["dpkg-deb", "-f", PACKAGE, "Version"], capture_output=True, text=True).stdout.strip()
        check(("  Lirvano %s \u2014 speaker, keyboard & touchpad HP untuk PC\n" % version) in banner,
              "installed program shows the banner with the version")
        check("  Jalur  : X11 (DISPLAY tidak tersedia)\n" in banner, "banner names the input path")
    finally:
        sandbox.close()


def owner(soname):
    """The Debian package of the build machine's library with this soname."""
    for line in subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout.splitlines():
        name, _, path = line.strip().partition(" => ")
        if name.split(" ")[0] == soname and "x86-64" in name:
            for candidate in (path, os.path.realpath(path), "/usr" + path):
                r = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
                if r.returncode == 0:
                    return r.stdout.split(":")[0]
    return None


def check_depends():
    """Every library the packed program links (the media libraries among them, once the
    agent calls into them and the linker keeps them) has its package in Depends."""
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["dpkg-deb", "-x", PACKAGE, tmp], check=True)
        dynamic = subprocess.run(["readelf", "-d", os.path.join(tmp, "usr/bin/lirvano")],
                                 capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic)
    check(bool(needed), "the program links shared libraries (%s)" % needed)
    depends = subprocess.run(["dpkg-deb", "-f", PACKAGE, "Depends"], capture_output=True, text=True).stdout
    names = {d.strip().split(" ")[0] for d in depends.replace("|", ",").split(",") if d.strip()}
    for soname in needed:
        package = owner(soname)
        check(package is not None and package in names, "Depends names %s for %s" % (package, soname))


def main():
    check_depends()
    if os.getuid() != 0:
        print("skipped: installing a package needs root")
        return 1 if FAILURES else 0
    r = dpkg("-i", PACKAGE)
    check(r.returncode == 0, "dpkg -i %s (%s)" % (PACKAGE, r.stderr.strip()[-300:]))
    try:
        if r.returncode == 0:
            check_installed_files()
            check_banner()
    finally:
        r = dpkg("-r", "lirvano")
        check(r.returncode == 0, "dpkg -r lirvano (%s)" % r.stderr.strip()[-300:])
    for path in FILES:
        check(not os.path.exists(path), "removed " + path)
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "lirvano"], capture_output=True, text=True).stdout
    check(not status.endswith(" installed"), "dpkg no longer lists lirvano as installed (%r)" % status)
    if FAILURES:
        print("%d checks failed" % len(FAILURES))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
