"""The ZeroMQ gateway driven by a real ZeroMQ peer: the gateway test host (program mode 5)
answers REQ requests with multipart replies and publishes events on PUB; the engine's
sessions run against the NETCONF test server. argv[1] is the gateway test host."""
import json
import os
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ET

import zmq

sys.path.insert(0, os.path.join(os.environ["VELORIN_SOURCE_DIR"], "tests", "e2e"))
from tessor_e2e import CEILING, PASSWORD, USER, ServersCase, wait_for  # noqa: E402
from test_tessor_config import PlainClient  # noqa: E402

HOST = None
# Picks of a free port for the host to bind before the test gives up.
PORT_TRIES = 5


def listening_inode(port):
    """The inode of the loopback TCP socket listening on 'port' (None: none)."""
    with open("/proc/net/tcp") as f:
        for row in f.readlines()[1:]:
            fields = row.split()
            local, state, inode = fields[1], fields[3], fields[9]
            if state == "0A" and int(local.split(":")[1], 16) == port:
                return inode
    return None


def socket_inodes(pid):
    """The inodes of the sockets process 'pid' holds."""
    inodes = set()
    folder = "/proc/%d/fd" % pid
    try:
        names = os.listdir(folder)
    except OSError:
        return inodes   # it has just ended
    for name in names:
        try:
            target = os.readlink(os.path.join(folder, name))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    return inodes


class GatewayCase(ServersCase):
    PREFIX = "e2e_gateway_"

    def setUp(self):
        super().setUp()
        self.ctx = zmq.Context()
        self.addCleanup(self.ctx.destroy, 0)

    def start_gateway(self, rep=None, pub=None, extra=()):
        """The host with its sockets at rep/pub (default: ipc endpoints in the test's
        folder), a SUB connected first, and a REQ socket; returns (req, sub)."""
        rep = rep or "ipc://%s/rep" % self.root
        pub = pub or "ipc://%s/pub" % self.root
        sub = self.ctx.socket(zmq.SUB)
        self.addCleanup(sub.close, 0)
        sub.setsockopt(zmq.RECONNECT_IVL, 5)
        sub.setsockopt(zmq.SUBSCRIBE, b"")
        sub.setsockopt(zmq.RCVTIMEO, CEILING * 1000)
        sub.connect(pub)
        self.out_path = os.path.join(self.root, "host.out")
        out = open(self.out_path, "wb")
        self.addCleanup(out.close)
        self.host = subprocess.Popen(
            [HOST, "--no-config", self.modpath(), "--zmqapi-responder-endpoint=" + rep,
             "--zmqapi-publisher-endpoint=" + pub] + list(extra),
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=self.env,
            cwd=self.root)

        def stop():
            if self.host.poll() is None:
                self.host.terminate()
                try:
                    self.host.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.host.kill()
                    self.host.wait()
        self.addCleanup(stop)
        req = self.new_req(rep)
        return req, sub

    def new_req(self, rep):
        req = self.ctx.socket(zmq.REQ)
        self.addCleanup(req.close, 0)
        req.setsockopt(zmq.RCVTIMEO, CEILING * 1000)
        req.setsockopt(zmq.LINGER, 0)
        req.connect(rep)
        self.rep = rep
        return req

    @staticmethod
    def ask(req, header, *payload, timeout=None):
        """One request; its reply as a list of texts."""
        if timeout is not None:
            req.setsockopt(zmq.RCVTIMEO, timeout * 1000)
        parts = [header.encode() if isinstance(header, str) else header]
        parts += [p.encode() if isinstance(p, str) else p for p in payload]
        req.send_multipart(parts)
        return [p.decode("utf-8") for p in req.recv_multipart()]

    def assert_header(self, reply, digit, status, tag=None):
        want = "ZMQAPI.1 REP R%s S%d gateway1" % (digit, status)
        if tag is not None:
            want += " " + tag
        self.assertEqual(reply[0], want)
        session = json.loads(reply[1])
        self.assertEqual(set(session), {"count", "sid", "name", "server", "port", "user"})
        return session

    def connect_server(self, req, extra=(), tcp=False):
        """Connects the host's session to a new NETCONF test server (SSH); with tcp the
        server serves plain TCP too, for another client: returns its TCP port then."""
        ports = self.start_netconf(tls=False, tcp=tcp, extra=extra)
        reply = self.ask(req, "ZMQAPI.1 REQ R0",
                         "connect server=127.0.0.1 user=%s password=%s ncport=%d" %
                         (USER, PASSWORD, ports["ssh"]))
        self.assert_header(reply, 0, 0)
        # Ready once a retrieval runs (a busy session refuses it during its bring-up).
        wait_for("the session ready", lambda: self.ask(
            req, "ZMQAPI.1 REQ R0", "sget /interfaces")[0].startswith("ZMQAPI.1 REP R0 S0 "))
        return ports["tcp"] if tcp else ports["ssh"]

    def test_bad_requests_answered_and_next_served(self):
        req, _ = self.start_gateway()
        big_payload = b"x" * (1048576 + 10)
        # (label, parts, status, tag echoed)
        cases = [
            ("header too short", [b"ZMQAPI.1 REQ R", b"."], 258, None),
            ("wrong prefix", [b"ZMQAPI.2 REQ R0", b"."], 258, None),
            ("no digit", [b"ZMQAPI.1 REQ R tag", b"."], 258, None),
            ("digit 5", [b"ZMQAPI.1 REQ R5", b"."], 258, None),
            ("chars after digit", [b"ZMQAPI.1 REQ R12", b"."], 258, None),
            ("no payload part", [b"ZMQAPI.1 REQ R2"], 233, None),
            ("5000-byte header", [b"ZMQAPI.1 REQ R0 " + b"t" * 4984, b"."], 106, None),
            ("payload over 1 MiB", [b"ZMQAPI.1 REQ R0 big", big_payload], 106, "big"),
            ("payload in two parts over 1 MiB",
             [b"ZMQAPI.1 REQ R0", b"y" * 1048000, b"z" * 1000], 106, None),
            ("NUL byte", [b"ZMQAPI.1 REQ R1", b"pwd\x00; quit"], 258, None),
            ("unknown dot command", [b"ZMQAPI.1 REQ R2 my tag", b".x"], 273, "my tag"),
            ("ping", [b"ZMQAPI.1 REQ R0", b"."], 0, None),
        ]
        for label, parts, status, tag in cases:
            with self.subTest(case=label):
                reply = self.ask(req, *parts)
                self.assertEqual(len(reply), 2, reply[:1])
                self.assert_header(reply, 0, status, tag)
                # The gateway is not deaf: the next request is served.
                reply = self.ask(req, "ZMQAPI.1 REQ R0 next", ".")
                self.assert_header(reply, 0, 0, "next")
        # The refused NUL line ran nothing: the host still serves (no "quit").
        self.assertIsNone(self.host.poll())

    def test_reply_forms(self):
        req, _ = self.start_gateway()
        # A local command without output: the status text, then what it printed.
        reply = self.ask(req, "ZMQAPI.1 REQ R2", "pwd")
        self.assert_header(reply, 1, 0)
        self.assertEqual(reply[2], "ok")
        self.assertIn(self.root, reply[3])
        # Digit 0: header and session only, whatever was printed.
        reply = self.ask(req, "ZMQAPI.1 REQ R0", "pwd")
        self.assertEqual(len(reply), 2)
        # A failing command: its status and text.
        reply = self.ask(req, "ZMQAPI.1 REQ R1", "no-such-command-here")
        self.assertNotEqual(reply[0], "ZMQAPI.1 REP R1 S0 gateway1")
        self.assertTrue(reply[0].startswith("ZMQAPI.1 REP R1 S"), reply[0])

        self.connect_server(req)
        tag = "t\"ag \\ é " + "x" * 3000
        reply = self.ask(req, "ZMQAPI.1 REQ R3 " + tag, "sget /interfaces")
        session = self.assert_header(reply, 3, 0, tag)
        self.assertEqual(session["count"], 1)
        self.assertEqual(session["user"], USER)
        self.assertEqual(session["server"], "127.0.0.1")
        json.loads(reply[2])
        reply = self.ask(req, "ZMQAPI.1 REQ R4", "sget /interfaces")
        self.assert_header(reply, 4, 0)
        ET.fromstring(reply[2])
        reply = self.ask(req, "ZMQAPI.1 REQ R1", "sget /interfaces")
        self.assert_header(reply, 1, 0)
        self.assertNotEqual(reply[2], "ok")
        # A typed server RPC: the result is the server's reply, not the request sent.
        reply = self.ask(req, "ZMQAPI.1 REQ R3", "get-config source=running")
        self.assert_header(reply, 3, 0)
        json.loads(reply[2])
        self.assertIn("interfaces", reply[2])
        self.assertNotIn("source", reply[2])

    def test_recall_line_answered_with_its_status(self):
        req, _ = self.start_gateway()
        # Positive control: a line that runs is a success and leaves a history entry.
        self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", "pwd"), 0, 0)
        # A gateway has no history to recall from: every "!" line is refused with 273
        # (not a success), runs nothing, and the next request is served.
        for line in ["!1", "!pwd", "!", "!99999999999", "!quit"]:
            with self.subTest(line=line):
                reply = self.ask(req, "ZMQAPI.1 REQ R1 recall", line)
                self.assert_header(reply, 1, 273, "recall")
                self.assertNotEqual(reply[2], "ok")
                self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0 next", "."), 0, 0, "next")
        # "!quit" ran nothing: the host still serves.
        self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", "pwd"), 0, 0)
        self.assertIsNone(self.host.poll())

    # Lines that put the session in configuration mode with one edit pending.
    CONFIG_EDIT = ["$$config-edit-mode = manual", "config term", "settings mtu 1400"]
    SAVE_TO_STARTUP = ["$$autonvsave = true", "$$config-autosave = true"]

    def test_failed_step_answers_with_its_status(self):
        """A step the engine takes after the server answered (get-locks, the commit and
        the copy to startup of a save, of a configuration-mode apply or of an auto-test)
        that fails answers the waiting request with its status, not 0, whatever command
        mode the session is back in by then: a lock refused; a lock refused after another
        was taken (the answer waits until that one is released); a lock another session
        holds until get-locks gives up; a commit refused, with and without a distinct
        startup; a copy to startup refused because another client holds startup's lock.
        An apply whose every step succeeded, or that needs no save, answers 0. Each host
        serves its next request afterwards."""
        no_startup = ["--no-startup", "--validate-at-commit"]
        # (label, server options, startup locked by another client, lines run first,
        # the line, status, request the server got last before the answer, least
        # seconds the answer waits)
        cases = [
            ("locks taken", [], False, [], "get-locks", 0, "<lock", 0),
            ("running refused", ["--lock-refuse", "running:access-denied"], False, [],
             "get-locks", 274, "<lock", 0),
            ("candidate refused", ["--lock-refuse", "candidate:access-denied"], False, [],
             "get-locks", 274, "<unlock", 0),
            ("running held elsewhere", ["--lock-hold", "running:600"], False, [],
             "get-locks lock-timeout=3 retry-interval=1", 368, "<lock", 1.5),
            ("commit refused", ["--validate-at-commit"], False,
             ["merge target=/settings/uplink value=nosuch"], "save", 274, "<commit", 0),
            ("save copied", [], False, self.SAVE_TO_STARTUP +
             ["merge target=/settings/mtu value=1400"], "save", 0, "<copy-config", 0),
            ("save copy refused", [], True, self.SAVE_TO_STARTUP +
             ["merge target=/settings/mtu value=1400"], "save", 274, "<copy-config", 0),
            ("save commit refused, no startup", no_startup, False,
             ["merge target=/settings/uplink value=nosuch"], "save", 274, "<commit", 0),
            ("apply copied", [], False, self.SAVE_TO_STARTUP + self.CONFIG_EDIT, "apply", 0,
             "<copy-config", 0),
            ("apply copy refused", [], True, self.SAVE_TO_STARTUP + self.CONFIG_EDIT,
             "apply", 274, "<copy-config", 0),
            ("apply commit refused, no startup", no_startup, False,
             self.CONFIG_EDIT[:2] + ["settings uplink nosuch"], "apply", 274, "<commit", 0),
            ("apply needing no save", ["--no-candidate", "--no-startup"], False,
             self.CONFIG_EDIT, "apply", 0, "<edit-config", 0),
            # On running alone an auto-test copies to startup once, at its end.
            ("auto-test final copy refused", ["--no-candidate"], True, self.SAVE_TO_STARTUP,
             "auto-test target=/settings/hostname", 274, "<copy-config", 0),
        ]
        for i, (label, extra, held, first, line, status, sent, least) in enumerate(cases):
            with self.subTest(case=label):
                req, _ = self.start_gateway(rep="ipc://%s/rep%d" % (self.root, i),
                                            pub="ipc://%s/pub%d" % (self.root, i))
                tcp = self.connect_server(req, extra, tcp=held)
                other = None
                if held:
                    other = PlainClient(tcp)
                    other.ok("<lock><target><startup/></target></lock>")
                for earlier in first:
                    self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", earlier), 0, 0)
                start = time.monotonic()
                reply = self.ask(req, "ZMQAPI.1 REQ R1 step", line)
                self.assert_header(reply, 1, status, "step")
                if status != 0:
                    # The failure is the answer's data, not an earlier step's <ok/>.
                    self.assertNotEqual(reply[2], "ok")
                    self.assertNotIn("<ok", reply[2])
                self.assertGreaterEqual(time.monotonic() - start, least)
                log = self.requests()
                self.assertIn(sent, log)
                steps = ("<edit-config", "<commit", "<copy-config")
                if sent in steps:
                    # The step that answered was the operation's last: nothing after it.
                    self.assertEqual(max(steps, key=log.rfind), sent)
                if "config term" in first:
                    self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", "return"), 0, 0)
                self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", "sget /interfaces"), 0, 0)
                if other is not None:
                    other.close()
                self.host.terminate()
                self.host.wait(timeout=CEILING)
                self.netconf.terminate()
                self.netconf.wait(timeout=CEILING)

    def test_group_save_answers_with_a_members_failure(self):
        """A save sent to a group member saves every member; the copy to startup another
        client refuses on a member other than the one the request names answers the
        request with its status, not 0."""
        servers = [self.start_netconf(tls=False) for _ in range(2)]
        folder = os.path.join(self.home, ".velorin")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, ".tessor_sessions.conf")
        text = "saved-sessions {\n"
        for name, ports in zip(("m1", "m2"), servers):
            text += ("  session %s {\n    user %s\n    password %s\n    server 127.0.0.1\n"
                     "    ncport %d\n    transport ssh\n  }\n"
                     % (name, USER, PASSWORD, ports["ssh"]))
        with open(path, "w") as f:
            f.write(text + "  group g {\n    session m1\n    session m2\n  }\n}\n")
        os.chmod(path, 0o600)
        req, _ = self.start_gateway()
        self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", "group connect=g"), 0, 0)
        # The last member connected is current; a read then waits for both to be ready.
        wait_for("group g connected", lambda: json.loads(self.ask(
            req, "ZMQAPI.1 REQ R0", "sget /interfaces")[1])["name"] == "m2")
        self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", "sget /interfaces"), 0, 0)
        for line in self.SAVE_TO_STARTUP:
            self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", line), 0, 0)
        self.assert_header(self.ask(req, "ZMQAPI.1 REQ R1 step", "save"), 1, 0, "step")
        # Each member in turn is the one whose startup another client holds.
        for ports in servers:
            with self.subTest(locked=ports["tcp"]):
                other = PlainClient(ports["tcp"])
                other.ok("<lock><target><startup/></target></lock>")
                reply = self.ask(req, "ZMQAPI.1 REQ R1 step", "save")
                self.assert_header(reply, 1, 274, "step")
                other.close()
        self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", "sget /interfaces"), 0, 0)

    def test_script_reply_at_its_end(self):
        req, _ = self.start_gateway()
        script = os.path.join(self.root, "two.tsr")
        with open(script, "w") as f:
            f.write("pwd\nlog-info 'second line of the script'\n")
        reply = self.ask(req, "ZMQAPI.1 REQ R2", "run " + script)
        self.assert_header(reply, 1, 0)
        # Everything the script printed comes with the one reply.
        self.assertIn(self.root, reply[-1])
        self.assertIn("second line of the script", reply[-1])
        self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", "."), 0, 0)

    def test_silent_server_times_out(self):
        # The request time-out is 3 s.
        req, _ = self.start_gateway(extra=["--timeout=3"])
        port = self.start_netconf(ssh=False, tls=False, extra=("--raw-fault", "silent"))["tcp"]
        reply = self.ask(req, "ZMQAPI.1 REQ R0",
                         "connect server=127.0.0.1 user=%s password=%s ncport=%d "
                         "transport=tcp" % (USER, PASSWORD, port))
        self.assert_header(reply, 0, 0)
        wait_for("the session up", lambda: json.loads(
            self.ask(req, "ZMQAPI.1 REQ R0", ".")[1])["count"] == 1)
        start = time.monotonic()
        reply = self.ask(req, "ZMQAPI.1 REQ R2", "sget-config source=running target=/settings")
        # The reply given up is a failure, not an empty success.
        self.assert_header(reply, 1, 368)
        self.assertGreater(time.monotonic() - start, 2.5)
        self.assertIn("<get-config", self.requests())
        self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", "."), 0, 0)

    def test_server_error_reply_answers_with_a_failure(self):
        """A request the server answers with <rpc-error> is answered with the error's
        status (the reply is the data), in every form: an existing entry created again,
        a second lock, a missing entry deleted. A request the server accepts answers 0."""
        req, _ = self.start_gateway()
        self.connect_server(req)
        lo0 = "/interfaces/interface[name='lo0']"
        # (label, lines run first, the line, status)
        cases = [
            ("create of an existing entry", [], "create target=%s nofill" % lo0, 271),
            ("second lock", ["lock target=running"], "lock target=running", 268),
            ("delete of a missing entry", [],
             "delete target=/interfaces/interface[name='nosuch']", 272),
        ]
        for label, first, line, status in cases:
            with self.subTest(case=label):
                for earlier in first:
                    self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", earlier), 0, 0)
                self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", line), 0, status)
                reply = self.ask(req, "ZMQAPI.1 REQ R1 e", line)
                self.assert_header(reply, 1, status, "e")
                self.assertNotEqual(reply[2], "ok")
                reply = self.ask(req, "ZMQAPI.1 REQ R2 e", line)
                self.assertTrue(reply[0].startswith("ZMQAPI.1 REP R"), reply[0])
                self.assertIn(" S%d " % status, reply[0])
        self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", "unlock target=running"), 0, 0)

    def test_test_suite_start_answers_with_the_suites_outcome(self):
        """test-suite start is answered once the suite has ended, with its outcome: 0 for
        a suite that passed, a failure for one that failed or whose step names a session
        that is not connected; the suite's report is the answer's output."""
        from test_tessor_testsuite import LOCAL
        path = os.path.join(self.root, "suites.conf")
        with open(path, "w", encoding="utf-8") as f:
            f.write(LOCAL)
        req, _ = self.start_gateway()
        self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0", "test-suite load=" + path), 0, 0)
        # (suite, status or None for any failure, text of the report)
        cases = [("spass", 0, "Suite name: spass [PASS]"),
                 ("sfail", None, "Suite name: sfail [FAIL]"),
                 ("lab", 225, "runs on session 't1', which is not connected")]
        for suite, status, text in cases:
            with self.subTest(suite=suite):
                reply = self.ask(req, "ZMQAPI.1 REQ R2 ts", "test-suite start=" + suite)
                if status is None:
                    self.assertRegex(reply[0], r"^ZMQAPI\.1 REP R1 S[1-9][0-9]* gateway1 ts$")
                else:
                    self.assert_header(reply, 1, status, "ts")
                self.assertIn(text, reply[-1])
                self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0 next", "."), 0, 0, "next")

    def read_event(self, sub):
        parts = [p.decode("utf-8") for p in sub.recv_multipart()]
        words = parts[0].split(" ")
        self.assertEqual(words[:2], ["ZMQAPI.1", "PUB"])
        json.loads(parts[1])
        event = json.loads(parts[2])
        content = json.loads(parts[3]) if len(parts) > 3 else None
        self.assertEqual(len(parts), 4 if words[2] == "R2" else 3)
        return int(words[4]), event, content

    def test_events(self):
        req, sub = self.start_gateway()
        seq, event, _ = self.read_event(sub)
        self.assertEqual(seq, 1)
        self.assertEqual(event, {"type": "gw", "time": event["time"], "observer": 0,
                                 "module": "harvane-zmqapi", "revision": "2023-06-22",
                                 "name": "startup", "path": "/"})
        self.connect_server(req)
        reply = self.ask(req, "ZMQAPI.1 REQ R0", "create-subscription")
        self.assert_header(reply, 0, 0)
        reply = self.ask(req, "ZMQAPI.1 REQ R0", "send-notifications count=3")
        self.assert_header(reply, 0, 0)
        last = seq
        for _ in range(3):
            seq, event, content = self.read_event(sub)
            self.assertGreater(seq, last)
            last = seq
            self.assertEqual(event["type"], "stream")
            self.assertNotEqual(event["name"], "none")
            self.assertIsNotNone(content)
        # The server goes: "session-closed".
        self.netconf.terminate()
        seq, event, _ = self.read_event(sub)
        self.assertEqual((event["type"], event["name"]), ("gw", "session-closed"))
        self.assertGreater(seq, last)
        reply = self.ask(req, "ZMQAPI.1 REQ R0", "quit")
        seq2, event, _ = self.read_event(sub)
        self.assertEqual(event["name"], "shutdown")
        self.assertEqual(seq2, seq + 1)
        self.host.wait(timeout=CEILING)
        # No capture file left behind.
        left = []
        for top, _, files in os.walk(self.home):
            left += [os.path.join(top, f) for f in files if f == "output.txt"]
        self.assertEqual(left, [])

    def test_tcp_endpoint(self):
        # The host binds its TCP port itself, so a port picked here is only known free when
        # picked: another program may take it first. Only once the host's own socket
        # listens there is the port asked (it might be another program's); a host whose
        # bind failed has ended, and a new port is picked, a few times.
        import socket
        for _ in range(PORT_TRIES):
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            req, _ = self.start_gateway(rep="tcp://127.0.0.1:%d" % port)
            if self.responder_bound(port):
                break
        else:
            self.fail("no free port for the host's responder in %d tries" % PORT_TRIES)
        self.assert_header(self.ask(req, "ZMQAPI.1 REQ R0 tcp", "."), 0, 0, "tcp")

    def responder_bound(self, port):
        """Whether the host listens on the loopback 'port' itself (a failed bind ends it)."""
        def outcome():
            if self.host.poll() is not None:
                return "refused"
            return "bound" if listening_inode(port) in socket_inodes(self.host.pid) else None
        return wait_for("the host's bind of port %d" % port, outcome) == "bound"


if __name__ == "__main__":
    HOST = sys.argv.pop(1)
    unittest.main()
