#!/usr/bin/env python3
"""The Debian package of the tool, built with cpack from an already built tree, installed with
dpkg and checked as a user would find it: its files at their places under /usr, run paths
relative to the program, every library it links found and declared in Depends (dpkg checks that
each is met on this Debian 12), Qt's SVG plug-ins and Qt's translations in Depends, the window's
toolbar icons drawn by the installed program and its settings window's buttons in Qt's own
Russian words for a Russian user, a copyright file, a menu entry with its icon, no maintainer
script that runs ldconfig for the private library folder, the installed `tavrine --batch` run by
an unprivileged user updating simulated devices on loopback with its files in the user's folders
(installed, not portable) and for the user alone, and nothing left once dpkg has removed it.

The package is made under umask 077, as hardened build machines and CI runners make it: its
folders must still be 0755, its programs 0755 and its other files (libraries, the device SDK's
digest, documents) 0644, in the package and as installed, so that any user can run the tool.

dpkg installs it into a mount namespace of this script's own, in which /usr, /etc and /var are
writable layers over the machine's (overlayfs): the package is really installed and removed,
yet the machine never sees it. Developers run the tests on shared machines, where a system-wide
install would race other runs for dpkg's lock and show a half-tested program to every user, and
a crash would leave it installed; here everything goes when the script ends.

    check_package.py BUILD_DIR

Prints one line per check and "package: N passed, M failed"; exits 0 only when all passed.
Needs root, or user namespaces that allow mounts; without root the tool runs as the caller, and
the checks of an unprivileged user are skipped (a user namespace maps no other user)."""

import base64
import glob
import gzip
import hashlib
import io
import json
import os
import pwd
import random
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM_FOLDER = "/usr/lib/tavrine"
LINK = "/usr/bin/tavrine"
# The installed programs; every other file the package holds is data (0644), libraries included,
# as Debian keeps them.
PROGRAMS = {PROGRAM_FOLDER + "/tavrine", PROGRAM_FOLDER + "/updater"}
# The folders that are the tool's own, as against the system's that it installs into.
OWN_FOLDERS = {PROGRAM_FOLDER, PROGRAM_FOLDER + "/plugins", "/usr/share/doc/tavrine"}
# The umask of a hardened build machine: the package is made under it.
BUILDER_UMASK = 0o077
# Installed, the tool keeps its files in the folders its organisation and name decide.
APP_PATH = os.path.join("Korbel", "Tavrine")


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("package: ok      %s" % name)
        else:
            self.failed += 1
            print("package: FAILED  %s%s" % (name, ("\n" + detail.rstrip()) if detail else ""))
        sys.stdout.flush()
        return ok


def run(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


class User:
    """Who runs the installed tool: an unprivileged user (nobody) when the check runs as root,
    else the caller itself, whom no other user can stand for inside a user namespace."""

    def __init__(self, as_root):
        self.unprivileged = as_root
        if as_root:
            try:
                entry = pwd.getpwnam("nobody")
            except KeyError:
                # /etc is this namespace's own layer: a user made there is gone with it.
                run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "tavrine-check"])
                entry = pwd.getpwnam("tavrine-check")
            self.uid, self.gid, self.name = entry.pw_uid, entry.pw_gid, entry.pw_name
        else:
            self.uid, self.gid, self.name = os.getuid(), os.getgid(), "the caller"

    def run(self, argv, **kw):
        """run() as the user; a program the user may not start is an exit code 126 with the
        system's reason, as a shell says it."""
        if self.unprivileged:
            kw.update(user=self.uid, group=self.gid, extra_groups=[])
        try:
            return run(argv, **kw)
        except PermissionError as e:
            return subprocess.CompletedProcess(argv, 126, "%s: %s\n" % (argv[0], e.strerror))

    def own(self, top):
        """Hands the folder top and all below it to the user."""
        for folder, dirs, files in os.walk(top):
            for path in [folder] + [os.path.join(folder, n) for n in files]:
                os.chown(path, self.uid, self.gid)


def build_package(build):
    folder = os.path.join(build, "package")
    for old in glob.glob(os.path.join(folder, "*.deb")):
        os.remove(old)
    made = run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake")], umask=BUILDER_UMASK)
    debs = glob.glob(os.path.join(folder, "*.deb"))
    if made.returncode != 0 or len(debs) != 1:
        sys.exit("package: cpack failed (exit %d)\n%s" % (made.returncode, made.stdout))
    return debs[0]


def dynamic_entries(path, tag):
    """The values of one kind of dynamic entry (NEEDED, RUNPATH, RPATH) of an ELF file."""
    out = run(["readelf", "-d", "-W", path]).stdout
    values = []
    for line in out.splitlines():
        m = re.search(r"\(%s\)\s+.*?\[(.*)\]" % tag, line)
        if m:
            values.append(m.group(1))
    return values


def owner_package(path):
    """The installed package that holds a library, trying the path as the loader found it and
    as merged /usr names it."""
    real = os.path.realpath(path)
    for candidate in dict.fromkeys([path, real, re.sub(r"^/usr/lib/", "/lib/", real),
                                    re.sub(r"^/lib/", "/usr/lib/", real)]):
        found = run(["dpkg-query", "-S", candidate])
        if found.returncode == 0:
            return found.stdout.split(":")[0].strip()
    return None


def depends_names(depends):
    """The names of the packages in a Depends field, alternatives included."""
    return {alt.split()[0].split(":")[0] for clause in depends.split(",") for alt in clause.split("|") if alt.strip()}


def check_files(checks, listing):
    checks.check("the package holds the program folder %s and the link %s" % (PROGRAM_FOLDER, LINK),
                 all(p in listing for p in [LINK, PROGRAM_FOLDER + "/tavrine", PROGRAM_FOLDER + "/updater",
                                            PROGRAM_FOLDER + "/libbrevik.so", PROGRAM_FOLDER + "/libcindral.so",
                                            PROGRAM_FOLDER + "/libUlvarSDK.so",
                                            PROGRAM_FOLDER + "/libUlvarSDK.so.sha256", PROGRAM_FOLDER + "/plugins"]),
                 "\n".join(sorted(listing)))
    library = PROGRAM_FOLDER + "/libUlvarSDK.so"
    with open(library, "rb") as f:
        actual = hashlib.sha256(f.read()).hexdigest()
    with open(library + ".sha256") as f:
        written = f.read()
    checks.check("the device SDK's digest file holds the digest of the library as installed",
                 written == actual + "  libUlvarSDK.so\n", "%r against %s" % (written, actual))
    checks.check("%s leads to the program in its folder" % LINK,
                 os.path.realpath(LINK) == PROGRAM_FOLDER + "/tavrine", os.path.realpath(LINK))
    checks.check("the plug-in folder is beside the program", os.path.isdir(PROGRAM_FOLDER + "/plugins"))


def expected_mode(path, kind):
    if kind == "folder":
        return 0o755
    return 0o755 if path in PROGRAMS else 0o644


def check_modes(checks, deb, listing, user):
    """The modes of what the package holds, made under umask 077, as the package lays them down
    (folders the system lacks are made with the package's modes) and as installed, and that an
    unprivileged user starts the installed tool and reads the device SDK's digest."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE, check=True).stdout
    wrong = []
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for member in archive.getmembers():
            path = os.path.normpath("/" + member.name)
            if member.issym():
                continue
            kind = "folder" if member.isdir() else "file"
            if member.mode != expected_mode(path, kind):
                wrong.append("%s %s %o" % (kind, path, member.mode))
    checks.check("the package, made under umask %03o, holds its folders and programs as 0755 and its other files "
                 "as 0644" % BUILDER_UMASK, not wrong, "\n".join(wrong))
    wrong = []
    for path in sorted(listing):
        if os.path.islink(path) or (os.path.isdir(path) and path not in OWN_FOLDERS):
            continue
        kind = "folder" if os.path.isdir(path) else "file"
        mode = stat.S_IMODE(os.stat(path).st_mode)
        if mode != expected_mode(path, kind):
            wrong.append("%s %s %o" % (kind, path, mode))
    checks.check("installed, the tool's folders and programs are 0755 and its other files 0644", not wrong,
                 "\n".join(wrong))
    if not user.unprivileged:
        print("package: skipped the checks of an unprivileged user: not run as root")
        return
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "HOME": "/nonexistent"}
    shown = user.run(["tavrine", "--help"], env=env, cwd="/")
    checks.check("installed, %s (uid %d) starts `tavrine --help` from PATH (exit %d)" % (user.name, user.uid, shown.returncode),
                 shown.returncode == 0 and "--batch" in shown.stdout, shown.stdout)
    digest = PROGRAM_FOLDER + "/libUlvarSDK.so.sha256"
    with open(digest) as f:
        written = f.read()
    read = user.run(["cat", digest], env=env, cwd="/")
    checks.check("installed, %s reads the device SDK's digest %s" % (user.name, digest),
                 read.returncode == 0 and read.stdout == written, read.stdout)


def check_install_modes(checks, build, work):
    """`cmake --install` under umask 077 into a folder of the work folder: every folder it makes
    is 0755 and every file as in the package, while a folder that was there keeps its mode."""
    root = os.path.join(work, "destdir")
    kept = os.path.join(root, "usr", "share")
    os.makedirs(kept)
    os.chmod(kept, 0o750)
    installed = run(["cmake", "--install", build, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=root),
                    umask=BUILDER_UMASK)
    wrong = []
    for folder, dirs, files in os.walk(root):
        for path in [folder] + [os.path.join(folder, n) for n in files]:
            if os.path.islink(path) or path == kept:
                continue
            name = "/" + os.path.relpath(path, root) if path != root else "/"
            kind = "folder" if os.path.isdir(path) else "file"
            mode = stat.S_IMODE(os.stat(path).st_mode)
            if mode != expected_mode(name, kind):
                wrong.append("%s %s %o" % (kind, name, mode))
    mode = stat.S_IMODE(os.stat(kept).st_mode)
    checks.check("cmake --install under umask %03o makes its folders and programs 0755 and its other files 0644, "
                 "and leaves a folder that was there as it was (%o)" % (BUILDER_UMASK, mode),
                 installed.returncode == 0 and os.path.isfile(os.path.join(root, PROGRAM_FOLDER[1:], "tavrine"))
                 and not wrong and mode == 0o750, installed.stdout + "\n".join(wrong))
    shutil.rmtree(root)


def check_libraries(checks, files, depends, build):
    declared = depends_names(depends)
    elves = []
    for path in files:
        with open(path, "rb") as f:
            if f.read(4) == b"\x7fELF":
                elves.append(path)
    own = {os.path.basename(p) for p in elves}
    for path in elves:
        paths = dynamic_entries(path, "RUNPATH") + dynamic_entries(path, "RPATH")
        entries = [e for p in paths for e in p.split(":")]
        checks.check("%s: run path only relative to the program (%s)" % (path, ":".join(entries) or "none"),
                     all(e.startswith("$ORIGIN") for e in entries) and build not in " ".join(entries))
        found = run(["ldd", path]).stdout
        resolved = {}
        for line in found.splitlines():
            m = re.match(r"^\s*(\S+) => (\S+)", line)
            if m:
                resolved[m.group(1)] = m.group(2)
            # The dynamic loader, which a library using thread-local storage needs by name, is
            # listed by its path alone.
            m = re.match(r"^\s*(/\S+) \(0x", line)
            if m:
                resolved[os.path.basename(m.group(1))] = m.group(1)
        missing = [line.strip() for line in found.splitlines() if "not found" in line]
        checks.check("%s: every library it needs is found" % path, not missing, "\n".join(missing))
        undeclared = []
        for needed in dynamic_entries(path, "NEEDED"):
            if needed in own:
                continue
            package = owner_package(resolved.get(needed, ""))
            if package not in declared:
                undeclared.append("%s (from %s)" % (needed, package))
        checks.check("%s: the package of each library it links is in Depends" % path, not undeclared,
                     "not declared: " + ", ".join(undeclared) + "\nDepends: " + depends)


def check_debian_files(checks, deb, listing, depends, work, build):
    """What Debian asks of a package beyond its program: copyright, change log, manual page, an
    extended description, menu entry and icon, no needless maintainer scripts, and the plug-ins
    that Qt loads rather than links; lintian finds no error in it."""
    copyright = "/usr/share/doc/tavrine/copyright"
    first = open(copyright).readline().strip() if copyright in listing and os.path.isfile(copyright) else ""
    checks.check("the copyright file is %s, machine-readable" % copyright,
                 first == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/", first)
    notice = open(copyright).read() if os.path.isfile(copyright) else ""
    checks.check("the copyright file carries a notice with its years",
                 re.search(r"^Copyright: \d{4}(-\d{4})? \S", notice, re.M) is not None, notice)
    changelog = "/usr/share/doc/tavrine/changelog.gz"
    checks.check("the change log is %s" % changelog, changelog in listing and os.path.isfile(changelog))
    manual = "/usr/share/man/man1/tavrine.1.gz"
    page = gzip.open(manual, "rt").read() if manual in listing and os.path.isfile(manual) else ""
    shown = run([LINK, "--help"], env=dict(os.environ, LC_ALL="C", LANG="C")).stdout
    options = sorted(set(re.findall(r"^\s+(?:-\w, )?(--[\w-]+)", shown, re.M)))
    missing = [o for o in options if o.replace("-", "\\-") not in page]
    checks.check("the manual page %s names every option of the help text (%s)" % (manual, " ".join(options)),
                 bool(page) and bool(options) and not missing, "missing: %s\n%s" % (" ".join(missing), shown))
    description = run(["dpkg-deb", "--field", deb, "Description"]).stdout
    checks.check("the package has an extended description", len(description.splitlines()) > 2, description)
    # After a build of the program alone (the demo's), making the package builds nothing more.
    query = run(["ninja", "-C", build, "-t", "query", "CMakeFiles/install.util"]).stdout
    inputs = query.split("outputs:")[0].split()
    checks.check("installing (and so cpack) does not build the whole tree first", "all" not in inputs, query)
    if shutil.which("lintian"):
        linted = run(["lintian", "--tag-display-limit", "0", deb])
        errors = [line for line in linted.stdout.splitlines() if line.startswith("E:")]
        checks.check("lintian finds no error in the package", not errors, linted.stdout)
    desktop = "/usr/share/applications/tavrine.desktop"
    entry = {}
    if desktop in listing and os.path.isfile(desktop):
        for line in open(desktop, encoding="utf-8"):
            if "=" in line:
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    icon = "/usr/share/icons/hicolor/scalable/apps/%s.svg" % entry.get("Icon", "")
    checks.check("the menu entry %s starts %s and shows the icon %s" % (desktop, LINK, icon),
                 entry.get("Type") == "Application" and entry.get("Exec", "").split(" ")[0] == os.path.basename(LINK)
                 and os.path.isfile(icon) and icon in listing, json.dumps(entry))
    if shutil.which("desktop-file-validate"):
        valid = run(["desktop-file-validate", desktop])
        checks.check("desktop-file-validate accepts the menu entry", valid.returncode == 0 and not valid.stdout.strip(),
                     valid.stdout)
    control = os.path.join(work, "control")
    run(["dpkg-deb", "--control", deb, control])
    scripts = sorted(n for n in os.listdir(control) if n in ("preinst", "postinst", "prerm", "postrm"))
    ldconfig = [n for n in scripts if "ldconfig" in open(os.path.join(control, n)).read()]
    checks.check("no maintainer script runs ldconfig for the private library folder (scripts: %s)"
                 % (", ".join(scripts) or "none"), not ldconfig, "\n".join(ldconfig))
    checks.check("Depends names libqt5svg5 (the SVG plug-ins the icons need)", "libqt5svg5" in depends_names(depends),
                 depends)
    checks.check("Depends names qttranslations5-l10n (Qt's own texts in the interface's language)",
                 "qttranslations5-l10n" in depends_names(depends), depends)
    for needed in ("libqt5svg5", "qttranslations5-l10n"):
        kept = run(["dpkg", "--remove", "--dry-run", needed])
        checks.check("dpkg refuses to remove %s while the tool is installed" % needed, kept.returncode != 0
                     and "tavrine" in kept.stdout, kept.stdout)


def installed_icons(checks, build, work):
    """The installed program in window mode on the offscreen platform, watched by the tests'
    ui_driver plug-in, which notes how many of the main toolbar's icons draw and the settings
    window's buttons: Qt's own words, in Russian for a Russian user from Qt's translations that
    the package depends on."""
    for locale, buttons in (("C.UTF-8", "OK|Cancel|Apply"), ("ru_RU.UTF-8", "OK|Отмена|Применить")):
        log = os.path.join(work, "driver.log")
        if os.path.exists(log):
            os.remove(log)
        env = user_environment(work)
        env.update(QT_QPA_PLATFORM="offscreen", QT_QPA_GENERIC_PLUGINS="ui_driver", TAVRINE_DRIVER_LOG=log,
                   TAVRINE_DRIVER_USAGE="accept", LC_ALL=locale,
                   QT_PLUGIN_PATH=os.path.join(build, "tests", "tavrine", "ui", "driver_plugins"))
        tool = run([LINK], cwd=work, env=env, timeout=120)
        noted = open(log, encoding="utf-8").read().split("\n") if os.path.exists(log) else []
        if locale == "C.UTF-8":
            icons = [line for line in noted if line.startswith("icons ")]
            drawn = re.match(r"^icons (\d+)/(\d+)$", icons[0]) if len(icons) == 1 else None
            checks.check("installed, the main toolbar's icons draw (%s)" % (icons[0] if icons else "not noted"),
                         tool.returncode == 0 and drawn is not None and int(drawn.group(2)) > 0
                         and drawn.group(1) == drawn.group(2), tool.stdout + "\n".join(noted))
        checks.check("installed, with LC_ALL=%s the settings window's buttons read %s" % (locale, buttons),
                     tool.returncode == 0 and "settings_buttons " + buttons in noted, tool.stdout + "\n".join(noted))


def user_environment(work):
    """A user whose home is in the work folder, with the XDG folders at their defaults and no
    installation data in the environment."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TAVRINE_", "XDG_"))}
    env.update(HOME=os.path.join(work, "home"), LC_ALL="C.UTF-8")
    return env


def start_devsim(build, work, devices):
    """devsim listening for the devices at a random 127.R.S. prefix, so that other test runs on
    the machine use other addresses; a prefix another run holds is left for a new one. Returns
    the running simulator (None when it did not start) and what it said."""
    said = []
    for _ in range(5):
        prefix = "127.%d.%d." % (random.randrange(16, 250), random.randrange(1, 250))
        for i, d in enumerate(devices, 1):
            d["address"] = prefix + str(i)
        with open(os.path.join(work, "devsim.json"), "w") as f:
            json.dump({"devices": devices}, f)
        # Its errors go to a file: a pipe nobody reads while it runs could fill and hold it.
        with open(os.path.join(work, "devsim.err"), "w+") as errors:
            dev = subprocess.Popen([os.path.join(build, "tools/devsim/devsim"), "--config",
                                    os.path.join(work, "devsim.json")], stdout=subprocess.PIPE,
                                   stderr=errors, text=True)
            said = [dev.stdout.readline(), dev.stdout.readline()]
            if said[1].startswith("ready"):
                return dev, said
            dev.kill()
            dev.wait(10)
            errors.seek(0)
            said.append(errors.read())
        if "cannot listen" not in said[-1]:
            break
    return None, said


def installed_run(checks, build, work, user):
    """tavrine --batch from /usr/bin against devsim and servicesim on loopback, run by the user,
    its installation data from the installation file in the user's data folder. The second
    device's firmware is offered for the ulvar back-end, which loads the device SDK from the
    program folder after checking it against its digest there."""
    home = os.path.join(work, "home")
    data = os.path.join(home, ".local", "share")
    cache = os.path.join(home, ".cache")
    install_id, install_key = os.urandom(8).hex(), os.urandom(32).hex()
    devices = [{"id": "cam%d" % i, "serial": "PKG%04d" % i, "hardware": "HW-P", "version": "V1.00",
                "password": "pw%d" % i, "faults": {"progress_interval_ms": 5, "upgrade_reboot": False}} for i in (1, 2)]
    with open(os.path.join(work, "servicesim.json"), "w") as f:
        json.dump({"port": 0, "installation": {"id": install_id, "key": install_key},
                   "firmware": {"fw_p": {"size": 96 * 1024, "seed": 7}},
                   "devices": {d["serial"]: {"status": "pending",
                                             "firmware": [{"file": "fw_p", "type": 1, "sdk_type": kind}]}
                               for d, kind in zip(devices, ("legacy", "ulvar"))}}, f)

    peers = []
    try:
        svc = subprocess.Popen([sys.executable, os.path.join(SOURCE, "tools/servicesim/servicesim.py"),
                                "--config", os.path.join(work, "servicesim.json"), "--watch-stdin"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        peers.append(svc)
        port = svc.stdout.readline().strip().rsplit(":", 1)[-1]
        dev, ready = start_devsim(build, work, devices)
        if dev:
            peers.append(dev)
        if not port.isdigit() or not dev:
            checks.check("the simulated devices and service start", False, "servicesim port %r, devsim %r" % (port, ready))
            return
        with open(os.path.join(work, "devices.csv"), "w") as f:
            for d in devices:
                f.write("%s,%s,34567,admin,%s\n" % (d["id"], d["address"], d["password"]))

        ini = os.path.join(data, APP_PATH, "installation.ini")
        os.makedirs(os.path.dirname(ini))
        with open(ini, "w") as f:
            f.write("[General]\nid=%s\nkey=%s\nserver=127.0.0.1:%s\n" % (install_id, install_key, port))
        user.own(home)
        tool = user.run([LINK, "--batch", os.path.join(work, "devices.csv")], cwd=home, env=user_environment(work),
                        timeout=120)
        checks.check("installed tavrine --batch run by %s updates both devices and exits 0 (exit %d)"
                     % (user.name, tool.returncode),
                     tool.returncode == 0 and tool.stdout.count(": Done upgrading") == 2, tool.stdout)
        checks.check("installed, the ulvar device is flashed through %s/libUlvarSDK.so" % PROGRAM_FOLDER,
                     tool.stdout.count("Now using ulvar functionality") == 1
                     and "cam2: Done upgrading" in tool.stdout, tool.stdout)
    finally:
        for p in peers:
            if p.stdin:
                p.stdin.close()
            else:
                p.terminate()
        for p in peers:
            p.wait(60)

    where = {"tq.config": os.path.join(data, APP_PATH), "blackbox.log": os.path.join(data, APP_PATH),
             "cache.tqpack": os.path.join(cache, APP_PATH)}
    for name, folder in where.items():
        path = os.path.join(folder, name)
        mode = os.stat(path).st_mode & 0o7777 if os.path.exists(path) else None
        checks.check("installed, %s is kept in %s for the user alone (mode %s)"
                     % (name, os.path.relpath(folder, home).replace(".local", "~/.local").replace(".cache", "~/.cache"),
                        "%o" % mode if mode is not None else "missing"), mode == 0o600)


def installed_self_update(checks, work):
    """A signed build staged in the working folder, as the tool stages a download: the installed
    tool hands it to its installer, which writes it over the installed program and starts it."""
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

    folder = os.path.join(work, "update")
    os.mkdir(folder)
    marker = os.path.join(folder, "restarted.marker")
    revision = 1_000_000
    build = ("#!/bin/sh\necho restarted > '%s'\n# " % marker + "x" * 60000 + "\n").encode()
    signer = Ed25519PrivateKey.generate()
    signature = signer.sign(revision.to_bytes(4, "little") + build)
    staged = {"tmp-newer-version.bin": build,
              "tmp-newer-version.sig": b"%d\n%s\n" % (revision, base64.b64encode(signature))}
    for name, content in staged.items():
        with open(os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
            f.write(content)
    public_key = signer.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex()
    ini = os.path.join(work, "home", ".local", "share", APP_PATH, "installation.ini")
    with open(ini, "a") as f:
        f.write("update_public_key=%s\n" % public_key)

    tool = run([LINK, "--batch", os.path.join(folder, "none.csv")], cwd=folder, env=user_environment(work), timeout=60)
    # The installer runs detached and ends by starting the new build, which leaves the marker.
    deadline = time.monotonic() + 30
    while not os.path.exists(marker) and time.monotonic() < deadline:
        time.sleep(0.05)
    with open(PROGRAM_FOLDER + "/tavrine", "rb") as f:
        installed = f.read()
    checks.check("installed, a staged signed build goes through the installer over %s/tavrine (exit %d)"
                 % (PROGRAM_FOLDER, tool.returncode),
                 tool.returncode == 0 and os.path.exists(marker) and installed == build
                 and not any(os.path.exists(os.path.join(folder, name)) for name in staged), tool.stdout)


def inside(build, work, deb, as_root):
    """Runs in the private mount namespace: installs, checks and removes the package."""
    for folder in ("usr", "etc", "var"):
        upper, scratch = os.path.join(work, "upper", folder), os.path.join(work, "scratch", folder)
        os.makedirs(upper)
        os.makedirs(scratch)
        mounted = run(["mount", "-t", "overlay", "overlay", "-o",
                       "lowerdir=/%s,upperdir=%s,workdir=%s" % (folder, upper, scratch), "/" + folder])
        if mounted.returncode != 0:
            sys.exit("package: cannot lay a private layer over /%s: %s" % (folder, mounted.stdout))
    # Under the private /etc: a user the check has to make is this namespace's alone.
    user = User(as_root == "root")
    # The user reaches the task file and the home in the work folder, which holds nothing else
    # of worth.
    os.chmod(work, 0o755)
    checks = Checks()
    installed = run(["dpkg", "-i", deb])
    if not checks.check("dpkg installs the package, its Depends met by this Debian 12", installed.returncode == 0, installed.stdout):
        return 1
    listing = set(filter(None, run(["dpkg-query", "-L", "tavrine"]).stdout.splitlines()))
    depends = run(["dpkg-query", "-W", "-f=${Depends}", "tavrine"]).stdout.strip()
    check_files(checks, listing)
    check_modes(checks, deb, listing, user)
    check_install_modes(checks, build, work)
    check_libraries(checks, sorted(p for p in listing if os.path.isfile(p) and not os.path.islink(p)), depends, build)
    check_debian_files(checks, deb, listing, depends, work, build)
    installed_run(checks, build, work, user)
    after = {os.path.join(d, n) for d, dirs, files in os.walk(PROGRAM_FOLDER) for n in dirs + files}
    checks.check("the run wrote nothing beside the installed program",
                 after == {p for p in listing if p.startswith(PROGRAM_FOLDER + "/")}, "\n".join(sorted(after)))
    installed_icons(checks, build, work)
    installed_self_update(checks, work)
    removed = run(["dpkg", "-r", "tavrine"])
    checks.check("dpkg removes it whole", removed.returncode == 0 and not os.path.lexists(PROGRAM_FOLDER)
                 and not os.path.lexists(LINK), removed.stdout)
    print("package: %d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--inside":
        return inside(*sys.argv[2:])
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    deb = build_package(build)
    print("package: built %s" % os.path.relpath(deb, SOURCE))
    work = tempfile.mkdtemp(prefix="tavrine-package-")
    try:
        as_root = os.geteuid() == 0
        own = [sys.executable, os.path.abspath(__file__), "--inside", build, work, deb, "root" if as_root else "mapped"]
        # Root makes the namespace directly; anyone else inside a user namespace of their own.
        namespace = ["unshare", "--mount", "--propagation", "private"]
        if not as_root:
            namespace[1:1] = ["--map-root-user"]
        return subprocess.run(namespace + own).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
