#!/usr/bin/env python3
"""Builds the Debian package the way it ships (RelWithDebInfo; the build keeps
the default install prefix, /usr/local, and the package must still live under
/usr) with its debug package, has lintian check it,
installs both into this machine with dpkg, checks what they installed, runs the
installed binary as the systemd unit would (its ExecStart, an unprivileged
user without capabilities, the configuration handed over as a credential)
against the throwaway MariaDB, and purges the packages again.

    package_test.py SOURCE_DIR BUILD_DIR

Runs as root. Two runs on one machine take turns through a lock file.
"""

import fcntl
import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service  # noqa: E402

SOURCE_DIR, BUILD_DIR = sys.argv[1], sys.argv[2]
UNIT = "/usr/lib/systemd/system/endpoints-api.service"
CONFIG = "/etc/endpoints-api/config.yaml"
MANUAL = "/usr/share/man/man8/endpoints-api.8.gz"
# A uid from the range systemd gives dynamic users, with no account behind it.
SERVICE_UID = 61999
check = live_service.check


def run(*cmd, **kw):
    kw.setdefault("timeout", 120)
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def must(*cmd, **kw):
    r = run(*cmd, **kw)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: status {r.returncode}\n{r.stdout}\n{r.stderr}")
    return r.stdout


def dpkg(*args):
    """dpkg, waiting while another package manager holds its lock."""
    for _ in range(60):
        r = run("dpkg", *args)
        if r.returncode == 0 or "lock" not in r.stderr:
            return r
        time.sleep(2)
    return r


def build_package():
    must("cmake", "-S", SOURCE_DIR, "-B", BUILD_DIR, "-G", "Ninja",
         "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTS=OFF",
         "-DSANITIZE=", "-DFUZZ=OFF", timeout=300)
    must("cmake", "--build", BUILD_DIR, "-j2", "--target", "endpoints-api", timeout=1500)
    for old in os.listdir(BUILD_DIR):
        if old.endswith((".deb", ".ddeb")):
            os.remove(os.path.join(BUILD_DIR, old))
    must("cpack", "-G", "DEB", cwd=BUILD_DIR, timeout=300)
    made = sorted(f for f in os.listdir(BUILD_DIR) if f.endswith((".deb", ".ddeb")))
    debs = [f for f in made if f.startswith("endpoints-api_") and f.endswith(".deb")]
    ddebs = [f for f in made if f.startswith("endpoints-api-dbgsym_") and f.endswith(".ddeb")]
    if len(made) != 2 or len(debs) != 1 or len(ddebs) != 1:
        raise RuntimeError(f"cpack made {made}, not a package and its debug package")
    return os.path.join(BUILD_DIR, debs[0]), os.path.join(BUILD_DIR, ddebs[0])


def check_lintian(*packages):
    """No error and no warning from lintian, pedantic tags included in what
    it prints; an override in the package needs its reason beside it."""
    r = run("lintian", "--info", "--pedantic", "--fail-on", "error,warning", *packages, timeout=300)
    check(r.returncode == 0 and not re.search(r"^[EW]: ", r.stdout, re.M),
          f"lintian {r.returncode}:\n{r.stdout}{r.stderr}")


def build_id(path):
    m = re.search(r"Build ID: ([0-9a-f]+)", must("readelf", "-n", path))
    return m.group(1) if m else None


def package_of(path):
    """The installed package that owns a library path (usr-merged or not)."""
    candidates = {path, os.path.realpath(path)}
    for p in list(candidates):
        if p.startswith("/usr/lib/"):
            candidates.add(p[len("/usr"):])
        elif p.startswith("/lib/"):
            candidates.add("/usr" + p)
    for p in candidates:
        r = run("dpkg-query", "-S", p)
        if r.returncode == 0:
            return r.stdout.split(":")[0].strip()
    return None


def check_dependencies(deb, binary):
    depends = must("dpkg-deb", "-f", deb, "Depends")
    declared = {re.split(r"[ (]", d.strip())[0] for d in depends.split(",") if d.strip()}
    # the libraries the binary itself links, resolved where the loader finds them
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", must("readelf", "-d", binary))
    ldd = must("ldd", binary)
    check("not found" not in ldd, f"unresolved libraries:\n{ldd}")
    where = dict(re.findall(r"^\s*(\S+) => (\S+)", ldd, re.M))
    wanted = set()
    for lib in needed:
        pkg = package_of(where.get(lib, lib))
        if check(pkg is not None, f"no installed package owns {lib}"):
            wanted.add(pkg.split(":")[0])
    check(declared == wanted,
          f"Depends {sorted(declared)} but the binary links {sorted(wanted)}")


def check_installed_files(deb):
    listing = must("dpkg-deb", "-c", deb)
    check(re.search(r"^-rw------- root/root .* \./etc/endpoints-api/config\.yaml$", listing, re.M),
          f"the configuration is not root-only in the package:\n{listing}")
    check("./usr/local" not in listing, f"the package installs under /usr/local:\n{listing}")
    check(must("dpkg-deb", "-f", deb, "Package").strip() == "endpoints-api", "package name")
    conffiles = run("dpkg-deb", "-I", deb, "conffiles").stdout
    check(CONFIG in conffiles, f"{CONFIG} is not a conffile: {conffiles!r}")
    for path in ("/usr/bin/endpoints-api", UNIT, CONFIG, "/usr/share/doc/endpoints-api/openapi.yaml",
                 "/usr/share/doc/endpoints-api/docs/operations.md", MANUAL):
        check(os.path.exists(path), f"{path} not installed")
    # The manual page renders with no warning from groff's checks.
    if os.path.exists(MANUAL):
        with gzip.open(MANUAL) as f:
            page = f.read()
        rendered = subprocess.run(["groff", "-man", "-ww", "-Tutf8", "-P-cbou"], input=page,
                                  capture_output=True, timeout=30)
        check(rendered.returncode == 0 and not rendered.stderr and b"SYNOPSIS" in rendered.stdout,
              f"the manual page: {rendered.stderr.decode(errors='replace')}")
    if os.path.exists(CONFIG):
        st = os.stat(CONFIG)
        check(stat.S_IMODE(st.st_mode) == 0o600 and st.st_uid == 0, f"{CONFIG} mode {oct(st.st_mode)}")
    # Built hardened: position-independent, relocations read-only and bound
    # at start, a stack protector, checked string and memory calls.
    header = must("readelf", "-W", "-h", "-l", "-d", "--dyn-syms", "/usr/bin/endpoints-api")
    check(re.search(r"Type:\s+DYN", header) is not None, "the binary is not position-independent")
    check("GNU_RELRO" in header and "BIND_NOW" in header,
          "the binary's relocations are not read-only and bound at start")
    check("__stack_chk_fail" in header, "the binary has no stack protector")
    check(re.search(r"__(?!stack)\w+_chk@", header) is not None,
          "the binary makes no checked string or memory call")
    # Stripped, its line tables and symbols in the debug package under its
    # build-id, where debuggers and the recovery report look for them.
    sections = must("readelf", "-W", "-S", "/usr/bin/endpoints-api")
    check(".debug_" not in sections and ".symtab" not in sections,
          "the installed binary is not stripped")
    bid = build_id("/usr/bin/endpoints-api")
    if check(bid is not None, "the installed binary has no build-id"):
        debug = f"/usr/lib/debug/.build-id/{bid[:2]}/{bid[2:]}.debug"
        if check(os.path.exists(debug), f"the debug package has no {debug}"):
            sections = must("readelf", "-W", "-S", debug)
            check(".debug_line" in sections and ".symtab" in sections and build_id(debug) == bid,
                  f"{debug} lacks line tables or symbols, or is another build's")


def exec_start():
    with open(UNIT) as f:
        lines = [l[len("ExecStart="):].strip() for l in f if l.startswith("ExecStart=")]
    check(len(lines) == 1, f"ExecStart lines: {lines}")
    return lines[0]


def run_as_the_unit(schema):
    """ExecStart under an unprivileged uid without capabilities, as with
    DynamicUser=yes and NoNewPrivileges=yes, reading the credential copy."""
    denied = run("setpriv", f"--reuid={SERVICE_UID}", f"--regid={SERVICE_UID}", "--clear-groups",
                 "cat", CONFIG)
    check(denied.returncode != 0, "the service's user can read /etc/endpoints-api/config.yaml")

    port = live_service.free_port()
    with open(CONFIG, "w") as f:
        f.write(schema.config_yaml(f"127.0.0.1:{port}"))
    creds = tempfile.mkdtemp(prefix="endpoints-api-credentials-")
    shutil.copy(CONFIG, os.path.join(creds, "config.yaml"))
    for p, mode in ((os.path.join(creds, "config.yaml"), 0o400), (creds, 0o500)):
        os.chown(p, SERVICE_UID, SERVICE_UID)
        os.chmod(p, mode)
    argv = exec_start().replace("${CREDENTIALS_DIRECTORY}", creds).split()
    out = tempfile.TemporaryFile()
    proc = subprocess.Popen(
        ["setpriv", f"--reuid={SERVICE_UID}", f"--regid={SERVICE_UID}", "--clear-groups",
         "--no-new-privs", "--inh-caps=-all", "--bounding-set=-all", *argv],
        env={"PATH": "/usr/bin:/bin", "CREDENTIALS_DIRECTORY": creds}, cwd="/",
        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        live_service.wait_for_port(port, proc)
        for path, want in [("/health", (200, b'{"status":"ok"}')),
                           ("/api/v1/endpoints/edge-01", (200, b'{"code":0,"data":{"id":"edge-01"},"msg":"success"}'))]:
            status, _, body = live_service.request(port, "GET", path)
            check((status, body) == want, f"installed service, GET {path}: {status} {body!r}")
    except RuntimeError as e:
        out.seek(0)
        check(False, f"{e}\n{out.read().decode(errors='replace')}")
    finally:
        if proc.poll() is None:
            proc.terminate()
        proc.wait(timeout=10)
        shutil.rmtree(creds)


def main():
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        return live_service.SKIP
    live_service.skip_without_database()
    deb, dbgsym = build_package()
    check_lintian(deb, dbgsym)
    with open("/tmp/endpoints-api-package-test.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        schema = live_service.Schema(ids=["edge-01"])
        try:
            installed = dpkg("-i", deb, dbgsym)
            if installed.returncode != 0:
                raise RuntimeError(f"dpkg -i: {installed.stdout}{installed.stderr}")
            check_installed_files(deb)
            check_dependencies(deb, "/usr/bin/endpoints-api")
            version = run("/usr/bin/endpoints-api", "-version")
            check((version.returncode, version.stdout) == (0, "1.0.1\n"),
                  f"-version: {version.returncode} {version.stdout!r} {version.stderr!r}")
            verify = run("systemd-analyze", "verify", UNIT)
            check(verify.returncode == 0 and not verify.stderr.strip(),
                  f"systemd-analyze verify: {verify.returncode} {verify.stderr}")
            run_as_the_unit(schema)
        finally:
            dpkg("--purge", "endpoints-api-dbgsym", "endpoints-api")
            schema.close()
        check(not os.path.exists("/usr/bin/endpoints-api") and not os.path.exists(CONFIG),
              "dpkg --purge left files behind")


if __name__ == "__main__":
    live_service.run(main)
