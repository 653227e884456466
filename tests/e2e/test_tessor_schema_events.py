"""Schema servers and event handlers of the tessor program against two NETCONF test
servers side by side: a server without ietf-netconf-monitoring gets its modules through
the schema server's session (get-schema counted in each server's request log), also when
the schema server's device is already connected through another session; a configuration
change made from another session runs the session's event-handler script once with P1 to
P8 and a readable notification file that is gone afterwards; the handler is saved at exit.

Usage: test_tessor_schema_events.py <path of tessor>
"""
import os
import stat
import subprocess
import sys
import unittest

import pexpect

from tessor_e2e import CEILING, CONNECTED, PASSWORD, USER, ServersCase, wait_for
from test_tessor_config import second_client_edit


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class TessorSchemaEvents(ServersCase):
    PREFIX = "e2e_tessor_ssev_"

    def start_pair(self):
        """The schema server (with monitoring) and the plain server (without); each with
        its own request log. Returns (schema server's ports, plain server's ports)."""
        ss_log = os.path.join(self.root, "schema-server-requests.log")
        ss = self.start_netconf(tls=False, tcp=False, extra=["--request-log", ss_log])
        plain = self.start_netconf(tls=False, tcp=False, extra=["--no-monitoring"])
        self.plain_log = self.request_log
        self.ss_log = ss_log
        return ss, plain

    def write_profiles(self, ss_port, sessions=""):
        dot = os.path.join(self.home, ".velorin")
        os.makedirs(dot, exist_ok=True)
        files = {
            ".tessor_users.conf": "saved-users {\n  userid u {\n    user %s\n"
                                  "    password %s\n  }\n}\n" % (USER, PASSWORD),
            ".tessor_devices.conf": "saved-devices {\n  device ssdev {\n"
                                    "    server 127.0.0.1\n    ncport %d\n"
                                    "    transport ssh\n  }\n}\n" % ss_port,
            ".tessor_schema_servers.conf": "saved-schema-servers {\n"
                                           "  schema-server-id ss {\n    user-id u\n"
                                           "    device-id ssdev\n  }\n}\n",
        }
        if sessions:
            files[".tessor_sessions.conf"] = sessions
        for name, text in files.items():
            path = os.path.join(dot, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o600)

    def schema_fetches(self, path):
        return read(path).count("<get-schema")

    def check_modules_from_schema_server(self, child, plain):
        # Positive control: the schema server hands out modules; the plain server is
        # never asked (it has no get-schema), yet its own module's data is usable.
        before = self.schema_fetches(self.ss_log)
        self.connect(child, plain["ssh"])
        wait_for("get-schema at the schema server",
                 lambda: self.schema_fetches(self.ss_log) > before)
        out = self.run_line(child, "sget /velorin-test:stats", "rpc-count", prompt=CONNECTED)
        self.assertIn("session-count", out)
        self.assertEqual(self.schema_fetches(self.plain_log), 0)
        self.assertNotIn("ietf-netconf-monitoring", read(self.plain_log))

    def test_modules_come_from_the_schema_server(self):
        ss, plain = self.start_pair()
        self.write_profiles(ss["ssh"])
        child = self.start_tessor()
        self.check_modules_from_schema_server(child, plain)
        out = self.run_line(child, "schema-servers-cfg", "Saved schema_servers source",
                            prompt=CONNECTED)
        self.assertIn("Schema Server: ss", out)
        # The session started for the schema server is closed once the client is idle
        # (so "Connected" is checked where the session stays up, below); the client stays
        # the current session and usable.
        wait_for("the schema server's session closed",
                 lambda: "<close-session" in read(self.ss_log))
        self.run_line(child, "sget /velorin-test:stats", "rpc-count", prompt=CONNECTED)
        self.assertNotIn("<close-session", read(self.plain_log))

    def test_schema_server_device_already_connected(self):
        ss, plain = self.start_pair()
        self.write_profiles(ss["ssh"], "saved-sessions {\n  session bsess {\n"
                                       "    device ssdev\n    userid u\n  }\n}\n")
        child = self.start_tessor()
        child.sendline("start-session name=bsess")
        child.expect_exact("bsess> ")
        hellos = read(self.ss_log).count("<hello")
        self.assertGreater(hellos, 0)
        self.check_modules_from_schema_server(child, plain)
        # The session already connected served the modules: no second connection.
        self.assertEqual(read(self.ss_log).count("<hello"), hellos)
        out = self.run_line(child, "schema-servers-cfg", "Saved schema_servers source",
                            prompt=CONNECTED)
        self.assertIn("Connected: true", out)
        # The user's own session is not closed when the modules are loaded: a request on
        # it still reaches the schema server after the idle passes that close a session
        # started for the schema server (above).
        def gets():
            return sum(read(self.ss_log).count(tag) for tag in ("<get>", "<get "))
        before = gets()
        self.run_line(child, "session bsess", prompt="bsess> ")
        self.run_line(child, "sget /velorin-test:stats", "rpc-count", prompt="bsess> ")
        self.assertGreater(gets(), before)
        self.assertNotIn("<close-session", read(self.ss_log))

    def test_slow_schema_server_ends_with_the_retrieval_deadline(self):
        # The schema server answers get-schema far later than the client's timeout: the
        # client's fetch through it ends with its retrieval's one deadline, and it is
        # usable. (The schema server's own session fetches nothing for itself, so the
        # client does not wait on a retrieval of its own first.)
        ss_log = os.path.join(self.root, "schema-server-requests.log")
        ss = self.start_netconf(tls=False, tcp=False, extra=["--request-log", ss_log,
                                                             "--get-schema-delay-ms=60000"])
        plain = self.start_netconf(tls=False, tcp=False, extra=["--no-monitoring"])
        self.write_profiles(ss["ssh"])
        child = self.start_tessor("--timeout=3")
        self.connect(child, plain["ssh"], expect="module retrieval did not finish within 3")
        child.expect_exact(CONNECTED)
        self.run_line(child, "sget /ietf-interfaces:interfaces", prompt=CONNECTED)
        self.assertGreater(self.schema_fetches(ss_log), 0)

    def test_server_without_schema_server_goes_on(self):
        # No schema-server profile: the session says so and is usable (no stall).
        plain = self.start_netconf(tls=False, tcp=False, extra=["--no-monitoring"])
        child = self.start_tessor()
        self.connect(child, plain["ssh"])
        self.run_line(child, "sget /ietf-interfaces:interfaces", prompt=CONNECTED)
        self.assertEqual(read(self.request_log).count("<get-schema"), 0)


class TessorEventHandlers(ServersCase):
    PREFIX = "e2e_tessor_evh_"

    def test_config_change_runs_the_script_once(self):
        ports = self.start_netconf(tls=False, extra=["--config-change-notifs",
                                                                "--session-notifs"])
        out_file = os.path.join(self.root, "script-runs.txt")
        script = os.path.join(self.root, "on event.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n"
                    "{ n=1; for a in \"$@\"; do echo \"P$n=$a\"; n=$((n+1)); done\n"
                    "  echo \"mode=$(stat -c %%a \"$(dirname \"$6\")\")\"\n"
                    "  echo \"file:\"; cat \"$6\"; echo \"end\"; } >> '%s'\n" % out_file)
        os.chmod(script, 0o755)
        child = self.start_tessor()
        self.run_line(child, "event-handler-cfg create=h1 "
                      "module-name=ietf-netconf-notifications "
                      "event-name=netconf-config-change shell-script=\"%s\"" % script,
                      "A new event_handler is created: event_handler-id=h1")
        connect = ("connect session-name=ev server=127.0.0.1 user=%s password=%s ncport=%d "
                   "transport=ssh" % (USER, PASSWORD, ports["ssh"]))
        child.sendline(connect)
        child.expect_exact("ev> ")
        self.run_line(child, "session-cfg use-event-handler=h1", "use-event-handler: h1",
                      prompt="ev> ")
        self.run_line(child, "create-subscription", "RPC OK Reply", prompt="ev> ")
        self.wait_requests("create-subscription", lambda log: "create-subscription" in log)
        # Another session edits running: the server reports the change.
        second_client_edit(ports["tcp"], 31)
        # The other session's start and end reach the subscribed session too (RFC 6470).
        child.expect_exact("netconf-session-start")
        child.expect_exact("netconf-session-end")
        child.expect_exact("termination-reason")
        text = wait_for("the script's run", lambda: "end\n" in read(out_file) and read(out_file))
        lines = text.splitlines()
        self.assertEqual(text.count("P1="), 1, text)
        self.assertIn("P1=%s" % script, lines)
        self.assertIn("P2=h1", lines)
        self.assertIn("P3=ietf-netconf-notifications", lines)
        self.assertIn("P4=netconf-config-change", lines)
        self.assertIn("P7=ev", lines)
        self.assertIn("P8=127.0.0.1", lines)
        p5 = [l for l in lines if l.startswith("P5=")][0][3:]
        p6 = [l for l in lines if l.startswith("P6=")][0][3:]
        self.assertTrue(os.path.basename(p6).startswith("tessor-event-"), p6)
        self.assertTrue(p6.endswith(".xml"), p6)
        self.assertNotIn("/tmp/tessor-event", p6)
        self.assertIn("mode=700", lines)
        self.assertIn("netconf-config-change", text.split("file:")[1])
        self.assertTrue(p5)
        # The file is gone after the run.
        wait_for("the notification file's removal", lambda: not os.path.exists(p6))
        # The handler made by command is saved at exit like the other profiles.
        handlers = os.path.join(self.home, ".velorin", ".tessor_event_handlers.conf")
        self.assertFalse(os.path.exists(handlers))
        child.sendline("quit")
        child.expect(pexpect.EOF)
        self.assertIn("eventid h1 {", read(handlers))
        self.assertEqual(stat.S_IMODE(os.stat(handlers).st_mode), 0o600)


class TessorProfileLists(ServersCase):
    """The five list commands share one form; each keeps its own words."""
    PREFIX = "e2e_tessor_lists_"

    def test_list_commands_clear_with_their_own_words(self):
        lines = ["user-cfg create=u1 user-name=a no-password",
                 "device-cfg create=d1 server=10.0.0.1",
                 "event-handler-cfg create=h1 module-name=m event-name=e shell-script=/bin/true"]
        cases = [
            ("users-cfg", "No saved users found", "Deleting 1 saved users"),
            ("devices-cfg", "No saved devices found", "Deleting 1 saved devices"),
            ("event-handlers-cfg", "No saved event_handlers found",
             "Deleting 1 saved event_handlers"),
            ("sessions-cfg", "No saved sessions found", None),
            ("schema-servers-cfg", "No saved schema_servers found", None),
        ]
        script = [cmd + " clear" for cmd, _, _ in cases] + lines
        script += [cmd + " clear" for cmd, _, deleted in cases if deleted]
        script += [cmd for cmd, _, deleted in cases if deleted] + ["quit"]
        # Piped input: the lines are read as typed.
        proc = subprocess.run([self.TESSOR, "--no-config"], input="\n".join(script) + "\n",
                              capture_output=True, text=True, env=self.env, cwd=self.root,
                              timeout=CEILING)
        out = proc.stdout + proc.stderr
        self.assertEqual(proc.returncode, 0, out)
        for cmd, empty, deleted in cases:
            with self.subTest(cmd=cmd):
                self.assertIn(empty, out)
                if deleted:
                    self.assertIn(deleted, out)
                    self.assertIn(empty + " in memory", out)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
