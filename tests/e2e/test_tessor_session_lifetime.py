"""A device that hangs up while a command asks a question, at a terminal: the command ends
with "session '<name>' closed while waiting for your answer", the prompt comes back and the
program goes on (under the sanitizer build a record freed while the command still held it
ends the program). Asked: a parameter value, a case menu and the "use anyway?" yes/no
question, for a session started from a saved profile, a call-home session and the current
member of a connected group. With each member of a group on a device of its own, the one
device that hangs up is reported at once, at the prompt and at a question. A call-home
device that dials again while connect asks its questions (auto-reconnect on, the ended
record current) leaves the question open and the program working; so does a hang-up
part-way through a large reply.

Usage: test_tessor_session_lifetime.py <path of tessor>
"""
import os
import re
import sys
import tempfile
import unittest

import pexpect

from tessor_e2e import PASSWORD, PROMPT, USER, ServersCase, editor_ready, wait_for
import test_tessor_callhome

# The call-home tests' set-up steps (a dict of functions: a class here would run its tests).
CALL_HOME = vars(test_tessor_callhome.TessorCallHome)

# Modules known locally: no retrieval from the server to wait for.
MODULES = ["--autoload=false", "--module=ietf-interfaces", "--module=iana-if-type"]
CLOSED = "session '%s' closed while waiting for your answer"
# The manager library's report of a session whose device went away.
DEVICE_LOST = r"Error: session \d+ to 127\.0\.0\.1 closed: "
SANITIZER = ("AddressSanitizer", "runtime error:", "LeakSanitizer")

# Bytes of the 40 MB reply the device has written before it hangs up: more than the
# loopback socket buffers on both sides hold, so the client has read a part of it.
PART_OF_REPLY = 16 << 20


def bytes_written(pid):
    """The bytes process 'pid' has written so far (its sockets included)."""
    with open("/proc/%d/io" % pid) as f:
        for row in f:
            if row.startswith("wchar:"):
                return int(row.split()[1])
    return 0


# (question, line, earlier (question text, answer) steps, text of the question left open)
QUESTIONS = [
    ("parameter value", "merge target=/interfaces/interface[name='lt1']/description", [],
     "<description>"),
    ("case menu", "sget-config /interfaces", [], "Enter case number"),
    ("yes/no", "create target=/interfaces/interface[name='lt2']",
     [("<type>", "no-such-type")], "Should this value be used anyway?"),
]


class TessorSessionLifetime(ServersCase):
    PREFIX = "e2e_tessor_life_"

    def write_dotfile(self, name, text):
        folder = os.path.join(self.home, ".velorin")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o600)

    def fresh_home(self):
        """A HOME of its own for the next run: no profile of an earlier one matches a call."""
        self.home = tempfile.mkdtemp(dir=self.root, prefix="home")
        self.env["HOME"] = self.home

    @staticmethod
    def profile(name, port):
        return ("  session %s {\n    user %s\n    password %s\n    server 127.0.0.1\n"
                "    ncport %d\n    transport tcp\n  }\n" % (name, USER, PASSWORD, port))

    def hang_up(self, server):
        server.kill()
        server.wait(timeout=30)

    def ask_then_hang_up(self, child, line, steps, question, server):
        """Types 'line', answers 'steps', and once 'question' waits the device hangs up."""
        editor_ready(child).sendline(line)
        for text, answer in steps:
            child.expect_exact(text)
            editor_ready(child).sendline(answer)
        child.expect_exact(question)
        editor_ready(child)
        self.hang_up(server)

    def still_working(self, child):
        """The prompt is back and the program takes lines: the session list, then quit.
        Returns everything the program wrote since the hang-up."""
        out = child.before
        child.expect_exact(PROMPT)
        out += child.before
        out += self.run_line(child, "session", "Sessions (* current):", "default")
        child.sendline("quit")
        child.expect(pexpect.EOF)
        out += child.before
        for word in SANITIZER:
            self.assertNotIn(word, out)
        return out

    # ---- the three kinds of session ----

    def saved_session(self):
        """A session from a saved profile 'lab' (start-session); (tessor, its server, name)."""
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        self.write_dotfile(".tessor_sessions.conf",
                     "saved-sessions {\n%s}\n" % self.profile("lab", port))
        child = self.start_tessor(*MODULES)
        self.run_line(child, "start-session name=lab", "lab> ", prompt="lab> ")
        return child, self.netconf, "lab"

    def callhome_session(self, *args):
        """A call-home user's session, current; (tessor, the calling server, name). The
        listener's SSH port is kept as callhome_port."""
        CALL_HOME["users_file"](self)
        CALL_HOME["trust_caller_host_key"](self)
        child = self.start_tessor(*(MODULES + list(args)))
        self.run_line(child, "callhome-user add=u1", "Adding Call Home user 'u1'")
        ssh, _ = CALL_HOME["start_listener"](self, child)
        CALL_HOME["call_home"](self, "ssh", ssh)
        CALL_HOME["wait_connected"](self, child, "u1-callhome-1")
        self.callhome_port = ssh
        return child, self.netconf, "u1-callhome-1"

    def group(self, separate=False):
        """Group g of m1 and m2, connected: two sessions to one device, or each member to a
        device of its own (separate). (tessor, the current member's device, the current
        member); the devices by member name are kept as self.devices."""
        devices = {}
        for member in ("m1", "m2"):
            if separate or not devices:
                port = self.start_netconf(ssh=False, tls=False)["tcp"]
            devices[member] = (self.netconf, port)
        self.devices = {member: server for member, (server, _) in devices.items()}
        self.write_dotfile(".tessor_sessions.conf",
                           "saved-sessions {\n%s%s  group g {\n    session m1\n"
                           "    session m2\n  }\n}\n"
                           % tuple(self.profile(m, port) for m, (_, port) in devices.items()))
        child = self.start_tessor(*MODULES)
        editor_ready(child).sendline("group connect=g")
        wait_for("group g fully connected",
                 lambda: "fully connected" in self.run_line(child, "group show=g brief",
                                                            "Group 'g'", prompt="g> "))
        out = self.run_line(child, "session", "Sessions (* current):", prompt="g> ")
        current = re.search(r"\* (m1|m2) ", out)
        self.assertIsNotNone(current, out)
        return child, self.devices[current.group(1)], current.group(1)

    # ---- the tests ----

    def test_hang_up_at_each_question(self):
        kinds = [("saved session", self.saved_session),
                 ("call-home session", self.callhome_session),
                 ("group member", self.group)]
        for kind, start in kinds:
            for case, line, steps, question in QUESTIONS:
                with self.subTest(session=kind, question=case):
                    self.fresh_home()
                    child, server, name = start()
                    self.ask_then_hang_up(child, line, steps, question, server)
                    child.expect_exact(CLOSED % name)
                    self.still_working(child)

    def test_group_member_device_hangs_up_alone(self):
        """Each member on a device of its own, one of them hangs up: the current member or
        the other one, at the prompt or while a case menu waits. The loss is reported
        before anything is typed; a question of the lost member ends, one of the member
        that stays is still open."""
        for where in ("prompt", "case menu"):
            for whose in ("current", "other"):
                with self.subTest(at=where, member=whose):
                    self.fresh_home()
                    child, _, current = self.group(separate=True)
                    stays = "m1" if current == "m2" else "m2"
                    lost, stays = (current, stays) if whose == "current" else (stays, current)
                    if where == "prompt":
                        editor_ready(child)
                        self.hang_up(self.devices[lost])
                        child.expect(DEVICE_LOST)
                    else:
                        self.ask_then_hang_up(child, "sget-config /interfaces", [],
                                              "Enter case number", self.devices[lost])
                        child.expect(DEVICE_LOST)
                        if lost == current:
                            child.expect_exact(CLOSED % lost)
                        else:
                            editor_ready(child).sendline("?c")
                            child.expect_exact("sget-config command canceled")
                    out = self.still_working(child)
                    self.assertRegex(out, r"\b%s +\S+@\S+ +connected" % stays)
                    self.assertNotRegex(out, r"\b%s +\S+@\S+ +connected" % lost)

    def test_redial_while_connect_asks(self):
        """The ended call-home record stays current (auto-reconnect); connect asks on the
        default session while the device calls again: the question stays open, and the
        canceled connect leaves the new session working."""
        child, server, _ = self.callhome_session("--auto-reconnect=true")
        self.hang_up(server)
        child.expect_exact("the server closed the session")
        child.expect_exact(PROMPT)
        editor_ready(child).sendline("connect")
        child.expect_exact("<server>")
        editor_ready(child)
        CALL_HOME["call_home"](self, "ssh", self.callhome_port)
        child.expect_exact("NETCONF session established for %s on 127.0.0.1" % USER,
                           timeout=90)
        child.expect_exact("No Schema Mount Points reported")
        editor_ready(child).sendline("?c")
        child.expect_exact("connect command canceled")
        self.still_working(child)

    def test_hang_up_part_way_through_a_large_reply(self):
        # Plain NETCONF over TCP: both hellos say base:1.1, the <get> and its reply are
        # chunked. The device hangs up once the client has read a part of its 40 MB reply.
        port = self.start_netconf(ssh=False, tls=False, extra=["--bulk-bytes", "40000000"])["tcp"]
        child = self.start_tessor(*MODULES)
        self.connect(child, port, transport="tcp")
        gets = lambda log: len(re.findall(r"<get[ />]", log))
        before = gets(self.requests())
        written_before = bytes_written(self.netconf.pid)
        editor_ready(child).sendline("sget /")
        self.wait_requests("the <get>", lambda log: gets(log) > before)
        wait_for("a part of the reply read",
                 lambda: bytes_written(self.netconf.pid) - written_before > PART_OF_REPLY)
        self.hang_up(self.netconf)
        self.still_working(child)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
