"""The engine as an outside program sees it: `cmake --install` of the build into a
temporary prefix, the installed headers and velorin-pemb.pc checked (every public header
compiles alone from the prefix; nothing names the source or build tree), then
tests/api/example.cpp (and tests/api/example.c when it exists) built with pkg-config from
that prefix only, run with HOME in a temporary folder and their output compared with
the expected files. The C++ example takes a call-home session: once it prints that its
listener started, the NETCONF test server calls it over SSH.

Usage: run_example.py --cmake CMAKE --build BUILD_DIR --source SOURCE_DIR --cxx CXX
                      --cc CC --server NETCONF_SERVER [--flags "EXTRA FLAGS"]
"""
import argparse
import difflib
import os
import select
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

CEILING = 180  # seconds: a generous bound on each wait, never what decides a result
USER = "velorin"
PASSWORD = "velorin-secret"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(args, env=None, what=None):
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                          timeout=CEILING)
    if proc.returncode != 0:
        fail("%s failed (%d):\n%s\n%s" % (what or args[0], proc.returncode,
                                          " ".join(shlex.quote(a) for a in args),
                                          proc.stdout.decode("utf-8", "replace")))
    return proc.stdout.decode("utf-8", "replace")


# The example binds its call-home port itself, so the port is only known free when picked:
# another program may take it before the example binds. Such a run is tried again on a
# new port, a few times.
PORT_TRIES = 5
LISTENER_FAILED = "call-home listener failed\n"


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def compare(name, got, expected_path):
    with open(expected_path, encoding="utf-8") as f:
        expected = f.read()
    if got != expected:
        diff = difflib.unified_diff(expected.splitlines(True), got.splitlines(True),
                                    expected_path, name + " output")
        fail("%s output differs from %s:\n%s" % (name, expected_path, "".join(diff)))


class Prefix:
    """The install, and what an outside build takes from it."""

    def __init__(self, args, root):
        self.args = args
        self.path = os.path.join(root, "prefix")
        run([args.cmake, "--install", args.build, "--prefix", self.path], what="cmake --install")
        pcs = [os.path.join(d, f) for d, _, files in os.walk(self.path) for f in files
               if f == "velorin-pemb.pc"]
        if len(pcs) != 1:
            fail("expected one installed velorin-pemb.pc, found %r" % pcs)
        # Only the prefix's pkg-config files, none of the system's.
        self.env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pcs[0]),
                        PKG_CONFIG_LIBDIR=os.path.dirname(pcs[0]))
        self.pc = pcs[0]
        self.cflags = shlex.split(self.pkg("--cflags"))
        self.libs = shlex.split(self.pkg("--libs"))
        self.libdir = self.pkg("--variable=libdir").strip()
        self.includedir = self.pkg("--variable=includedir").strip()
        self.extra = shlex.split(args.flags or "")

    def pkg(self, option):
        return run(["pkg-config", option, "velorin-pemb"], env=self.env, what="pkg-config")

    def check_paths(self):
        """No installed header or pkg-config file names the source or build tree, and
        the compile flags point into the prefix only."""
        trees = [os.path.realpath(self.args.source), os.path.realpath(self.args.build)]
        files = [self.pc] + [os.path.join(d, f) for d, _, fs in os.walk(self.includedir)
                             for f in fs]
        if len(files) < 10:
            fail("too few installed headers: %r" % files)
        for path in files:
            with open(path, encoding="utf-8", errors="replace") as f:
                body = f.read()
            for tree in trees:
                if tree in body:
                    fail("%s names %s" % (path, tree))
        # The installed libraries find each other next to themselves, not in the build.
        libs = [os.path.join(self.libdir, f) for f in os.listdir(self.libdir)
                if f.startswith("libvelorin_") and ".so" in f]
        if not any(os.path.basename(l).startswith("libvelorin_pemb.so") for l in libs):
            fail("libvelorin_pemb.so is not in " + self.libdir)
        for lib in libs:
            dynamic = run(["readelf", "-d", lib], what="readelf")
            for line in dynamic.splitlines():
                if "RPATH" in line or "RUNPATH" in line:
                    for tree in trees:
                        if tree in line:
                            fail("%s searches %s: %s" % (lib, tree, line.strip()))
        for flag in self.cflags + self.libs:
            if flag.startswith(("-I", "-L")) and not os.path.realpath(flag[2:]).startswith(
                    os.path.realpath(self.path)):
                fail("pkg-config flag outside the prefix: " + flag)

    def check_headers_alone(self, root):
        """Each public header of the engine, the views and quib compiles on its own."""
        count = 0
        for sub in ("pemb", "quib"):
            for d, _, fs in os.walk(os.path.join(self.includedir, sub)):
                for f in sorted(fs):
                    rel = os.path.relpath(os.path.join(d, f), self.includedir)
                    src = os.path.join(root, "alone.cpp")
                    with open(src, "w") as out:
                        out.write("#include <%s>\n" % rel)
                    run([self.args.cxx, "-std=c++20", "-Wall", "-Wextra", "-Werror",
                         "-fsyntax-only"] + self.cflags + [src], what="header " + rel)
                    count += 1
        if count < 10:
            fail("only %d public headers under pemb/ and quib/" % count)

    def build(self, compiler, std_flags, source, output):
        run([compiler] + std_flags + [source, "-o", output] + self.cflags + self.libs +
            ["-Wl,-rpath," + self.libdir] + self.extra, what="building " + source)


def run_plain(binary, args, env):
    proc = subprocess.run([binary] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, timeout=CEILING)
    out = proc.stdout.decode("utf-8", "replace")
    if proc.returncode != 0:
        fail("%s exited with %d:\n%s\n%s" % (binary, proc.returncode, out,
                                              proc.stderr.decode("utf-8", "replace")))
    return out


def read_line(proc, end):
    """One line of the child's stdout before the time 'end'; None at its end."""
    buf = b""
    fd = proc.stdout.fileno()
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        chunk = os.read(fd, 1)
        if not chunk:
            return None
        if chunk == b"\n":
            return buf.decode("utf-8", "replace") + "\n"
        buf += chunk
    return None


def run_with_callhome(binary, args, env, server_args):
    """Runs the C++ example; when it says its listener started, the server calls it.
    None when the listener could not bind its port (taken since it was picked)."""
    proc = subprocess.Popen([binary] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env)
    server = None
    out = ""
    end = time.monotonic() + CEILING
    try:
        while True:
            line = read_line(proc, end)
            if line is None:
                break
            out += line
            if line == "call-home listener started\n":
                server = subprocess.Popen(server_args, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            code = proc.wait(timeout=max(1, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            fail("the example did not end:\n" + out)
    finally:
        if server is not None:
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
    err = proc.stderr.read().decode("utf-8", "replace")
    proc.stderr.close()
    proc.stdout.close()
    if code == 1 and out.endswith(LISTENER_FAILED):
        return None
    if code != 0:
        fail("the example exited with %d:\n%s\n%s" % (code, out, err))
    if server is None:
        fail("the example never started its call-home listener:\n" + out)
    return out


def main():
    p = argparse.ArgumentParser()
    for name in ("cmake", "build", "source", "cxx", "cc", "server"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--flags", default="")
    args = p.parse_args()

    root = tempfile.mkdtemp(prefix="api_install_")
    try:
        prefix = Prefix(args, root)
        prefix.check_paths()
        prefix.check_headers_alone(root)

        api = os.path.join(args.source, "tests", "api")
        home = os.path.join(root, "home")
        empty = os.path.join(root, "empty")
        for d in (home, empty):
            os.makedirs(d)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("VELORIN_") and k not in ("LD_LIBRARY_PATH",)}
        env["HOME"] = home
        modules = os.path.join(api, "data", "views")

        # The calling server's host key, known for its address (a calling server has no
        # fixed source port).
        key = os.path.join(root, "host_key")
        run(["ssh-keygen", "-q", "-t", "ecdsa", "-b", "256", "-m", "PEM", "-N", "", "-f", key])
        os.makedirs(os.path.join(home, ".ssh"), mode=0o700)
        with open(key + ".pub") as f:
            pub = " ".join(f.read().split()[:2])
        with open(os.path.join(home, ".ssh", "known_hosts"), "w") as f:
            f.write("127.0.0.1 %s\n" % pub)

        example = os.path.join(root, "example_cpp")
        prefix.build(args.cxx, ["-std=c++20", "-Wall", "-Wextra", "-Werror"],
                     os.path.join(api, "example.cpp"), example)
        out = None
        for _ in range(PORT_TRIES):
            port = free_port()
            server = [args.server, "--host-key", key, "--user", USER, "--password", PASSWORD,
                      "--auth-methods", "password", "--call-home-ssh", "127.0.0.1:%d" % port,
                      # a sanitizer-built example on a busy machine may log in slowly
                      "--login-timeout", str(CEILING)]
            out = run_with_callhome(example, [modules, empty, str(port)], env, server)
            if out is not None:
                break
            shutil.rmtree(home + "/.velorin", ignore_errors=True)
        if out is None:
            fail("the example's call-home listener found no free port in %d tries" % PORT_TRIES)
        compare("example.cpp", out, os.path.join(api, "install", "example_cpp.expected"))

        c_source = os.path.join(api, "example.c")
        if os.path.exists(c_source):
            c_example = os.path.join(root, "example_c")
            prefix.build(args.cc, ["-std=c11", "-Wall", "-Wextra", "-pedantic", "-Werror"],
                         c_source, c_example)
            shutil.rmtree(home)
            os.makedirs(home)
            out = run_plain(c_example, [modules], env)
            compare("example.c", out, os.path.join(api, "install", "example_c.expected"))
        print("ok")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
