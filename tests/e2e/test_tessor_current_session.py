"""Which device a line goes to: the session a line chose stays current for the lines after
it (in a script run with run, in lines piped in, at the prompt); a current session that is
lost is said, and the lines of a script or a pipe are not sent to the session that took
its place until one is chosen: no request of any command, no view of its data (show
running, show modules), the client's own views and commands still running; a reconnect
is offered only while one is on its way. Each request is checked in the request log of
the server that got it.

Usage: test_tessor_current_session.py <path of tessor>
"""
import os
import re
import sys
import tempfile
import time
import unittest

from tessor_e2e import PASSWORD, USER, ServersCase, wait_for
from test_tessor_piped_input import PipedTessor

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type", "--autoload=false"]
GET = re.compile(r"<get[ >]")
REPLY = "RPC Data Reply"


class TessorCurrentSession(ServersCase):
    PREFIX = "e2e_tessor_cur_"

    def servers(self, names):
        """One NETCONF server (plain TCP) per name, each with its request log; returns
        {name: (port, log path)}."""
        out = {}
        root = self.root
        for name in names:
            # start_netconf names its request log after self.root.
            self.root = tempfile.mkdtemp(dir=root, prefix=name)
            try:
                out[name] = (self.start_netconf(ssh=False, tls=False)["tcp"],
                             self.request_log)
            finally:
                self.root = root
        return out

    @staticmethod
    def gets(log):
        try:
            with open(log, encoding="utf-8", errors="replace") as f:
                return len(GET.findall(f.read()))
        except FileNotFoundError:
            return 0

    @staticmethod
    def connect_line(name, port):
        return ("connect session-name=%s server=127.0.0.1 user=%s password=%s ncport=%d "
                "transport=tcp" % (name, USER, PASSWORD, port))

    def two_sessions(self):
        """s1 and s2 connected at a terminal, s1 current; (tessor, servers)."""
        servers = self.servers(("s1", "s2"))
        child = self.start_tessor(*MODULES)
        for name in ("s1", "s2"):
            self.run_line(child, self.connect_line(name, servers[name][0]), prompt=name + "> ")
        self.run_line(child, "session set-current=s1", "Session 's1' is now active",
                      prompt="s1> ")
        return child, servers

    def counts(self, servers):
        return {name: self.gets(log) for name, (_, log) in servers.items()}

    def test_a_chosen_session_stays_current(self):
        script = os.path.join(self.root, "to-s2.tes")
        with open(script, "w") as f:
            f.write("session set-current=s2\nsget /interfaces\nsget /interfaces\n")
        for how in ("run", "typed"):
            with self.subTest(how=how):
                child, servers = self.two_sessions()
                before = self.counts(servers)
                if how == "run":
                    child.sendline("run " + script)
                    for _ in range(2):
                        child.expect_exact(REPLY)
                    child.expect_exact("s2> ")
                else:
                    self.run_line(child, "session set-current=s2", "now active",
                                  prompt="s2> ")
                    for _ in range(2):
                        self.run_line(child, "sget /interfaces", REPLY, prompt="s2> ")
                after = self.counts(servers)
                self.assertEqual(after["s2"] - before["s2"], 2, after)
                self.assertEqual(after["s1"], before["s1"], after)
                # The next line typed at the prompt goes to s2 too.
                self.run_line(child, "sget /interfaces", REPLY, prompt="s2> ")
                self.assertEqual(self.gets(servers["s2"][1]), after["s2"] + 1)
                self.assertEqual(self.gets(servers["s1"][1]), before["s1"])

    def test_a_chosen_session_stays_current_piped(self):
        servers = self.servers(("s1", "s2"))
        lines = [self.connect_line("s1", servers["s1"][0]),
                 self.connect_line("s2", servers["s2"][0]),
                 "session set-current=s1", "session set-current=s2",
                 "sget /interfaces", "sget /interfaces"]
        for how in ("at once", "slowly"):
            with self.subTest(how=how):
                before = self.counts(servers)
                piped = PipedTessor(self, MODULES)
                if how == "at once":
                    piped.write("".join(line + "\n" for line in lines))
                else:
                    for line in lines:
                        piped.write(line + "\n")
                        time.sleep(0.3)
                wait_for("two replies", lambda: piped.output().count(REPLY) >= 2)
                status, out = piped.finish()
                after = self.counts(servers)
                self.assertEqual(after["s2"] - before["s2"], 2, out)
                self.assertEqual(after["s1"], before["s1"], out)

    # ---- a current session lost with its device ----

    SWITCH = "session 'px' closed; session 't1' is now current"
    PWD = "Current working directory is "
    HELD = "Error: session 'px' closed; the line was not sent to session 't1'"

    def lost_pair(self):
        """t1 and px each on a server of its own; returns the servers and px's process."""
        servers = {}
        procs = {}
        for name in ("t1", "px"):
            servers.update(self.servers((name,)))
            procs[name] = self.netconf
        return servers, procs["px"]

    @staticmethod
    def hang_up(proc):
        proc.kill()
        proc.wait(timeout=30)

    def test_a_lost_current_session_is_said_at_the_terminal(self):
        servers, px = self.lost_pair()
        child = self.start_tessor(*MODULES)
        for name in ("t1", "px"):
            self.run_line(child, self.connect_line(name, servers[name][0]), prompt=name + "> ")
        before = self.gets(servers["t1"][1])
        self.hang_up(px)
        child.expect_exact(self.SWITCH)
        child.expect_exact("t1> ")
        # The Part's switch at the prompt: a line typed now is the user's, for t1.
        self.run_line(child, "sget /interfaces", REPLY, prompt="t1> ")
        self.assertEqual(self.gets(servers["t1"][1]), before + 1)

    def test_a_lost_current_session_holds_a_script(self):
        servers, px = self.lost_pair()
        script = os.path.join(self.root, "after-loss.tes")
        with open(script, "w") as f:
            f.write("sleep 8\nsget /interfaces\nsget /interfaces\n")
        child = self.start_tessor(*MODULES)
        for name in ("t1", "px"):
            self.run_line(child, self.connect_line(name, servers[name][0]), prompt=name + "> ")
        before = self.gets(servers["t1"][1])
        child.sendline("run " + script)
        # The device goes away while the script sleeps.
        self.hang_up(px)
        child.expect_exact(self.SWITCH)
        child.expect_exact(self.HELD)
        child.expect_exact("t1> ")
        self.assertEqual(self.gets(servers["t1"][1]), before)

    def test_a_lost_current_session_holds_piped_lines(self):
        for how in ("slowly", "at once"):
            with self.subTest(how=how):
                servers, px = self.lost_pair()
                t1_log = servers["t1"][1]
                piped = PipedTessor(self, MODULES)
                head = [self.connect_line("t1", servers["t1"][0]),
                        self.connect_line("px", servers["px"][0]), "pwd"]
                tail = ["sget /interfaces", "pwd", "session set-current=t1",
                        "sget /interfaces"]
                if how == "at once":
                    # The device goes away while the run sleeps, its later lines already
                    # written.
                    piped.write("".join(line + "\n" for line in head + ["sleep 8"] + tail))
                else:
                    piped.write("".join(line + "\n" for line in head))
                wait_for("px connected", lambda: self.PWD + self.root in piped.output())
                before = self.gets(t1_log)
                self.hang_up(px)
                wait_for("the switch said", lambda: self.SWITCH in piped.output())
                if how == "slowly":
                    for line in tail:
                        piped.write(line + "\n")
                        time.sleep(0.3)
                wait_for("t1's reply", lambda: REPLY in piped.output())
                status, out = piped.finish()
                self.assertIn(self.HELD, out)
                # One request reached t1: the one after it was chosen.
                self.assertEqual(self.gets(t1_log), before + 1, out)
                self.assertLess(out.index(self.HELD),
                                out.index("Current session already set to 't1'"))

    # ---- what the hold lets through ----

    RPC = re.compile(r"<rpc[ >]")
    # Lines that would send t1 a request or show its data, whatever the command's flags.
    REACHING = ["show running", "show modules", "show session", "nvsave", "sget /interfaces"]
    OFFER = "or let 'px' reconnect"

    def rpcs(self, log):
        try:
            with open(log, encoding="utf-8", errors="replace") as f:
                return len(self.RPC.findall(f.read()))
        except FileNotFoundError:
            return 0

    def lost_in_pipe(self, lines, *extra):
        """t1 and px connected by lines piped in, px current; px's device goes away, then
        'lines' follow. (output, t1's requests after the loss)."""
        servers, px = self.lost_pair()
        piped = PipedTessor(self, MODULES + list(extra))
        piped.write("".join(line + "\n" for line in [
            self.connect_line("t1", servers["t1"][0]),
            self.connect_line("px", servers["px"][0]), "pwd"]))
        wait_for("px connected", lambda: self.PWD + self.root in piped.output())
        before = self.rpcs(servers["t1"][1])
        self.hang_up(px)
        wait_for("the switch said", lambda: self.SWITCH in piped.output())
        piped.write("".join(line + "\n" for line in lines + ["log-info 'all read'"]))
        wait_for("every line read", lambda: "all read" in piped.output())
        status, out = piped.finish()
        return out, self.rpcs(servers["t1"][1]) - before

    def test_a_lost_current_session_holds_every_line_that_reaches_another_device(self):
        out, sent = self.lost_in_pipe(self.REACHING + ["show terminal", "pwd"])
        self.assertEqual(sent, 0, out)
        self.assertEqual(out.count(self.HELD), len(self.REACHING), out)
        # The client's own views and commands run.
        self.assertIn("Terminal:\n  length:", out)
        self.assertEqual(out.count(self.PWD + self.root), 2, out)
        # No reconnect is on its way (auto-reconnect is off): none is offered.
        self.assertNotIn(self.OFFER, out)

    def test_a_script_after_the_loss_shows_nothing_of_another_device(self):
        servers, px = self.lost_pair()
        script = os.path.join(self.root, "show-after-loss.tes")
        with open(script, "w") as f:
            f.write("sleep 8\nshow running\nsget /interfaces\n")
        child = self.start_tessor(*MODULES)
        for name in ("t1", "px"):
            self.run_line(child, self.connect_line(name, servers[name][0]), prompt=name + "> ")
        before = self.rpcs(servers["t1"][1])
        child.sendline("run " + script)
        self.hang_up(px)
        child.expect_exact(self.SWITCH)
        child.expect_exact(self.HELD)
        child.expect_exact("t1> ")
        self.assertNotIn(self.OFFER, child.before)
        self.assertEqual(self.rpcs(servers["t1"][1]), before)

    def test_a_reconnect_on_its_way_is_offered(self):
        out, sent = self.lost_in_pipe(["sget /interfaces"], "--auto-reconnect=true",
                                      "--auto-reconnect-interval=1",
                                      "--auto-reconnect-max=300")
        self.assertEqual(sent, 0, out)
        self.assertIn(self.HELD, out)
        self.assertIn(self.OFFER, out)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
