"""Shared part of the module-retrieval end-to-end tests: the NETCONF test server with its
lab modules (modules tessor does not have), its request counters and request log, and
the client's module cache and YANG library cache in the private HOME."""
import glob
import os
import re
import shutil

from tessor_e2e import ServersCase

# What the test server's lab offers (tests/servers/netconf/lab, --lab).
LAB = {
    "dir": os.path.join("tests", "servers", "netconf", "lab"),
    # the lab data of the initial configuration, and how its typed values print in JSON
    # (a number the schema does not know prints as a string)
    "data_path": "/lab",
    "typed_json": [r'"mtu": 1400\b', r'"default-vlan": 10\b'],
    # a node under feature "fast" (off), the not-supported node, the narrowed range
    "fast_path": "/lab/turbo",
    "not_supported_path": "/lab/legacy-mode",
    "range_path": "/lab/mtu",
    "range_ok": "1500",
    "range_bad": "9000",
    # the files each form fetches: module, submodule, import-only, deviation, no revision
    "fetched": ["velorin-lab-base@2026-11-02.yang", "velorin-lab-base-ports@2026-11-02.yang",
                "velorin-lab-types@2026-11-02.yang", "velorin-lab-deviations@2026-11-02.yang",
                "velorin-lab-plain.yang"],
    # a module nothing imports, for the failing and garbage cases, and a path of it
    "lonely": "velorin-lab-plain",
    "lonely_file": "velorin-lab-plain.yang",
    # a cached module with a revision and one without
    "with_revision": ("velorin-lab-deviations", "2026-11-02"),
    "without_revision": "velorin-lab-plain",
    # schema mount (--schema-mount without --lab): the session's own module has the mount
    # point; the mounted module is in the mount point's library only
    "mount_top": "/lab-mount",
    "mounted": "velorin-lab-plain",
    "mounted_top": "/notes",
}


class AutoloadCase(ServersCase):
    """ServersCase with the lab server over plain TCP and the client's caches."""

    def tearDown(self):
        # A test may leave a read-only folder behind.
        for path, dirs, _ in os.walk(self.root):
            for name in dirs:
                os.chmod(os.path.join(path, name), 0o755)
        super().tearDown()

    def lab_server(self, mode="8525", *extra, listener=None, lab=True):
        """Start the test server (with its lab modules); returns its TCP port. With a
        listener (tcp_listener) it serves that socket, as a server restarted on its port."""
        # Each server counts from zero and logs afresh.
        self.counter_file = os.path.join(self.root, "netconf-counters")
        for path in (self.counter_file, os.path.join(self.root, "netconf-requests.log")):
            if os.path.exists(path):
                os.remove(path)
        args = (["--lab"] if lab else []) + ["--yang-library=%s" % mode]
        args += ["--counter-file", self.counter_file]
        ports = self.start_netconf(ssh=False, tls=False, tcp=True, extra=args + list(extra),
                                   listener=listener)
        return ports["tcp"]

    def stop_servers(self):
        proc = getattr(self, "netconf", None)
        if proc is not None and proc.poll() is None:
            proc.terminate()
            proc.wait(timeout=10)

    def fresh_home(self):
        """A new empty HOME and request log (for subtests that start over)."""
        shutil.rmtree(self.home, ignore_errors=True)
        os.makedirs(self.home)
        log = getattr(self, "request_log", None)
        if log and os.path.exists(log):
            os.remove(log)

    # ---- what the server saw ----

    def messages(self):
        """The logged client messages, one text per message."""
        parts = re.split(r"<!-- request connection=\d+ -->\n?", self.requests())
        return [p for p in parts if p.strip()]

    def get_schema_messages(self):
        return [m for m in self.messages() if "<get-schema" in m]

    def yang_library_messages(self):
        return [m for m in self.messages()
                if "<get-schema" not in m and ("modules-state" in m or "yang-library" in m)
                and "<hello" not in m]

    def counters(self):
        """{"get-schema": n, "yang-library": n}: the server's own counters (none before
        the first such request)."""
        try:
            with open(self.counter_file) as f:
                pairs = [line.split() for line in f if line.strip()]
        except FileNotFoundError:
            pairs = []
        counts = {"get-schema": 0, "yang-library": 0}
        counts.update({k: int(v) for k, v in pairs})
        return counts

    def server_module_text(self, name):
        """The bytes of a lab module file as the server has it, or None."""
        path = os.path.join(self.source_dir(), LAB["dir"], name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    # ---- the client's caches ----

    def velorin_dir(self):
        return os.path.join(self.home, ".velorin")

    def cache_dir(self):
        return os.path.join(self.velorin_dir(), ".tessor_cache")

    def cached_files(self):
        try:
            return {n for n in os.listdir(self.cache_dir()) if n.endswith(".yang")}
        except OSError:
            return set()

    def yanglib_files(self, name):
        return glob.glob(os.path.join(self.velorin_dir(), ".yanglib_cache", "**", name),
                         recursive=True)
