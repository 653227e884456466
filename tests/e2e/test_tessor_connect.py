"""connect in the tessor program, one client through every login and transport (SSH with
a password, a public key or keyboard-interactive; NETCONF over TLS with a client
certificate; plain TCP; RESTCONF over HTTP and HTTPS): each connection gives its own
session report and prompt, and close-session ends it. Refusals are clear and leave the
prompt working: a wrong password, a wrong key, an untrusted server certificate, and a
changed SSH host key (file and line named, known_hosts unchanged); a batch run refusing
an unknown or changed host key exits non-zero. Passwords, asked for and offered again as
"****", show on no screen and in no log or history file.

Usage: test_tessor_connect.py <path of tessor>
"""
import io
import os
import socket
import subprocess
import sys
import time
import unittest

import pexpect

from tessor_e2e import CONNECTED, PASSWORD, PROMPT, USER, ServersCase, read_text

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]


class TessorConnect(ServersCase):
    PREFIX = "e2e_tessor_con_"

    def connect_line(self, child, port, params):
        child.sendline("connect server=127.0.0.1 user=%s ncport=%d %s" % (USER, port, params))

    def other_ca(self):
        """A CA that signed none of the test certificates."""
        key, pem = os.path.join(self.root, "other.key"), os.path.join(self.root, "other.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        key, "-out", pem, "-days", "30", "-subj", "/CN=other-ca"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return pem

    def tls_files(self, trust=None):
        return "ssl-certificate=%s ssl-key=%s ssl-trust-store=%s" % (
            self.cred("client.pem"), self.cred("client.key"), trust or self.cred("ca.pem"))

    def test_every_login_and_transport_reports_and_closes(self):
        pubkey = "no-password public-key=%s private-key=%s" % (self.cred("client_key.pub"),
                                                                self.cred("client_key"))
        password = "password=" + PASSWORD
        # (case, server: "netconf" with extra options or "restconf" with https, connect
        #  parameters, port name, protocol of the report)
        cases = [
            ("ssh password", ("netconf", ("--auth-methods", "password")), password, "ssh",
             "NETCONF", "RFC 6241"),
            ("ssh keyboard-interactive", ("netconf", ("--auth-methods", "keyboard-interactive")),
             password, "ssh", "NETCONF", "RFC 6241"),
            ("ssh public key", ("netconf", ("--auth-methods", "publickey")), pubkey, "ssh",
             "NETCONF", "RFC 6241"),
            ("tls client certificate", ("netconf", ()),
             password + " transport=tls " + self.tls_files(), "tls", "NETCONF", "RFC 6241"),
            ("tcp", ("netconf", ()), password + " transport=tcp", "tcp", "NETCONF", "RFC 6241"),
            ("restconf http", ("restconf", False), password + " transport=tcp protocols=restconf",
             "http", "RESTCONF", "RFC 8040"),
            ("restconf https", ("restconf", True), password + " transport=tls protocols=restconf "
             "ssl-trust-store=" + self.cred("ca.pem"), "http", "RESTCONF", "RFC 8040"),
        ]
        # One client for all: every connection of a process gets its own report.
        child = self.start_tessor(*MODULES)
        for name, (kind, opt), params, port_name, proto, version in cases:
            with self.subTest(case=name):
                if kind == "netconf":
                    port = self.start_netconf(extra=opt)[port_name]
                else:
                    port = self.start_restconf(https=opt)
                self.connect_line(child, port, params)
                child.expect_exact("%s session established for %s on 127.0.0.1" % (proto, USER))
                child.expect_exact("Client Session Id:")
                child.expect_exact("Protocol version set to: " + version)
                child.expect_exact(CONNECTED)
                child.sendline("sget-config source=running target=/interfaces")
                child.expect_exact("interface lo0")
                child.expect_exact(CONNECTED)
                child.sendline("close-session")
                child.expect_exact("OK Reply")
                child.expect_exact("\r" + PROMPT)
                self.assertNotIn("Error", child.before)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def refused(self, child, message):
        """The refusal's text, then the plain prompt, and the next connect works."""
        child.expect_exact(message)
        child.expect_exact(PROMPT)
        self.assertNotIn("@127.0.0.1", child.before)

    def test_refusals_are_clear_and_the_next_connect_works(self):
        ports = self.start_netconf(extra=("--auth-methods", "password,keyboard-interactive"))
        key_only = self.start_netconf(tls=False, tcp=False,
                                      extra=("--auth-methods", "publickey"))["ssh"]
        https = self.start_restconf(https=True)
        subprocess.run(["ssh-keygen", "-q", "-t", "ecdsa", "-b", "256", "-m", "PEM", "-N", "",
                        "-f", os.path.join(self.root, "stranger")], check=True)
        other = self.other_ca()
        denied = "authentication failed for user '%s'" % USER
        cases = [
            ("wrong password", ports["ssh"], "password=wrong-one", denied),
            ("wrong key", key_only, "no-password public-key=%s private-key=%s"
             % (os.path.join(self.root, "stranger.pub"), os.path.join(self.root, "stranger")),
             denied + " (tried publickey)"),
            ("untrusted TLS server", ports["tls"],
             "password=x transport=tls " + self.tls_files(other),
             "the server certificate was refused"),
            ("untrusted HTTPS server", https,
             "password=%s transport=tls protocols=restconf ssl-trust-store=%s" % (PASSWORD, other),
             "SSL certificate problem"),
        ]
        child = self.start_tessor(*MODULES)
        for name, port, params, message in cases:
            with self.subTest(case=name):
                self.connect_line(child, port, params)
                self.refused(child, message)
        # Nothing of the refusals stays behind: the next connect works.
        self.connect(child, ports["tcp"], transport="tcp")
        child.sendline("sget-config source=running target=/interfaces")
        child.expect_exact("interface eth0")
        child.expect_exact(CONNECTED)

    def changed_host_key(self, port):
        """known_hosts holding another key for the server on its line 2; returns the
        file's path and text."""
        stranger = os.path.join(self.root, "stranger")
        if not os.path.exists(stranger):
            subprocess.run(["ssh-keygen", "-q", "-t", "ecdsa", "-b", "256", "-N", "", "-f",
                            stranger], check=True)
        with open(stranger + ".pub") as f:
            key = " ".join(f.read().split()[:2])
        ssh_dir = os.path.join(self.home, ".ssh")
        os.makedirs(ssh_dir, mode=0o700, exist_ok=True)
        known = os.path.join(ssh_dir, "known_hosts")
        text = "# recorded earlier\n[127.0.0.1]:%d %s\n" % (port, key)
        with open(known, "w") as f:
            f.write(text)
        return known, text

    def test_changed_host_key_is_refused_naming_file_and_line(self):
        port = self.start_netconf(tls=False, tcp=False, known_host=False)["ssh"]
        known, text = self.changed_host_key(port)
        child = self.start_tessor(*MODULES)
        self.connect_line(child, port, "password=" + PASSWORD)
        child.expect_exact("has changed")
        self.refused(child, "%s line 2" % known)
        self.assertNotIn("continue connecting", child.before)
        with open(known) as f:
            self.assertEqual(f.read(), text)


    def test_batch_runs_refusing_a_host_key_exit_non_zero(self):
        port = self.start_netconf(tls=False, tcp=False, known_host=False)["ssh"]
        known = os.path.join(self.home, ".ssh", "known_hosts")
        command = ("--run-command=connect server=127.0.0.1 user=%s password=%s ncport=%d"
                   % (USER, PASSWORD, port))
        # (case, known_hosts text before or None, what the refusal says)
        cases = [("unknown key", None, "Host key verification failed"),
                 ("changed key", self.changed_host_key(port)[1], "has changed")]
        for name, text, message in cases:
            with self.subTest(case=name):
                if text is None:
                    os.remove(known)
                else:
                    with open(known, "w") as f:
                        f.write(text)
                run = subprocess.run([self.TESSOR, "--no-config", "--batch-mode", command],
                                     env=self.env, cwd=self.root, stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=60)
                out = run.stdout + run.stderr
                self.assertNotEqual(run.returncode, 0, out)
                self.assertIn(message, out)
                self.assertNotIn("continue connecting", out)
                if text is None:
                    self.assertFalse(os.path.exists(known))
                else:
                    with open(known) as f:
                        self.assertEqual(f.read(), text)

    def test_passwords_on_no_screen_log_or_history(self):
        port = self.start_netconf(tls=False, tcp=False)["ssh"]
        logfile = os.path.join(self.root, "tessor.log")
        child = self.start_tessor(*(MODULES + ["--log-level=debug4", "--log=" + logfile]))
        screen = io.StringIO()
        child.logfile_read = screen
        # Asked for, a bad one first; then connect asks again and offers the last one
        # masked; then the good one is typed; then it is taken again as offered.
        self.connect_line(child, port, "")
        child.expect_exact("Enter string value for leaf <password>")
        child.sendline("Bad-Pass-1")
        child.expect_exact("\r" + PROMPT)
        self.answer_connect(child, port, PASSWORD)
        child.expect_exact(CONNECTED)
        child.sendline("close-session")
        child.expect_exact("\r" + PROMPT)
        self.answer_connect(child, port, "")
        child.expect_exact(CONNECTED)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        history = os.path.join(self.home, ".velorin", ".tessor_history")
        with open(logfile, encoding="utf-8", errors="replace") as f:
            log = f.read()
        with open(history, encoding="utf-8", errors="replace") as f:
            hist = f.read()
        # The log is the debug4 one and holds the connects; the history the lines.
        self.assertIn("Connect attempt with following parameters", log)
        self.assertIn("password ****", log)
        self.assertIn("connect server=127.0.0.1", hist)
        for name, text in (("screen", screen.getvalue()), ("log", log), ("history", hist)):
            for secret in ("Bad-Pass-1", PASSWORD):
                self.assertNotIn(secret, text, name)

    def test_tls_logs_in_by_certificate_without_a_password(self):
        """NETCONF over TLS (RFC 7589) logs in by the client certificate: no password is
        asked at the terminal, and none is needed from a pipe."""
        port = self.start_netconf(ssh=False, tcp=False)["tls"]
        line = "connect server=127.0.0.1 user=%s ncport=%d transport=tls %s" % (
            USER, port, self.tls_files())
        child = self.start_tessor(*MODULES)
        child.sendline(line)
        seen = child.expect_exact(["<password>", "Filling password",
                                   "NETCONF session established for %s on 127.0.0.1" % USER])
        self.assertEqual(seen, 2, child.before)
        child.expect_exact(CONNECTED)
        child.sendline("sget-config source=running target=/interfaces")
        child.expect_exact("interface lo0")
        child.expect_exact(CONNECTED)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        piped = subprocess.run(
            [self.TESSOR, "--no-config"] + MODULES,
            input=line + "\nsget-config source=running target=/interfaces\nquit\n",
            capture_output=True, text=True, env=self.env, cwd=self.root, timeout=120)
        self.assertEqual(piped.returncode, 0, piped.stdout + piped.stderr)
        self.assertIn("interface lo0", piped.stdout)
        self.assertNotIn("missing parameter", piped.stdout)
        self.assertNotIn("<password>", piped.stdout)

    def test_every_password_form_masked_in_history_and_debug_log(self):
        """Each form the parser reads, for each command with a password parameter: the
        history file and a debug log hold the line with "****" in place of the value."""
        # Bound, never listening: connects are refused at once and the port stays ours.
        closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(closed.close)
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        target = "connect server=127.0.0.1 user=u ncport=%d " % port
        rows = [
            (target + "password=Sec-01", target + "password=****"),
            (target + "password = Sec-02", target + "password = ****"),
            (target + "password Sec-03", target + "password ****"),
            (target + "-password Sec-04", target + "-password ****"),
            (target + "--password=Sec-05", target + "--password=****"),
            (target + "--password Sec-06", target + "--password ****"),
            ("user-cfg create=u1 user-name=x password=Sec-07",
             "user-cfg create=u1 user-name=x password=****"),
            ("user-cfg create=u2 user-name=x password Sec-08",
             "user-cfg create=u2 user-name=x password ****"),
            ("user-cfg create=u3 user-name=x -password Sec-09",
             "user-cfg create=u3 user-name=x -password ****"),
            ("user-cfg create=u4 user-name=x password = 'Sec 10'",
             "user-cfg create=u4 user-name=x password = ****"),
        ]
        logfile = os.path.join(self.root, "debug.log")
        child = self.start_tessor("--log-level=debug", "--log=" + logfile)
        for line, _ in rows:
            self.run_line_any_prompt(child, line)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        hist = read_text(os.path.join(self.home, ".velorin", ".tessor_history"))
        log = read_text(logfile)
        for line, masked in rows:
            with self.subTest(line=line):
                self.assertIn(masked, hist)
                self.assertIn(masked, log)
        for name, text in (("history", hist), ("log", log)):
            self.assertNotIn("Sec-", text, name)
            self.assertNotIn("Sec 10", text, name)
        # "name = value" is read as one parameter: the profile exists.
        self.assertIn("A new user is created: user-id=u4", log)

    def answer_connect(self, child, port, password):
        """connect with only the port given: server and user are offered as before, the
        password as "****"; Enter takes what is offered."""
        child.sendline("connect ncport=%d" % port)
        child.expect_exact("<server> [127.0.0.1]")
        child.sendline("")
        child.expect_exact("<user> [%s]" % USER)
        child.sendline("")
        child.expect_exact("<password> [****]")
        child.sendline(password)

    def failing_connects(self):
        """(case, connect parameters that fail, what the refusal says): a port nobody
        listens on, a server certificate the client does not trust (RESTCONF over HTTPS),
        a wrong password (SSH)."""
        ports = self.start_netconf(tls=False)
        https = self.start_restconf(https=True)
        closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(closed.close)
        closed.bind(("127.0.0.1", 0))   # bound, never listening: refused at once
        fails = [
            ("wrong port", "password=%s ncport=%d transport=tcp"
             % (PASSWORD, closed.getsockname()[1]), "Connection refused"),
            ("untrusted certificate", "password=%s ncport=%d transport=tls protocols=restconf"
             % (PASSWORD, https), "SSL certificate problem"),
            ("wrong password", "password=wrong-one ncport=%d transport=ssh" % ports["ssh"],
             "authentication failed for user '%s'" % USER),
        ]
        up = ("connect session-name=up server=127.0.0.1 user=%s password=%s ncport=%d "
              "transport=tcp" % (USER, PASSWORD, ports["tcp"]))
        return up, fails

    @staticmethod
    def failing(name, params):
        name = "session-name=%s " % name if name else ""
        return "connect %sserver=127.0.0.1 user=%s %s" % (name, USER, params)

    def test_failed_connect_keeps_the_current_session(self):
        """A connect that fails changes nothing: from no session, from a connected one and
        from a session that failed before, the prompt and the next command's session stay
        as they were, and the failed name is listed neither as a session nor as a saved
        one. TAB after set-current offers the sessions' names."""
        up, fails = self.failing_connects()
        up_prompt = "up> "
        child = self.start_tessor(*MODULES)
        # From none, and then from none after a failure.
        for case, params, message in fails:
            with self.subTest(case=case, current="none"):
                child.sendline(self.failing("bad", params))
                self.refused(child, message)
                out = self.run_line(child, "session", "Sessions (* current):")
                self.assertIn("* default", out)
                self.assertNotIn("bad", out)
        child.sendline(up)
        child.expect_exact(up_prompt)
        # From a connected session; the same name fails again (a session that failed
        # before), and an unnamed connect fails the same way.
        for case, params, message in fails + [(n + ", unnamed", p, m) for n, p, m in fails]:
            with self.subTest(case=case, current="up"):
                name = "" if case.endswith("unnamed") else "bad"
                child.sendline(self.failing(name, params))
                child.expect_exact(message)
                child.expect_exact(up_prompt)
                out = self.run_line(child, "sget-config source=running target=/interfaces",
                                    "interface eth0", prompt=up_prompt)
                self.assertNotIn("Error", out.split("interface eth0")[1])
                out = self.run_line(child, "session", "Sessions (* current):",
                                    prompt=up_prompt)
                self.assertIn("* up", out)
                self.assertNotIn("bad", out)
        out = self.run_line(child, "sessions-cfg", "Saved sessions source", prompt=up_prompt)
        self.assertIn("Session 'up':", out)
        self.assertNotIn("'bad'", out)
        # TAB offers the names of the sessions there are, and completes one.
        child.send("session set-current=\t\t")
        child.expect_exact("default")
        child.expect_exact(up_prompt)
        self.assertIn("up", child.before)
        child.sendcontrol("u")
        child.send("session set-current=d\t")
        child.expect_exact("efault ")
        child.sendline("")
        child.expect_exact("Session 'default' is now active")
        # It stays current, as it was told, though another session is connected.
        time.sleep(0.5)   # the line editor's idle passes run meanwhile
        out = self.run_line(child, "session", "Sessions (* current):")
        self.assertIn(" * default ", out)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        text = read_text(os.path.join(self.home, ".velorin", ".tessor_sessions.conf"))
        self.assertIn("session up {", text)
        self.assertNotIn("bad", text)

    def test_failed_connect_keeps_the_current_session_piped(self):
        """The same with the lines piped in at once: each command after a failed connect
        goes to the session that was current, and no failed name is kept."""
        up, fails = self.failing_connects()
        lines = [self.failing("bad", fails[0][1]), "session", "log-info msg=step-0", up]
        for number, (_, params, _) in enumerate(fails, 1):
            lines += [self.failing("bad", params), "log-info msg=step-%d" % number,
                      "sget-config source=running target=/interfaces", "session"]
        lines += ["log-info msg=step-end", "sessions-cfg"]
        _, out = self.run_piped(MODULES, lines)
        parts = out.split("step-")
        self.assertEqual(len(parts), len(fails) + 3, out[-3000:])
        self.assertIn(fails[0][2], parts[0])
        self.assertIn(" * default", parts[0])
        for number, (case, _, message) in enumerate(fails, 1):
            with self.subTest(case=case):
                self.assertIn(message, parts[number])
                after = parts[number + 1]
                self.assertIn("interface eth0", after)
                listing = after.split("Sessions (* current):", 1)[1]
                self.assertIn(" * up ", listing)
                self.assertNotIn("bad", listing)
        self.assertIn("Session 'up':", parts[-1])
        self.assertNotIn("'bad'", parts[-1])


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
