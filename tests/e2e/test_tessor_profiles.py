"""Saved profiles of the tessor program: users, devices and sessions made by commands
survive save, quit and restart with the files' text as the table says (node order,
written-when rules, private 0600 files, also over a file found 0644 in a 0755 folder,
with a warning naming a file others can read; a --log file created 0600, one found open
to others warned about at debug levels); a hand-edited file with a bad middle entry loads
the entries before it, names the bad one and is left byte-identical at exit; named
connect, start-session and stop-session (<close-session> reaches the server) and
session set-current against the NETCONF test server; no password text in any display,
debug log or history.

Usage: test_tessor_profiles.py <path of tessor>
"""
import os
import stat
import sys
import unittest

import pexpect

from tessor_e2e import PASSWORD, USER, ServersCase, read_text


class TessorProfiles(ServersCase):
    PREFIX = "e2e_tessor_prof_"

    def dotfile(self, name):
        return os.path.join(self.home, ".velorin", name)

    def quit(self, child):
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def write_sessions(self, text):
        """The sessions file with 'text', private as tessor writes it; returns its path."""
        os.makedirs(os.path.join(self.home, ".velorin"), mode=0o700, exist_ok=True)
        sessions = self.dotfile(".tessor_sessions.conf")
        with open(sessions, "w") as f:
            f.write(text)
        os.chmod(sessions, 0o600)
        return sessions

    def test_profiles_survive_restart_with_the_files_text(self):
        child = self.start_tessor()
        self.run_line(child, "user-cfg create=u1 user-name=alice password=Sec-ret-1",
                      "A new user is created: user-id=u1 name=alice password=****")
        self.run_line(child, "user-cfg create=u2 user-name=bob no-password",
                      "A new user is created: user-id=u2")
        self.run_line(child, "device-cfg create=lab server=10.0.0.1",
                      "A new device is created: device-id=lab")
        self.run_line(child, "device-cfg create=rc server=10.0.0.2 protocols=restconf "
                      "transport=tls entry-point=/api", "A new device is created")
        # The create form refuses a second profile of a name; the first stays.
        out = self.run_line(child, "user-cfg create=u1 user-name=eve password=x",
                            "This user-id already exists 'u1'")
        self.assertNotIn("eve", self.run_line(child, "users-cfg full", "Saved users source"))
        self.quit(child)

        users = self.dotfile(".tessor_users.conf")
        devices = self.dotfile(".tessor_devices.conf")
        # Node order and written-when rules of the two files.
        self.assertEqual(read_text(users, missing=""),
                         "saved-users {\n"
                         "  userid u1 {\n    user alice\n    password Sec-ret-1\n"
                         "    ssl-fallback-ok true\n  }\n"
                         "  userid u2 {\n    user bob\n    no-password\n"
                         "    ssl-fallback-ok true\n  }\n}\n")
        self.assertEqual(read_text(devices, missing=""),
                         "saved-devices {\n"
                         "  device lab {\n    server 10.0.0.1\n    protocols netconf1.1\n  }\n"
                         "  device rc {\n    server 10.0.0.2\n    entry-point /api\n"
                         "    protocols restconf\n    transport tls\n  }\n}\n")
        for path in (users, devices):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, path)

        # Restart: the profiles are back; nothing shows a password.
        child = self.start_tessor()
        out = self.run_line(child, "users-cfg full", "Saved users source")
        self.assertIn("User 'u1':\n   user: alice\n   password: ****", out.replace("\r", ""))
        self.assertIn("User 'u2'", out)
        out = self.run_line(child, "devices-cfg full", "Saved devices source")
        self.assertIn("entry-point: '/api'", out)
        out = self.run_line(child, "user-cfg show=u1 brief", "User 'u1' alice ****")
        self.quit(child)
        # Nothing changed, so the files are as they were written.
        self.assertIn("password Sec-ret-1", read_text(users, missing=""))
        for text in (out, read_text(self.dotfile(".tessor_history"), missing="")):
            self.assertNotIn("Sec-ret-1", text)

    def test_no_password_in_debug_log_or_history(self):
        logfile = os.path.join(self.root, "tessor.log")
        secret = "Very-Secret-42"
        child = self.start_tessor("--log-level=debug4", "--log=" + logfile)
        for line in ("user-cfg create=u9 user-name=zed password=%s" % secret,
                     "users-cfg full", "user-cfg show=u9 brief", "users-cfg save=\"\""):
            child.sendline(line)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        log = read_text(logfile, missing="")
        # Positive control: the profile and its displays did reach the log.
        self.assertIn("A new user is created: user-id=u9 name=zed password=****", log)
        self.assertIn("User 'u9' zed ****", log)
        history = read_text(self.dotfile(".tessor_history"), missing="")
        self.assertIn("user-cfg create=u9", history)
        for text in (log, history):
            self.assertNotIn(secret, text)
        # The file keeps its format: the password is in it, and the file is private.
        users = self.dotfile(".tessor_users.conf")
        self.assertIn("password %s" % secret, read_text(users, missing=""))
        self.assertEqual(stat.S_IMODE(os.stat(users).st_mode), 0o600)

    def test_bad_middle_entry_keeps_earlier_entries_and_the_file(self):
        os.makedirs(os.path.join(self.home, ".velorin"), mode=0o700, exist_ok=True)
        cases = [
            (".tessor_devices.conf",
             "saved-devices {\n  device d1 {\n    server 10.0.0.1\n  }\n"
             "  device d2 {\n    ncport 830\n  }\n  device d3 {\n    server 10.0.0.3\n  }\n}\n",
             "devices-cfg", "Device 'd1'", "Device 'd3'", "device 'd2' not loaded"),
            (".tessor_users.conf",
             "saved-users {\n  userid u1 {\n    user alice\n  }\n"
             "  userid u2 {\n    password x\n  }\n  userid u3 {\n    user carol\n  }\n}\n",
             "users-cfg", "User 'u1'", "User 'u3'", "userid 'u2' not loaded"),
            # Broken syntax: nothing loads, and the file is left as it is.
            (".tessor_sessions.conf",
             "saved-sessions {\n  session s1 {\n    user u\n    server \"10.0.0.1\n",
             "sessions-cfg", "No saved sessions found", "Session 's1'",
             "not saved automatically"),
        ]
        for name, text, show, first, after, named in cases:
            with self.subTest(file=name):
                path = self.dotfile(name)
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, 0o600)
                child = self.spawn_args(["--no-config"], dimensions=(40, 200))
                child.expect_exact(named)
                self.at_prompt(child, "File assignment")
                out = self.run_line(child, show, first)
                self.assertIn(first, out)
                self.assertNotIn(after, out)
                self.quit(child)
                self.assertEqual(read_text(path, missing=""), text)

    def test_named_sessions_start_stop_and_switch(self):
        ports = self.start_netconf(tls=False)
        child = self.start_tessor()
        connect = ("connect session-name=%s server=127.0.0.1 user=%s password=%s ncport=%d "
                   "transport=ssh")
        # A named session's prompt carries its name.
        child.sendline(connect % ("s1", USER, PASSWORD, ports["ssh"]))
        child.expect_exact("s1> ")
        out = self.run_line(child, "sessions-cfg", "Saved sessions source")
        self.assertIn("Session 's1':", out)
        self.assertIn("connected: true", out)
        # A second named session is current once connected.
        child.sendline(connect % ("s2", USER, PASSWORD, ports["ssh"]))
        child.expect_exact("s2> ")
        self.run_line(child, "session set-current=s1", "Session 's1' is now active")
        self.run_line(child, "session set-current=s1", "Current session already set to 's1'")
        # The current profile uses an event handler, by name; the handler is then in use.
        self.run_line(child, "session-cfg use-event-handler=h1", "eventid is not configured:(h1)")
        self.run_line(child, "event-handler-cfg create=h1 module-name=ietf-netconf-notifications "
                      "event-name=netconf-config-change shell-script=/bin/true",
                      "A new event_handler is created: event_handler-id=h1")
        self.run_line(child, "session-cfg use-event-handler=h1", "use-event-handler: h1")
        self.run_line(child, "session-cfg use-event-handler=h1", "eventid(h1) is already added")
        self.run_line(child, "event-handler-cfg delete=h1",
                      "cannot delete event_handler 'h1' because event_handler profile in use")
        # stop-session sends <close-session>.
        closes = self.requests().count("close-session")
        self.run_line(child, "stop-session name=s2")
        self.wait_requests("close-session of s2", lambda log: log.count("close-session") > closes)
        out = self.run_line(child, "start-session name=nosuch",
                            "saved session 'nosuch' not found")
        # A stopped profile starts again by name.
        child.sendline("start-session name=s2")
        child.expect_exact("s2> ")
        out = self.run_line(child, "session-cfg show=s2 full", "Session 's2':")
        self.assertIn("password: ****\n", out.replace("\r", ""))
        self.assertNotIn(PASSWORD, out)
        # Clearing is refused while sessions are connected, and keeps every profile.
        self.run_line(child, "sessions-cfg clear", "session(s) active, cannot clear")
        self.run_line(child, 'event-handlers-cfg save=""', "Saved 1 event_handlers OK")
        self.quit(child)
        text = read_text(self.dotfile(".tessor_sessions.conf"), missing="")
        self.assertIn("session s1 {", text)
        self.assertIn("session s2 {", text)
        self.assertIn("ncport %d" % ports["ssh"], text)
        self.assertIn("transport ssh", text)
        self.assertIn("use-event-handler h1", text)
        self.assertIn("eventid h1 {", read_text(self.dotfile(".tessor_event_handlers.conf"), missing=""))
        self.assertEqual(stat.S_IMODE(os.stat(self.dotfile(".tessor_sessions.conf")).st_mode),
                         0o600)

        # After a restart the saved profile connects by name, and clearing unconnected
        # profiles works.
        child = self.start_tessor()
        child.sendline("start-session name=s1")
        child.expect_exact("s1> ")
        self.run_line(child, "stop-session name=s1")
        self.wait_requests("close-session of s1 after restart",
                           lambda log: log.count("close-session") >= 2)
        # The stopped session's record goes with its profile: nothing is left pointing
        # at a freed profile (the sanitizer build checks).
        self.run_line(child, "sessions-cfg clear", "Deleting 2 saved sessions")
        self.run_line(child, "sessions-cfg", "No saved sessions found in memory")
        self.quit(child)

    def test_plain_tcp_session_reads_back_as_saved(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        saved = os.path.join(self.root, "saved.conf")
        child = self.start_tessor()
        self.run_line(child, "connect session-name=s1 server=127.0.0.1 user=%s password=%s "
                      "ncport=%d transport=tcp" % (USER, PASSWORD, port), prompt="s1> ")
        self.run_line(child, "sessions-cfg save=" + saved, "Saved 1 sessions OK",
                      prompt="s1> ")
        self.quit(child)
        self.assertIn("transport netconf-tcp", read_text(saved))
        # A file written before keeps its meaning: "tcp" is the direct TCP transport.
        older = os.path.join(self.root, "older.conf")
        with open(older, "w") as f:
            f.write(read_text(saved).replace("session s1 ", "session s0 ")
                    .replace("transport netconf-tcp", "transport tcp"))
        # (file, profile, transport shown)
        cases = [(saved, "s1", "transport: tcp\n"), (older, "s0", "transport: tcp-qorv\n")]
        for path, name, shown in cases:
            with self.subTest(profile=name):
                child = self.start_tessor()
                self.run_line(child, "sessions-cfg load=" + path, "Loaded saved sessions OK")
                out = self.run_line(child, "session-cfg show=%s full" % name, "Session '%s'" % name)
                self.assertIn(shown, out.replace("\r", ""))
                if name == "s1":
                    # It connects as it did, and its requests are answered.
                    before = self.requests().count("<get-config")
                    self.run_line(child, "start-session " + name, prompt="s1> ")
                    self.run_line(child, "sget-config source=running target=/interfaces",
                                  "RPC Data Reply", prompt="s1> ")
                    self.assertEqual(self.requests().count("<get-config"), before + 1)
                self.quit(child)

    def test_start_commands_run_once_the_session_is_up(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        self.write_sessions("saved-sessions {\n  session s1 {\n    user %s\n    password %s\n"
                            "    server 127.0.0.1\n    ncport %d\n    transport netconf-tcp\n"
                            "    start-commands {\n      string \"log-info msg=s1-is-up\"\n"
                            "      string \"sget-config source=running target=/settings\"\n"
                            "    }\n  }\n}\n" % (USER, PASSWORD, port))
        for how in ("typed", "piped"):
            with self.subTest(how=how):
                mark = len(self.requests())
                if how == "typed":
                    child = self.start_tessor()
                    child.sendline("start-session s1")
                    child.expect_exact("s1-is-up")
                    child.expect_exact("hostname velorin-test")
                    child.expect_exact("s1> ")
                    self.run_line(child, "sget /interfaces", "RPC Data Reply", prompt="s1> ")
                    self.quit(child)
                else:
                    status, out = self.run_piped([], ["start-session s1", "sget /interfaces"])
                    # Each once, before the next line's reply.
                    self.assertEqual(out.count("s1-is-up"), 1, out)
                    self.assertLess(out.index("s1-is-up"), out.index("hostname velorin-test"))
                    self.assertLess(out.index("hostname velorin-test"),
                                    out.index("interface lo0"))
                # In order: the start commands' request, then the next line's.
                log = self.requests()[mark:]
                self.assertEqual(log.count("<get-config"), 1)
                self.assertLess(log.index("<get-config"), log.rindex("<get xmlns"))

    def test_start_of_the_default_session_with_no_server_says_why(self):
        said = "session 'default' cannot start: no server and no user to connect to"
        for line in ("start-session default", "start-session name=default"):
            with self.subTest(line=line):
                child = self.start_tessor()
                self.run_line(child, line, said)
                self.quit(child)
                status, out = self.run_piped([], [line])
                self.assertIn(said, out)

    def test_named_connect_keeps_what_the_file_held(self):
        ports = self.start_netconf(tls=False)
        sessions = self.write_sessions(
            "saved-sessions {\n  session s1 {\n    user %s\n    password wrong\n"
            "    server 127.0.0.1\n    ncport %d\n    transport ssh\n"
            "    start-commands {\n      string \"$$timeout = 7\"\n    }\n"
            "    vars {\n    }\n    comment \"lab one\"\n  }\n"
            "  group g1 {\n    missing-connect-ok true\n    session s1\n  }\n}\n"
            % (USER, ports["ssh"]))
        child = self.start_tessor()
        # The command's password wins over the profile's.
        child.sendline("connect session-name=s1 password=%s" % PASSWORD)
        # s1 is a member of g1: the prompt shows the group.
        child.expect_exact("g1> ")
        self.quit(child)
        text = read_text(sessions, missing="")
        self.assertIn("comment \"lab one\"", text)
        self.assertIn("start-commands", text)
        self.assertIn("group g1 {", text)
        self.assertIn("missing-connect-ok true", text)
        self.assertIn("password %s" % PASSWORD, text)

    def test_unnamed_connect_is_saved_as_a_profile_that_connects(self):
        ports = self.start_netconf(tls=False)
        child = self.start_tessor()
        # Positive control: before any connect there is nothing to save.
        self.run_line(child, "session-cfg save=P1",
                      "cannot save current session because it has not been active")
        self.connect(child, ports["ssh"])
        out = self.run_line(child, "session-cfg show=''", "Session 'default':")
        self.assertNotIn("No default saved session found", out)
        self.run_line(child, "session-cfg save=P1", "Saving current session as 'P1'")
        out = self.run_line(child, "sessions-cfg", "Saved sessions source")
        self.assertIn("Session 'P1':", out)
        # The copy connects by its name beside the default session.
        hellos = self.requests().count("<hello")
        child.sendline("start-session name=P1")
        child.expect_exact("P1> ")
        self.wait_requests("hello of P1", lambda log: log.count("<hello") > hellos)
        self.quit(child)
        text = read_text(self.dotfile(".tessor_sessions.conf"), missing="")
        self.assertIn("session P1 {", text)
        self.assertIn("ncport %d" % ports["ssh"], text)
        self.assertIn("transport ssh", text)
        self.assertNotIn("session default", text)

        # After a restart the saved profile connects from the file.
        child = self.start_tessor()
        hellos = self.requests().count("<hello")
        child.sendline("start-session name=P1")
        child.expect_exact("P1> ")
        self.wait_requests("hello of P1 after restart",
                           lambda log: log.count("<hello") > hellos)
        self.quit(child)

    def test_dropped_value_or_member_keeps_the_file(self):
        # A typo in a value or a group naming a missing session: the rest loads, and the
        # exit leaves the file as the user wrote it, to be mended.
        os.makedirs(os.path.join(self.home, ".velorin"), mode=0o700, exist_ok=True)
        cases = [
            (".tessor_sessions.conf",
             "saved-sessions {\n  session s1 {\n    user u\n    no-password\n    server h\n"
             "    ncport abc\n  }\n}\n", "sessions-cfg", "Session 's1'"),
            (".tessor_sessions.conf",
             "saved-sessions {\n  session s1 {\n    user u\n    no-password\n    server h\n"
             "  }\n  group g {\n    session s1\n    session s9\n  }\n}\n",
             "group show=g", "Session 's1'"),
            (".tessor_devices.conf",
             "saved-devices {\n  device d1 {\n    server 10.0.0.1\n    ncport 8x30\n  }\n}\n",
             "devices-cfg", "Device 'd1'"),
        ]
        for name, text, show, loaded in cases:
            with self.subTest(text=text):
                path = self.dotfile(name)
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, 0o600)
                child = self.start_tessor()
                self.run_line(child, show, loaded)
                child.sendline("quit")
                child.expect_exact("not saved automatically")
                child.expect(pexpect.EOF)
                self.assertEqual(read_text(path, missing=""), text)
                os.remove(path)

    def test_session_saved_under_a_name_the_file_cannot_hold_is_named(self):
        ports = self.start_netconf(ssh=False, tls=False)
        child = self.start_tessor()
        self.connect(child, ports["tcp"], transport="tcp")
        self.run_line(child, "session-cfg save=ok-name", "Saving current session as 'ok-name'")
        self.run_line(child, 'session-cfg save="two words"',
                      "Saving current session as 'two words'")
        out = self.run_line(child, 'sessions-cfg save=""', "Saved 2 sessions OK")
        self.assertIn("saved session 'two words' is not written to the file", out)
        self.quit(child)
        text = read_text(self.dotfile(".tessor_sessions.conf"), missing="")
        self.assertIn("session ok-name {", text)
        self.assertNotIn("two words", text)

    def test_failed_load_of_another_file_keeps_the_exit_save(self):
        # The exit's guard belongs to the file that was not read completely: loads of a
        # folder and of a file with a bad entry fail, and the new session, user and
        # device still reach the default files at exit, typed and piped alike.
        ports = self.start_netconf(tls=False, tcp=False)
        folder = os.path.join(self.root, "a-folder")
        os.makedirs(folder, exist_ok=True)
        bad = os.path.join(self.root, "bad-devices.conf")
        with open(bad, "w") as f:
            f.write("saved-devices {\n  device d8 {\n    server 10.0.0.8\n  }\n"
                    "  device d9 {\n    ncport 830\n  }\n}\n")
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=ssh"
                   % (USER, PASSWORD, ports["ssh"]))
        lines = [
            "session-cfg save=mine",
            "user-cfg create=u1 user-name=alice no-password",
            "device-cfg create=d1 server=10.0.0.1",
            "sessions-cfg load=" + folder,
            "users-cfg load=" + folder,
            "devices-cfg load=" + bad,
        ]
        for how in ("typed", "piped"):
            with self.subTest(how=how):
                for name in (".tessor_sessions.conf", ".tessor_users.conf",
                             ".tessor_devices.conf"):
                    if os.path.exists(self.dotfile(name)):
                        os.remove(self.dotfile(name))
                if how == "typed":
                    child = self.start_tessor()
                    self.connect(child, ports["ssh"])
                    out = ""
                    for line in lines:
                        out += self.run_line(child, line, prompt="> ")
                    child.sendline("quit")
                    child.expect(pexpect.EOF)
                    out += child.before
                else:
                    _, out = self.run_piped([], [connect] + lines)
                # Each failed load names its file; the exit saves the default files.
                self.assertIn(folder, out)
                self.assertIn("device 'd9' not loaded", out)
                self.assertNotIn("not loaded completely", out)
                sessions = read_text(self.dotfile(".tessor_sessions.conf"), missing="")
                self.assertIn("session mine {", sessions)
                self.assertIn("userid u1 {", read_text(self.dotfile(".tessor_users.conf"),
                                                       missing=""))
                devices = read_text(self.dotfile(".tessor_devices.conf"), missing="")
                self.assertIn("device d1 {", devices)
                # What the bad file's load took in is saved with the rest.
                self.assertIn("device d8 {", devices)

    def test_clean_load_of_another_file_keeps_the_default_files_guard(self):
        # The default file has a bad entry: a clean load of another file does not lift
        # its guard, so the exit leaves it as the user wrote it, and says so.
        os.makedirs(os.path.join(self.home, ".velorin"), mode=0o700, exist_ok=True)
        path = self.dotfile(".tessor_devices.conf")
        text = ("saved-devices {\n  device d1 {\n    server 10.0.0.1\n  }\n"
                "  device d2 {\n    ncport 830\n  }\n}\n")
        other = os.path.join(self.root, "other-devices.conf")
        with open(other, "w") as f:
            f.write("saved-devices {\n  device d7 {\n    server 10.0.0.7\n  }\n}\n")
        for how in ("typed", "piped"):
            with self.subTest(how=how):
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, 0o600)
                if how == "typed":
                    child = self.start_tessor()
                    self.run_line(child, "devices-cfg load=" + other, "Loaded saved devices OK")
                    child.sendline("quit")
                    child.expect(pexpect.EOF)
                    out = child.before
                else:
                    _, out = self.run_piped([], ["devices-cfg load=" + other])
                self.assertRegex(out, r"'[^']*/\.tessor_devices\.conf' was not loaded "
                                      r"completely; not saved automatically")
                self.assertEqual(read_text(path, missing=""), text)

    def test_exit_keeps_a_file_another_client_wrote(self):
        # Two clients of one user: the first to quit writes its new user; the second
        # keeps it when it writes its own at exit, whether the file was there when both
        # started or was made by the first one.
        users = self.dotfile(".tessor_users.conf")
        old = "saved-users {\n  userid u0 {\n    user zed\n    no-password\n  }\n}\n"
        for existed in (True, False):
            with self.subTest(existed=existed):
                if os.path.exists(users):
                    os.remove(users)
                if existed:
                    os.makedirs(os.path.dirname(users), mode=0o700, exist_ok=True)
                    with open(users, "w") as f:
                        f.write(old)
                    os.chmod(users, 0o600)
                    # Read a second ago: the first client's write is later.
                    past = os.stat(users).st_mtime - 2
                    os.utime(users, (past, past))
                first = self.start_tessor()
                second = self.start_tessor()
                self.run_line(first, "user-cfg create=ua user-name=alice no-password",
                              "A new user is created: user-id=ua")
                self.run_line(second, "user-cfg create=ub user-name=bob no-password",
                              "A new user is created: user-id=ub")
                self.quit(first)
                written = read_text(users, missing="")
                self.assertIn("userid ua", written)
                self.quit(second)
                both = read_text(users, missing="")
                for name in ("userid ua", "userid ub"):
                    self.assertIn(name, both)
                self.assertEqual("userid u0" in both, existed, both)
                self.assertEqual(stat.S_IMODE(os.stat(users).st_mode), 0o600)

    def with_umask(self, mask):
        """Spawned programs inherit the test's umask: set for this test, then restored."""
        old = os.umask(mask)
        self.addCleanup(os.umask, old)

    def test_secret_files_found_open_are_written_private(self):
        files = {
            ".tessor_users.conf": ("users-cfg", "saved-users {\n  userid u1 {\n    user alice\n"
                                   "    password Sec-ret-1\n  }\n}\n"),
            ".tessor_devices.conf": ("devices-cfg", "saved-devices {\n  device d1 {\n"
                                     "    server 10.0.0.1\n  }\n}\n"),
            ".tessor_sessions.conf": ("sessions-cfg", "saved-sessions {\n  session s1 {\n"
                                      "    user alice\n    password Sec-ret-2\n"
                                      "    server 10.0.0.1\n  }\n}\n"),
        }
        for mask in (0o022, 0o000):
            with self.subTest(umask=oct(mask)):
                self.with_umask(mask)
                folder = os.path.join(self.home, ".velorin")
                os.makedirs(folder, exist_ok=True)
                os.chmod(folder, 0o755)   # restored from a backup, say
                for name, (_, text) in files.items():
                    with open(self.dotfile(name), "w") as f:
                        f.write(text)
                    os.chmod(self.dotfile(name), 0o644)
                child = self.spawn_args(["--no-config"], dimensions=(40, 200))
                child.expect_exact("File assignment")
                out = child.before
                self.at_prompt(child)
                for name in files:
                    # Once per file, naming it and its mode, as OpenSSH does.
                    warning = "permissions 0644 for '%s' are too open" % self.dotfile(name)
                    self.assertEqual(out.count(warning), 1, out)
                for name, (command, _) in files.items():
                    self.run_line(child, '%s save=""' % command)
                self.quit(child)
                for name, (_, text) in files.items():
                    self.assertEqual(stat.S_IMODE(os.stat(self.dotfile(name)).st_mode), 0o600,
                                     name)
                    # The saved profile is in it still (the writer adds defaults).
                    self.assertIn(text.split("\n")[1], read_text(self.dotfile(name), missing=""))
                self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
                # Private now: no more warnings.
                child = self.spawn_args(["--no-config"], dimensions=(40, 200))
                child.expect_exact("File assignment")
                self.assertNotIn("are too open", child.before)
                self.at_prompt(child)
                self.quit(child)

    def test_log_file_is_private(self):
        self.with_umask(0o000)
        # A new log file is made private, whatever the umask.
        fresh = os.path.join(self.root, "fresh.log")
        child = self.start_tessor("--log=" + fresh, "--log-level=debug")
        self.quit(child)
        self.assertEqual(stat.S_IMODE(os.stat(fresh).st_mode), 0o600)
        self.assertNotIn("are too open", read_text(fresh, missing=""))
        # One found open to others keeps its mode; at a debug level it is warned about.
        shared = os.path.join(self.root, "shared.log")
        for level, warned in (("info", False), ("debug", True)):
            with self.subTest(level=level):
                with open(shared, "w"):
                    pass
                os.chmod(shared, 0o644)
                child = self.start_tessor("--log=" + shared, "--log-level=" + level,
                                          "--log-append")
                warning = "permissions 0644 for '%s' are too open" % shared
                if not warned:
                    # Raising the level to debug brings the warning.
                    self.run_line(child, "$$log-level = debug")
                    self.run_line(child, "$$log-level = info")
                self.quit(child)
                self.assertEqual(stat.S_IMODE(os.stat(shared).st_mode), 0o644)
                self.assertEqual(read_text(shared, missing="").count(warning), 1, read_text(shared, missing=""))

if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
