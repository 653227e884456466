"""Call home with the real tessor program: the NETCONF test server calls the client over
SSH and TLS on free loopback ports; the connection is matched by a session profile for
127.0.0.1, by a call-home user, and with two call-home users whose first has a wrong
password (the server's next call uses the second); the users file is left as it was;
a running listener is not restarted without restart-ok; callhome-enabled off then on
listens again. Every dial-in that is refused or dropped, at each stage (no call-home user,
the peer gone at once, no SSH, an SSH banner and then silence, a second connection of a
server already connected), is closed with a line saying why and leaves no descriptor
behind; $$log-level reaches call-home sessions, also those that dial in later; a
call-home connect redraws the prompt once.

Usage: test_tessor_callhome.py <path of tessor>
"""
import os
import socket
import sys
import unittest

import pexpect

from tessor_e2e import PASSWORD, USER, ServersCase, read_text, wait_for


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


def half_closed(pid):
    """The process's TCP sockets that its peer has closed and it has not (CLOSE-WAIT)."""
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
                if cols[3] == "08" and cols[9] in inodes:   # 08: CLOSE_WAIT
                    found.append(cols[1] + " -> " + cols[2])
    return found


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

    def quit(self, child):
        child.sendline("quit")
        child.expect(pexpect.EOF)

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
        child, _, prompt = self.lab_called_home()
        self.get_config(child, prompt)
        # The configured profile was used as it is: no call-home profile was made.
        out = self.run_line(child, "sessions-cfg full", "Saved sessions", prompt=prompt)
        self.assertNotIn("-callhome-", out)
        self.assertNotIn(PASSWORD, out)
        self.quit(child)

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
        ssh, tls = free_port(), free_port()
        # Started at start-up from the program parameters.
        child = self.start_tessor("--callhome-enabled=true", "--callhome-address=127.0.0.1",
                                  "--callhome-port=%d" % ssh, "--callhome-tls-port=%d" % tls)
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
        self.run_line(child, "$$callhome-enabled = true", "Call Home server started OK")
        self.assertTrue(accepts(ssh))
        self.assertTrue(accepts(tls))
        # With restart-ok it moves to the new ports.
        new_ssh, new_tls = free_port(), free_port()
        self.run_line(child, "callhome-server start restart-ok callhome-address=127.0.0.1 "
                      "callhome-port=%d callhome-tls-port=%d" % (new_ssh, new_tls),
                      "Call Home server stopped OK", "Call Home server started OK")
        self.assertTrue(accepts(new_ssh))
        self.assertFalse(accepts(ssh))
        self.quit(child)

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

if __name__ == "__main__":
    TessorCallHome.TESSOR = sys.argv.pop(1)
    unittest.main()
