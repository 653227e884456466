"""Call home with the real tessor program: the NETCONF test server calls the client over
SSH and TLS on free loopback ports; the connection is matched by a session profile for
127.0.0.1, by a call-home user, and with two call-home users whose first has a wrong
password (the server's next call uses the second); the users file is left as it was;
a running listener is not restarted without restart-ok; callhome-enabled off then on
listens again. Every dial-in that is refused or dropped, at each stage (no call-home user,
the peer gone at once, no SSH, an SSH banner and then silence, a second connection of a
server already connected), is closed with a line saying why and leaves no descriptor
behind; $$log-level reaches call-home sessions, also those that dial in later; a
call-home connect redraws the prompt once. An unknown host key is asked about at the idle
prompt as soon as the device calls, once across its redials (no also for its later calls,
which then write nothing at all, so a half-typed line stays as it is), `session` shows where the call came from, and a piped run refuses the key with the
known_hosts line to add. callhome-user add of a user with no saved user warns how to make
one.

Usage: test_tessor_callhome.py <path of tessor>
"""
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import unittest

import pexpect

from tessor_e2e import (CONNECTED, PASSWORD, PROMPT, USER, ServersCase, echo_pattern,
                        editor_ready, read_text, wait_for)


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def accepts(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.connect(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def tcp_sockets(pid):
    """The process's TCP sockets: (state, local "addr:port", remote "addr:port") as
    /proc/net/tcp writes them (hexadecimal; state 01 established, 08 close-wait)."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in f.readlines()[1:]:
                cols = row.split()
                if cols[9] in inodes:
                    found.append((cols[3], cols[1], cols[2]))
    return found


def half_closed(pid):
    """The process's TCP sockets that its peer has closed and it has not (CLOSE-WAIT)."""
    return [local + " -> " + remote for state, local, remote in tcp_sockets(pid)
            if state == "08"]


def callers(pid, port):
    """The source ports of the established connections of the process on its local 'port'
    (the devices that called in there)."""
    return {int(remote.split(":")[1], 16) for state, local, remote in tcp_sockets(pid)
            if state == "01" and int(local.split(":")[1], 16) == port}


def call_ports(pid, port):
    """The source ports of the process's connections on its local 'port', in any state
    (the listener itself counts as 0)."""
    return {int(remote.split(":")[1], 16) for _, local, remote in tcp_sockets(pid)
            if int(local.split(":")[1], 16) == port}


def dial(port):
    """A connection to the call-home listener, as a calling server opens it."""
    return socket.create_connection(("127.0.0.1", port), timeout=60)


def closed_by_peer(sock):
    """True once the other side has closed the connection (what it sent is read)."""
    sock.settimeout(60)
    try:
        while sock.recv(4096):
            pass
    except OSError:
        pass
    return True


QUESTION = "Are you sure you want to continue connecting (yes/no/[fingerprint])? "


class TessorCallHome(ServersCase):
    PREFIX = "e2e_tessor_ch_"

    def dotfile(self, name):
        folder = os.path.join(self.home, ".velorin")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        return os.path.join(folder, name)

    def write_dotfile(self, name, text):
        path = self.dotfile(name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o600)
        return path

    def trust_caller_host_key(self):
        # A calling server has no fixed source port: its key is known by address alone.
        with open(self.cred("host_key.pub")) as f:
            key = " ".join(f.read().split()[:2])
        ssh_dir = os.path.join(self.home, ".ssh")
        os.makedirs(ssh_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(ssh_dir, "known_hosts"), "a") as f:
            f.write("127.0.0.1 %s\n" % key)

    def start_listener(self, child):
        """callhome-server start on two free loopback ports; (ssh port, tls port)."""
        for _ in range(20):
            ssh, tls = free_port(), free_port()
            if ssh == tls:
                continue
            out = self.run_line(child, "callhome-server start callhome-address=127.0.0.1 "
                                "callhome-port=%d callhome-tls-port=%d" % (ssh, tls))
            if "Call Home server started OK" in out:
                # Both listeners are named.
                self.assertIn("NETCONF over SSH on 127.0.0.1:%d, over TLS on 127.0.0.1:%d"
                              % (ssh, tls), out)
                return ssh, tls
            self.assertIn("cannot listen", out)   # a port taken in between: others
        self.fail("no call-home listener")

    def call_home(self, proto, port):
        """The NETCONF test server calling 127.0.0.1:port over 'ssh' or 'tls'."""
        extra = ["--call-home-%s" % proto, "127.0.0.1:%d" % port]
        if proto == "tls":
            extra += ["--tls-cert", self.cred("server.pem"), "--tls-key",
                      self.cred("server.key"), "--tls-ca", self.cred("ca.pem")]
        self.start_netconf(ssh=False, tls=False, tcp=False, extra=extra)

    def wait_connected(self, child, name):
        """Waits until the call-home session 'name' is up: it becomes the current session
        and the prompt names it. Returns that prompt."""
        prompt = "%s> " % name
        # The prompt names it as soon as it is current; the session report ends the
        # bring-up, and the redrawn prompt after it is ready for a line.
        child.expect_exact("NETCONF session established for %s on 127.0.0.1" % USER,
                           timeout=90)
        child.expect_exact("No Schema Mount Points reported")
        child.expect_exact(prompt)
        return prompt

    def get_config(self, child, prompt):
        out = self.run_line(child, "get-config source=running", "RPC Data Reply", "interfaces",
                            prompt=prompt)
        self.assertNotIn("rpc-error", out)
        return out

    def stop_caller(self, server=None):
        """The calling server hangs up and is gone (killed: a server held in a handshake
        may not stop when asked)."""
        server = server or self.netconf
        server.kill()
        server.wait(timeout=30)

    def users_file(self, *userids):
        """Saved users (u1 when none is named) that log in as the test user."""
        entries = "".join("  userid %s {\n    user %s\n    password %s\n  }\n"
                          % (userid, USER, PASSWORD) for userid in userids or ("u1",))
        self.write_dotfile(".tessor_users.conf", "saved-users {\n%s}\n" % entries)

    def question(self, child):
        """Waits for the host-key question of the calling server (asked at once, with
        nothing typed); returns the output up to its prompt."""
        child.expect_exact("The authenticity of host '127.0.0.1' can't be established.",
                           timeout=90)
        out = child.before + child.after
        child.expect_exact(QUESTION)
        return out + child.before + child.after

    def quit(self, child):
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def read_until(self, proc, text, out=b""):
        """Reads the piped program's output, after 'out' read before, until it holds
        'text'; returns all of it."""
        while text not in out:
            ready, _, _ = select.select([proc.stdout], [], [], 90)
            self.assertTrue(ready, out)
            chunk = os.read(proc.stdout.fileno(), 65536)
            self.assertTrue(chunk, out)
            out += chunk
        return out

    def lab_calling(self):
        """The server calls over SSH, to be matched by the profile 'lab' for its address;
        (tessor, listener's SSH port)."""
        self.trust_caller_host_key()
        self.write_dotfile(".tessor_sessions.conf",
                           "saved-sessions {\n  session lab {\n    user %s\n"
                           "    password %s\n    server 127.0.0.1\n  }\n}\n"
                           % (USER, PASSWORD))
        child = self.start_tessor()
        ssh, _ = self.start_listener(child)
        self.call_home("ssh", ssh)
        return child, ssh

    def lab_called_home(self):
        """lab_calling, up to the connected session; (tessor, SSH port, its prompt)."""
        child, ssh = self.lab_calling()
        return child, ssh, self.wait_connected(child, "lab")

    def test_ssh_call_matched_by_a_profile_for_the_address(self):
        child, _ = self.lab_calling()
        # Whose login the call got is said: the match is by address alone.
        child.expect_exact("Call Home: call from 127.0.0.1 taken by saved session 'lab' "
                           "(user %s)" % USER, timeout=90)
        prompt = self.wait_connected(child, "lab")
        self.get_config(child, prompt)
        # The configured profile was used as it is: no call-home profile was made.
        out = self.run_line(child, "sessions-cfg full", "Saved sessions", prompt=prompt)
        self.assertNotIn("-callhome-", out)
        self.assertNotIn(PASSWORD, out)
        self.quit(child)

    def test_a_saved_session_that_cannot_take_the_call_leaves_it_to_the_users(self):
        # (profile, its transport nodes): neither can log in on an SSH call.
        cases = [("rc", "    protocols restconf\n    transport http\n    ncport 8443\n"),
                 ("nt", "    transport netconf-tls\n")]
        for name, nodes in cases:
            with self.subTest(profile=name):
                self.fresh_home()
                self.trust_caller_host_key()
                self.users_file()
                self.write_dotfile(".tessor_sessions.conf",
                                   "saved-sessions {\n  session %s {\n    user %s\n"
                                   "    password %s\n    server 127.0.0.1\n%s  }\n}\n"
                                   % (name, USER, PASSWORD, nodes))
                child = self.start_tessor("--callhome-user=u1")
                ssh, _ = self.start_listener(child)
                self.call_home("ssh", ssh)
                prompt = self.wait_connected(child, "u1-callhome-1")
                self.assertNotIn("session_cfg '%s'" % name, child.before)
                self.get_config(child, prompt)
                self.quit(child)
                self.stop_caller()

    def fresh_home(self):
        """A HOME of its own for the next case: no file of an earlier one is read."""
        self.home = tempfile.mkdtemp(dir=self.root, prefix="home")
        self.env["HOME"] = self.home

    def test_tls_call_by_a_callhome_user_leaves_the_users_file(self):
        users = self.write_dotfile(".tessor_users.conf",
                                   "saved-users {\n  userid u1 {\n    user %s\n"
                                   "    no-password\n    ssl-fallback-ok true\n  }\n}\n" % USER)
        before = read_text(users)
        # The TLS files come from the program parameters: filled into the attempt's copy.
        # The call-home user comes from the program parameters here (the command in the
        # two-users case).
        child = self.spawn_args(["--no-config", "--callhome-user=u1",
                                 "--ssl-certificate=" + self.cred("client.pem"),
                                 "--ssl-key=" + self.cred("client.key"),
                                 "--ssl-trust-store=" + self.cred("ca.pem")],
                                dimensions=(40, 200))
        child.expect_exact("Adding Call Home user 'u1'")
        self.at_prompt(child, "File assignment")
        _, tls = self.start_listener(child)
        self.call_home("tls", tls)
        prompt = self.wait_connected(child, "u1-callhome-1")
        self.get_config(child, prompt)
        # An explicit save writes what memory holds: the saved user is as it was.
        self.run_line(child, 'users-cfg save=""', prompt=prompt)
        self.quit(child)
        self.assertEqual(read_text(users), before)
        # Call-home profiles never reach the sessions file.
        sessions = self.dotfile(".tessor_sessions.conf")
        self.assertNotIn("callhome", read_text(sessions, missing=""))

    def test_two_users_first_with_a_wrong_password(self):
        self.trust_caller_host_key()
        users = self.write_dotfile(
            ".tessor_users.conf",
            "saved-users {\n  userid bad {\n    user %s\n    password Wrong-Pw-1\n"
            "    ssl-fallback-ok true\n  }\n  userid good {\n    user %s\n"
            "    password %s\n    ssl-fallback-ok true\n  }\n}\n" % (USER, USER, PASSWORD))
        before = read_text(users)
        child = self.start_tessor()
        self.run_line(child, "callhome-user add=bad", "Adding Call Home user 'bad'")
        self.run_line(child, "callhome-user add=good", "Adding Call Home user 'good'")
        ssh, _ = self.start_listener(child)
        self.call_home("ssh", ssh)
        # The first call logs in as 'bad' and fails; the server calls again and the
        # second user gets it.
        child.expect_exact("authentication failed for user '%s'" % USER, timeout=90)
        prompt = self.wait_connected(child, "good-callhome-1")
        self.get_config(child, prompt)
        out = self.run_line(child, "sessions-cfg full", "Saved sessions", prompt=prompt)
        self.assertNotIn("bad-callhome-", out)   # the failed attempt's profile is gone
        for secret in (PASSWORD, "Wrong-Pw-1"):
            self.assertNotIn(secret, out)
        self.run_line(child, 'users-cfg save=""', prompt=prompt)
        self.quit(child)
        self.assertEqual(read_text(users), before)

    def test_restart_rules_and_enabled_off_then_on(self):
        # Every start binds port numbers that were free a moment ago; one another program
        # took in between is no fault of tessor's, and the case runs again on new ports.
        for _ in range(20):
            if self.restart_rules_and_enabled_off_then_on():
                return
        self.fail("call home found no free ports in 20 tries")

    def restart_rules_and_enabled_off_then_on(self):
        """The case on two new ports; False when a start found a port taken."""
        ssh, tls = free_port(), free_port()
        if ssh == tls:
            return False
        # Started at start-up from the program parameters (a port taken ends the program).
        child = self.spawn_args(["--no-config", "--callhome-enabled=true",
                                 "--callhome-address=127.0.0.1", "--callhome-port=%d" % ssh,
                                 "--callhome-tls-port=%d" % tls], dimensions=(40, 200))
        if child.expect_exact(["Call Home server started OK", "cannot listen"]) == 1:
            child.expect(pexpect.EOF)
            return False
        self.at_prompt(child)   # the banner came before the listener's start
        self.assertTrue(accepts(ssh))
        self.assertTrue(accepts(tls))
        # Running: a start without restart-ok is refused and it keeps listening.
        out = self.run_line(child, "callhome-server start callhome-address=127.0.0.1 "
                            "callhome-port=%d callhome-tls-port=%d" % (free_port(), free_port()),
                            "Call Home server is running, cannot restart")
        self.assertTrue(accepts(ssh))
        self.run_line(child, "$$callhome-enabled = false", "Call Home server stopped OK")
        self.assertFalse(accepts(ssh))
        # On again with nothing changed: it listens again, not only says so.
        out = self.run_line(child, "$$callhome-enabled = true")
        if "cannot listen" in out:
            self.quit(child)
            return False
        self.assertIn("Call Home server started OK", out)
        self.assertTrue(accepts(ssh))
        self.assertTrue(accepts(tls))
        # With restart-ok it moves to the new ports (stopped first, so new ports taken in
        # between are followed by others).
        said = ""
        for _ in range(20):
            new_ssh, new_tls = free_port(), free_port()
            if new_ssh == new_tls:
                continue
            out = self.run_line(child, "callhome-server start restart-ok "
                                "callhome-address=127.0.0.1 callhome-port=%d "
                                "callhome-tls-port=%d" % (new_ssh, new_tls))
            said += out
            if "Call Home server started OK" in out:
                break
            self.assertIn("cannot listen", out)
        else:
            self.fail("no call-home listener")
        self.assertIn("Call Home server stopped OK", said)
        self.assertTrue(accepts(new_ssh))
        self.assertFalse(accepts(ssh))
        self.quit(child)
        return True

    def test_every_dial_in_is_served_or_closed(self):
        """A series of dial-ins refused or dropped at each stage: each is closed with a
        line that says why, and the client's open descriptors come back to what they
        were."""
        self.write_dotfile(".tessor_users.conf",
                           "saved-users {\n  userid u1 {\n    user %s\n    password %s\n"
                           "  }\n}\n" % (USER, PASSWORD))
        child = self.start_tessor()
        # A silent caller is given up after the connect time-out.
        self.run_line(child, "$$timeout = 3")
        ssh, _ = self.start_listener(child)
        base = open_fds(child.pid)

        def settled(what):
            child.expect_exact(what, timeout=60)
            wait_for("descriptors back to %d after '%s'" % (base, what),
                     lambda: open_fds(child.pid) == base)

        # No call-home user: refused at once, also when the caller is gone first.
        sock = dial(ssh)
        settled("no free call-home user")
        self.assertTrue(closed_by_peer(sock))
        sock.close()
        dial(ssh).close()
        settled("no free call-home user")

        self.run_line(child, "callhome-user add=u1", "Adding Call Home user 'u1'")
        stages = (
            ("gone at once", None, True, "SSH key exchange with 127.0.0.1 failed"),
            # Lines before the version string are allowed (RFC 4253, section 4.2).
            ("no SSH", b"this is not SSH\r\n", False, "no connection within 3 seconds"),
            ("banner, then gone", b"SSH-2.0-OpenSSH_9.2\r\n", True,
             "SSH key exchange with 127.0.0.1 failed"),
            ("banner, then silence", b"SSH-2.0-OpenSSH_9.2\r\n", False,
             "no connection within 3 seconds"),
        )
        for name, send, close, why in stages:
            with self.subTest(stage=name):
                sock = dial(ssh)
                if send:
                    sock.sendall(send)
                if close:
                    sock.close()
                # The manager library's error says why; the call-home line follows.
                child.expect_exact(why, timeout=60)
                settled("Call Home connection from '127.0.0.1' closed: session 'u1-callhome-1' "
                        "ended before it was up")
                if not close:
                    self.assertTrue(closed_by_peer(sock))
                    sock.close()
        self.assertEqual(open_fds(child.pid), base)
        self.quit(child)

    def test_second_connection_of_a_connected_server(self):
        child, ssh, prompt = self.lab_called_home()
        base = open_fds(child.pid)
        sock = dial(ssh)
        child.expect_exact("Call Home connection from '127.0.0.1' closed: "
                           "session 'lab' is already connected")
        self.assertTrue(closed_by_peer(sock))
        sock.close()
        wait_for("descriptors back to %d" % base, lambda: open_fds(child.pid) == base)
        # The connected session goes on.
        self.get_config(child, prompt)
        self.quit(child)

    def test_closed_session_closes_its_socket(self):
        """A persistent caller dials again as soon as its session ends: five rounds of
        close-session from the client, each followed by the new dial-in, leave the
        client's descriptors as they were, and no socket of it half-closed."""
        child, _, prompt = self.lab_called_home()
        self.get_config(child, prompt)
        base = open_fds(child.pid)
        for round_no in range(5):
            with self.subTest(round=round_no):
                child.sendline("close-session")
                # The device dials in again at once; the new session takes the old name.
                self.wait_connected(child, "lab")
                wait_for("descriptors back to %d" % base, lambda: open_fds(child.pid) == base)
                self.assertEqual(half_closed(child.pid), [])
        self.get_config(child, prompt)
        self.quit(child)

    def test_call_home_connect_draws_the_prompt_once(self):
        """The session's prompt comes with its connect report, in one redraw; the waiting
        prompt is not redrawn every pass while the session comes up."""
        child, _ = self.lab_calling()
        child.expect_exact("NETCONF session established for %s on 127.0.0.1" % USER,
                           timeout=90)
        out = child.before
        child.expect_exact("lab> ")
        out += child.before + "lab> "
        # What may still come before the next line is read is in front of its echo.
        self.run_line(child, "$$probe = 1", prompt="lab> ")
        line = child.before
        redraw = "\r\x1b[J\r"
        self.assertEqual(out.count(redraw + "> "), 0, repr(out))
        self.assertEqual((out + line).count(redraw + "lab> "), 1, repr(out + line))
        self.quit(child)

    def test_unknown_key_asked_at_once_and_once_across_redials(self):
        """The question comes at the idle prompt as soon as the device calls; the device
        hangs up and calls again while it is open: no second question, and the answer
        typed at the prompt lets the new call in, as the same call-home user (the hang-up
        was no failed login). `session` then lists that one session, connected, at the
        address and port it called from; nothing of the first call stays behind. After
        yes the next call is asked nothing."""
        self.users_file("u1", "u2")
        child = self.start_tessor()
        self.run_line(child, "callhome-user add=u1", "Adding Call Home user 'u1'")
        self.run_line(child, "callhome-user add=u2", "Adding Call Home user 'u2'")
        ssh, _ = self.start_listener(child)
        self.call_home("ssh", ssh)
        shown = self.question(child)
        # A dial-in device is out of ssh-keyscan's reach: its own console is named.
        self.assertIn("on the device itself", re.sub(r"\s+", " ", shown))
        self.assertNotIn("ssh-keyscan", shown)
        # The device gives up and calls again, the question still open.
        self.stop_caller()
        child.expect_exact("closed the connection while its host key waited for confirmation")
        self.call_home("ssh", ssh)
        # Answered when its key exchange has joined the open question, or before: the
        # answer holds for the device's next call either way.
        wait_for("the new call", lambda: callers(child.pid, ssh))
        child.sendline("yes")
        child.expect_exact("recorded in")
        child.expect_exact("NETCONF session established for %s on 127.0.0.1" % USER, timeout=90)
        out = shown + child.before
        child.expect(r"(u1-callhome-\d+)> ")
        name = child.match.group(1)
        out += child.before
        self.assertEqual(out.count("can't be established"), 1, out)
        self.assertNotIn("session is busy", out)
        self.assertNotIn("stays current", out)
        prompt = name + "> "
        listing = self.run_line(child, "session", "Sessions (* current):", prompt=prompt)
        port = callers(child.pid, ssh)
        self.assertEqual(len(port), 1, port)
        self.assertIn("* %s  %s@127.0.0.1:%d  connected" % (name, USER, port.pop()), listing)
        self.assertNotIn(":830", listing)
        self.assertNotIn("connecting", listing)
        self.assertEqual(len(re.findall(r"-callhome-\d+ +%s@" % USER, listing)), 1, listing)
        # The key is known now: the device's next call is asked nothing.
        self.stop_caller()
        self.call_home("ssh", ssh)
        child.expect_exact("NETCONF session established for %s on 127.0.0.1" % USER, timeout=90)
        self.assertNotIn("can't be established", child.before)
        self.quit(child)

    def test_refused_key_is_not_asked_again(self):
        """Two calls of one device wait for one question; no refuses both, says no session
        stays current when none did, writes nothing, and the device's next call is refused
        without a question."""
        self.users_file()
        child = self.start_tessor()
        self.run_line(child, "callhome-user add=u1", "Adding Call Home user 'u1'")
        ssh, _ = self.start_listener(child)
        self.call_home("ssh", ssh)
        out = self.question(child)
        first = self.netconf
        # The same device (the same key) calls again over a second connection.
        self.call_home("ssh", ssh)
        wait_for("both calls", lambda: len(callers(child.pid, ssh)) == 2)
        child.sendline("no")
        # The call whose key exchange had reached the question ends with the answer; one
        # that reaches its key only after the answer is dropped as the later calls are.
        child.expect_exact("ended before it was up", timeout=60)
        out += child.before
        child.expect_exact(PROMPT)
        out += child.before
        self.assertEqual(out.count("can't be established"), 1, out)
        self.assertNotIn("stays current", out)
        self.assertFalse(os.path.exists(os.path.join(self.home, ".ssh", "known_hosts")))
        # Its next call: refused at once, the earlier answer named once; the device goes on
        # calling, and those calls are dropped without a word at the prompt.
        self.stop_caller(first)
        self.stop_caller()
        self.call_home("ssh", ssh)
        # Said once (it may have come already, for the second call).
        if "was refused earlier in this run" not in out:
            child.expect_exact("was refused earlier in this run", timeout=90)
        self.assertLessEqual(out.count("refused earlier"), 1, out)
        seen = set()

        def redials():
            seen.update(callers(child.pid, ssh))
            return len(seen) >= 4
        wait_for("the device's later calls", redials)
        out = self.run_line(child, "$$probe = 1")
        self.assertNotIn("can't be established", out)
        self.assertNotIn("refused earlier", out)
        self.assertNotIn("Host key verification failed", out)
        self.assertNotIn("ended before it was up", out)
        self.assertNotIn("Call Home connection from", out)
        # The calls that ended are not listed (their profiles go with the next call).
        listing = self.run_line(child, "session", "Sessions (* current):", "default")
        self.assertNotIn("-callhome-", listing)
        self.quit(child)

    def test_dropped_calls_leave_a_half_typed_line_alone(self):
        """Once a refused key's drop has been said, the device's later calls write nothing
        at all at the prompt (no blank line, no redrawn prompt) while a line is half typed,
        and that line runs as typed when Enter comes."""
        self.users_file()
        child = self.start_tessor()
        self.run_line(child, "callhome-user add=u1", "Adding Call Home user 'u1'")
        ssh, _ = self.start_listener(child)
        self.call_home("ssh", ssh)
        self.question(child)
        child.sendline("no")
        child.expect_exact("ended before it was up", timeout=60)
        # The device redials at once: its first drop is said, with the prompt after it.
        child.expect_exact("was refused earlier in this run", timeout=90)
        child.expect_exact(PROMPT)
        editor_ready(child)
        child.send("$kept = 4")
        child.expect(echo_pattern("$kept = 4"))

        def ports():
            return {int(remote.split(":")[1], 16) for _, local, remote in tcp_sockets(child.pid)
                    if int(local.split(":")[1], 16) == ssh}
        before, seen = ports(), set()

        def dropped():
            now = ports()
            seen.update(now - before)
            return len(seen - now) >= 3
        # Three later calls accepted and closed again by the program: each was dropped
        # before the key typed next is read.
        wait_for("three dropped calls", dropped, ceiling=120)
        child.send("2")
        child.expect_exact("2")
        self.assertEqual(child.before, "")
        out = self.run_line(child, "", "OK")
        self.assertEqual(out.count("refused earlier"), 0, out)
        self.run_line(child, "show var kept", "kept 42")
        self.quit(child)

    def test_ctrl_c_cancels_the_question_and_the_next_call_asks_again(self):
        """Ctrl-C at the question (break key in command mode) refuses the calls that wait
        and records nothing: the device's next call is asked again, and yes then lets it
        in."""
        self.users_file()
        child = self.start_tessor("--break-key-mode=command")
        self.run_line(child, "callhome-user add=u1", "Adding Call Home user 'u1'")
        ssh, _ = self.start_listener(child)
        self.call_home("ssh", ssh)
        self.question(child)
        child.sendintr()
        child.expect_exact("ended before it was up", timeout=60)
        # The persistent device calls again: asked afresh, not refused as answered.
        out = self.question(child)
        self.assertNotIn("refused earlier", child.before + out)
        child.sendline("yes")
        child.expect_exact("recorded in")
        child.expect_exact("NETCONF session established for %s on 127.0.0.1" % USER, timeout=90)
        self.quit(child)

    def test_ended_call_is_not_started_from_here_and_the_redial_takes_its_name_back(self):
        """Once a call's session has ended, sessions-cfg says the entry was made by a call
        and start-session refuses it without dialling out; the device's next call takes the
        name back, so set-current of it works again."""
        self.trust_caller_host_key()
        self.users_file()
        child = self.start_tessor()
        self.run_line(child, "callhome-user add=u1", "Adding Call Home user 'u1'")
        ssh, _ = self.start_listener(child)
        self.call_home("ssh", ssh)
        self.wait_connected(child, "u1-callhome-1")
        self.stop_caller()
        child.expect_exact("closed: the server closed the session", timeout=60)
        out = self.run_line(child, "sessions-cfg", "Saved sessions")
        self.assertIn("source: made by a call from 127.0.0.1 (memory only, never saved)", out)
        out = self.run_line(child, "start-session name=u1-callhome-1",
                            "comes back when the device calls again")
        self.assertNotIn(":830", out)
        self.assertNotIn("ended before it was up", out)
        self.call_home("ssh", ssh)
        prompt = self.wait_connected(child, "u1-callhome-1")
        self.run_line(child, "session set-current=default", prompt=PROMPT)
        self.run_line(child, "session set-current=u1-callhome-1",
                      "Session 'u1-callhome-1' is now active", prompt=prompt)
        listing = self.run_line(child, "session", "Sessions (* current):", prompt=prompt)
        self.assertNotIn("u1-callhome-2", listing)
        self.quit(child)

    def test_calls_are_served_while_a_piped_run_sleeps(self):
        """A run sleeping on a line of its input serves calls as the idle prompt does:
        a known key connects, an unknown one is refused with the line to add."""
        # (the caller's key is trusted, what is said during the sleep)
        cases = [(True, b"NETCONF session established for %s on 127.0.0.1" % USER.encode()),
                 (False, b"add this line to")]
        for trusted, said in cases:
            with self.subTest(trusted=trusted):
                self.fresh_home()
                self.users_file()
                if trusted:
                    self.trust_caller_host_key()
                ssh = free_port()
                proc = subprocess.Popen(
                    [self.TESSOR, "--no-config", "--callhome-enabled=true",
                     "--callhome-address=127.0.0.1", "--callhome-port=%d" % ssh,
                     "--callhome-tls-port=%d" % free_port(), "--callhome-user=u1"],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                    env=self.env, cwd=self.root)
                self.addCleanup(proc.stdout.close)
                self.addCleanup(proc.kill)
                # Longer than any wait below: it is still sleeping when the call comes.
                proc.stdin.write(b"sleep 3600\nquit\n")
                proc.stdin.flush()
                out = self.read_until(proc, b"Call Home server started OK")
                self.call_home("ssh", ssh)
                self.read_until(proc, said, out)
                self.assertIsNone(proc.poll())
                proc.kill()
                proc.wait(timeout=60)
                self.stop_caller()

    def test_piped_run_refuses_an_unknown_key_with_the_line_to_add(self):
        """Read from a pipe nobody can be asked: the call is refused at once, and the
        error gives the known_hosts line (ssh-keyscan cannot reach a device that dials
        in)."""
        self.users_file()
        ssh = free_port()
        proc = subprocess.Popen([self.TESSOR, "--no-config", "--callhome-enabled=true",
                                 "--callhome-address=127.0.0.1", "--callhome-port=%d" % ssh,
                                 "--callhome-tls-port=%d" % free_port(), "--callhome-user=u1"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=self.env, cwd=self.root)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.kill)
        out = self.read_until(proc, b"Call Home server started OK")
        self.call_home("ssh", ssh)
        out = self.read_until(proc, b"ended before it was up", out)
        # The device redials every second or two: three more calls accepted and closed
        # again by the program, each refused without a word.
        before, seen = call_ports(proc.pid, ssh), set()

        def redials():
            now = call_ports(proc.pid, ssh)
            seen.update(now - before)
            return len(seen - now) >= 3
        wait_for("the device's later calls", redials, ceiling=120)
        proc.stdin.write(b"quit\n")
        proc.stdin.close()
        out += proc.stdout.read()
        proc.wait(timeout=60)
        text = re.sub(r"\s+", " ", out.decode("utf-8", "replace"))
        with open(self.cred("host_key.pub")) as f:
            key = " ".join(f.read().split()[:2])
        self.assertIn("no host key is known for 127.0.0.1", text)
        self.assertIn("add this line to %s: 127.0.0.1 %s" % (
            os.path.join(self.home, ".ssh", "known_hosts"), key), text)
        self.assertNotIn("continue connecting", text)
        self.assertNotIn("ssh-keyscan -", text)
        # Said once for the device, not at each of its calls.
        for said in ("no host key is known for 127.0.0.1", "known_hosts: 127.0.0.1",
                     "ended before it was up"):
            self.assertEqual(text.count(said), 1, out)
        self.assertNotIn("refused earlier", text)

    def test_line_typed_while_a_call_connects_runs_on_the_prompt_session(self):
        """A device's call that is still in its key exchange (an SSH banner, then silence)
        is not current: a line typed meanwhile runs on the connected session the prompt
        names, and the call becomes current only once it is up."""
        self.users_file()
        ports = self.start_netconf(tls=False, tcp=False)
        child = self.start_tessor()
        self.run_line(child, "callhome-user add=u1", "Adding Call Home user 'u1'")
        ssh, _ = self.start_listener(child)
        self.connect(child, ports["ssh"])
        sock = dial(ssh)
        self.addCleanup(sock.close)
        sock.sendall(b"SSH-2.0-OpenSSH_9.2\r\n")
        # Accepted: its session is set up in the same pass, before the next key is read.
        wait_for("the call", lambda: callers(child.pid, ssh))
        out = self.get_config(child, CONNECTED)
        self.assertNotIn("u1-callhome-1", out)
        listing = self.run_line(child, "session", "Sessions (* current):", prompt=CONNECTED)
        self.assertRegex(listing, r"\* default ")
        self.assertNotRegex(listing, r"\* u1-callhome-1")
        sock.close()
        child.expect_exact("ended before it was up", timeout=60)
        self.run_line(child, "$$probe = 1", "OK", prompt=CONNECTED)
        self.quit(child)

    def test_callhome_user_without_a_saved_user_warns_how_to_make_one(self):
        """The manual's steps: a call-home user named before its saved user exists is
        added with a warning naming user-cfg create; once made, a device's call is let in."""
        self.trust_caller_host_key()
        child = self.start_tessor()
        out = self.run_line(child, "callhome-user add=admin", "Adding Call Home user 'admin'")
        self.assertIn("Warning: no saved user 'admin' exists", out)
        self.assertIn("user-cfg create=admin", out)
        out = self.run_line(child, "user-cfg create=admin user-name=%s password=%s"
                            % (USER, PASSWORD), "A new user is created")
        out = self.run_line(child, "callhome-user add=admin", "already added")
        self.assertNotIn("no saved user", out)
        ssh, _ = self.start_listener(child)
        self.call_home("ssh", ssh)
        self.wait_connected(child, "admin-callhome-1")
        self.quit(child)

if __name__ == "__main__":
    TessorCallHome.TESSOR = sys.argv.pop(1)
    unittest.main()
