"""rawrpc, action, get-locks, release-locks, save, nvsave and get-walk of the tessor
program against the NETCONF test server, checked in its request log: a raw body, typed
or from a file, arrives byte for byte inside the client's own <rpc>, a body that would
break the message is refused with nothing sent; an action under a list entry asks for
the missing key; locks are taken and given back in order, retried while held, cleaned up
on a time-out, a fatal refusal or the break key; save commits then copies to startup;
get-walk pages until the end, stops on q, never asks in batch mode or of piped lines,
and an assigned walk puts every page into its variable or file.

Usage: test_tessor_moreops.py <path of tessor>
"""
import os
import re
import subprocess
import sys
import time
import unittest

from tessor_e2e import CEILING, PASSWORD, USER, ServersCase, close_child

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
VT_NS = "urn:velorin:params:xml:ns:yang:velorin-test"


def rpc_bodies(log):
    """The content of every <rpc> the server received, in order."""
    return re.findall(r"<rpc [^>]*>(.*?)</rpc>", log, re.S)


class TessorMoreOps(ServersCase):
    PREFIX = "e2e_tessor_mo_"

    def netconf_client(self, *extra):
        port = self.start_netconf(ssh=False, tls=False, extra=("--actions",))["tcp"]
        child = self.start_tessor(*(MODULES + list(extra)))
        self.connect(child, port, transport="tcp")
        return child

    def write(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_rawrpc_sends_the_body_as_written(self):
        child = self.netconf_client()
        # Odd spacing, a comment, both quote styles, a prefix of the user's own: all
        # kept, since the body is never read against a schema.
        body = ("<get-config>\n  <source><running/></source>\n"
                "  <!-- only the settings -->\n"
                "  <filter type='subtree'><t:settings xmlns:t=\"%s\"/></filter>\n"
                "</get-config>" % VT_NS)
        path = self.write("get-settings.xml", '<?xml version="1.0"?>\n' + body)
        out = self.run_line(child, "rawrpc @%s" % path, "RPC Data Reply")
        self.assertIn("velorin-test", out)  # the sample hostname
        self.assertIn(body, rpc_bodies(self.requests()))
        # Typed as the rpc parameter.
        typed = "<validate><source><running/></source></validate>"
        self.run_line(child, "rawrpc rpc='%s'" % typed, "RPC OK Reply")
        self.assertEqual(rpc_bodies(self.requests())[-1], typed)

    def test_rawrpc_data_reply_is_no_failure_under_reply_checks(self):
        # The body is the user's own, so the reply is not checked against the rawrpc
        # command's schema: a data reply is a success, and a script with reply errors on
        # goes on to its next line.
        child = self.netconf_client()
        body = ("<get-config><source><running/></source><filter type=\"subtree\">"
                "<t:settings xmlns:t=\"%s\"/></filter></get-config>" % VT_NS)
        out = self.run_line(child, "rawrpc rpc='%s'" % body, "RPC Data Reply", "velorin-test")
        self.assertNotIn("validation", out)
        self.run_line(child, "$$check-replies-error = true", "System variable set")
        script = self.write("raw-then-get.tsr",
                            "rawrpc rpc='%s'\n"
                            "sget-config source=running target=/interfaces\n" % body)
        out = self.run_line(child, "run script=%s" % script, "velorin-test", "interface eth0")
        self.assertNotIn("validation", out)
        names = [re.match(r"\s*<([\w-]+)", b).group(1) for b in rpc_bodies(self.requests())]
        self.assertEqual(names[-3:], ["get-config"] * 3)
        self.assertIn("<t:settings", rpc_bodies(self.requests())[-2])

    def test_rawrpc_refuses_a_body_that_would_break_the_message(self):
        child = self.netconf_client()
        # Positive control: a good file goes out.
        good = self.write("good.xml", "<discard-changes/>")
        self.run_line(child, "rawrpc @%s" % good, "RPC OK Reply")
        sent = len(rpc_bodies(self.requests()))
        cases = [
            ("unclosed", "<get-config><source><running/></source>", "not well-formed"),
            ("two elements", "<discard-changes/><discard-changes/>", "exactly one element"),
            ("an rpc itself", '<rpc message-id="7"><discard-changes/></rpc>', "itself an <rpc>"),
            ("text outside", "now <discard-changes/>", "text outside"),
            ("empty", "   \n", "empty"),
        ]
        for name, text, message in cases:
            with self.subTest(case=name):
                path = self.write("bad.xml", text)
                out = self.run_line(child, "rawrpc @%s" % path, message)
                self.assertIn("Error:", out)
        self.run_line(child, "rawrpc", "missing 'rpc' parameter")
        self.assertEqual(len(rpc_bodies(self.requests())), sent)

    def test_action_under_a_list_entry(self):
        child = self.netconf_client(self.modpath(), "--module=velorin-ops")
        # The key of the list entry is asked for, then the action goes out.
        child.sendline("action target=/ports/port/reset")
        child.expect_exact("<name>")
        out = self.run_line(child, "p7", "RPC Data Reply")
        self.assertIn("reset p7", out)
        body = rpc_bodies(self.requests())[-1]
        # The wrapper is in the YANG namespace (RFC 7950 section 7.15.2).
        self.assertRegex(body, r'^<(\w+:)?action [^>]*"urn:ietf:params:xml:ns:yang:1"')
        self.assertIn("<name>p7</name>", body)
        self.assertIn("<reset", body)
        # Not an action: refused, nothing sent.
        sent = len(rpc_bodies(self.requests()))
        out = self.run_line(child, "action target=/ports", "not a valid YANG action")
        self.assertIn("Error:", out)
        self.assertEqual(len(rpc_bodies(self.requests())), sent)

    def test_restconf_sessions_refuse_both(self):
        log = os.path.join(self.root, "restconf-requests.log")
        port = self.start_restconf(extra=("--request-log", log))
        child = self.start_tessor(*MODULES)
        self.connect(child, port, transport="tcp", extra="protocols=restconf")
        # Positive control: a retrieval reaches the server's log.
        self.run_line(child, "sget-config source=running target=/interfaces",
                      "REST Data Reply")
        with open(log, encoding="utf-8", errors="replace") as f:
            before = f.read()
        self.assertRegex(before, r"(?m)^GET ")
        for line in ("rawrpc rpc='<discard-changes/>'",
                     "action target=/interfaces/interface/name"):
            with self.subTest(line=line):
                out = self.run_line(child, line)
                self.assertRegex(out, "rawrpc needs a NETCONF session; this one speaks "
                                      "RESTCONF|not a valid YANG action")
        with open(log, encoding="utf-8", errors="replace") as f:
            self.assertEqual(f.read(), before)


def datastore_ops(log, op):
    """The datastores of every <lock> or <unlock> (op) in the request log, in order."""
    return re.findall(r"<%s(?:\s[^>]*)?>\s*<target>\s*<(running|candidate|startup)\s*/>" % op, log)


class TessorLocksAndSave(ServersCase):
    PREFIX = "e2e_tessor_ls_"

    def client(self, *server_extra, tessor_extra=()):
        port = self.start_netconf(ssh=False, tls=False, extra=server_extra)["tcp"]
        child = self.start_tessor(*(MODULES + list(tessor_extra)))
        self.connect(child, port, transport="tcp")
        return child

    def wait_for_log(self, predicate, ceiling=60):
        """Waits until the request log satisfies predicate (a generous ceiling only)."""
        end = time.time() + ceiling
        while time.time() < end:
            if predicate(self.requests()):
                return True
            time.sleep(0.1)
        return False

    def test_get_locks_and_release_locks_in_order(self):
        child = self.client()
        self.run_line(child, "get-locks", "get-locks finished OK")
        log = self.requests()
        self.assertEqual(datastore_ops(log, "lock"), ["running", "candidate", "startup"])
        self.run_line(child, "get-locks", "locks are already active")
        self.assertEqual(len(datastore_ops(self.requests(), "lock")), 3)
        self.run_line(child, "release-locks")
        self.assertTrue(self.wait_for_log(
            lambda l: len(datastore_ops(l, "unlock")) == 3), self.requests())
        self.assertEqual(datastore_ops(self.requests(), "unlock"),
                         ["running", "candidate", "startup"])
        self.run_line(child, "release-locks", "locks are not active")
        # Bad input runs nothing.
        self.run_line(child, "get-locks lock-timeout=soon", "Error")
        self.assertEqual(len(datastore_ops(self.requests(), "lock")), 3)

    def test_a_held_candidate_is_retried_until_free_or_the_timeout(self):
        cases = [
            # (server hold of the candidate, get-locks line, text shown, locked, unlocked)
            ("candidate:2", "get-locks retry-interval=1 lock-timeout=60",
             "get-locks finished OK", ["running", "candidate", "startup"], []),
            # Startup is locked while the candidate waits; the clean-up gives back both.
            ("candidate:600", "get-locks retry-interval=1 lock-timeout=3",
             "get-locks timeout", None, ["running", "startup"]),
        ]
        for hold, line, shown, locked, unlocked in cases:
            with self.subTest(hold=hold):
                child = self.client("--lock-hold", hold)
                self.run_line(child, line, shown)
                self.assertTrue(self.wait_for_log(
                    lambda l: datastore_ops(l, "unlock") == unlocked), self.requests())
                ops = datastore_ops(self.requests(), "lock")
                self.assertGreaterEqual(ops.count("candidate"), 2)
                self.assertEqual(ops[0], "running")
                if locked is not None:
                    self.assertEqual(sorted(set(ops)), sorted(locked))
                else:
                    # The session is free again: nothing is held, a new run may start.
                    self.run_line(child, "release-locks", "locks are not active")
                close_child(child)
                self.netconf.terminate()
                self.netconf.wait()
                os.remove(self.request_log)

    def test_a_fatal_refusal_cleans_up_at_once(self):
        child = self.client("--lock-refuse", "candidate:access-denied")
        out = self.run_line(child, "get-locks lock-timeout=0", "starting cleanup")
        self.assertIn("Error", out)
        self.assertTrue(self.wait_for_log(
            lambda l: datastore_ops(l, "unlock") == ["running"]), self.requests())
        # Nothing left locked or running: the state is cleared and the session is usable.
        self.run_line(child, "release-locks", "locks are not active")
        self.run_line(child, "sget-config source=running target=/interfaces", "interface eth0")

    def test_break_releases_what_is_held(self):
        child = self.client("--lock-hold", "candidate:600",
                            tessor_extra=("--break-key-mode=command",))
        child.sendline("get-locks retry-interval=1 lock-timeout=0")
        self.assertTrue(self.wait_for_log(
            lambda l: datastore_ops(l, "lock").count("candidate") >= 2), self.requests())
        child.sendintr()
        self.assertTrue(self.wait_for_log(
            lambda l: datastore_ops(l, "unlock") == ["running", "startup"]), self.requests())
        self.run_line(child, "release-locks", "locks are not active")

    def test_save(self):
        child = self.client()
        self.run_line(child, "$$autonvsave = true", "System variable set")
        self.run_line(child, "save")
        self.assertTrue(self.wait_for_log(lambda l: "<copy-config" in l), self.requests())
        body = rpc_bodies(self.requests())
        names = [re.match(r"\s*<([\w-]+)", b).group(1) for b in body]
        self.assertEqual(names[-2:], ["commit", "copy-config"])
        self.assertRegex(body[-1], r"<target>\s*<startup\s*/>\s*</target>")
        self.assertRegex(body[-1], r"<source>\s*<running\s*/>\s*</source>")
        # autonvsave off: the commit only.
        self.run_line(child, "$$autonvsave = false", "System variable set")
        mark = len(rpc_bodies(self.requests()))
        self.run_line(child, "save")
        self.assertTrue(self.wait_for_log(lambda l: len(rpc_bodies(l)) > mark))
        out = self.run_line(child, "sget-config source=running target=/interfaces",
                            "interface eth0")
        names = [re.match(r"\s*<([\w-]+)", b).group(1)
                 for b in rpc_bodies(self.requests())[mark:]]
        self.assertEqual(names, ["commit", "get-config"])
        # nvsave ignores autonvsave.
        self.run_line(child, "nvsave")
        self.assertTrue(self.wait_for_log(
            lambda l: re.match(r"\s*<copy-config", rpc_bodies(l)[-1]) is not None))

    def test_save_without_distinct_startup(self):
        child = self.client("--no-candidate", "--no-startup")
        # Positive control: the session sends and the log records it.
        self.run_line(child, "sget-config source=running target=/interfaces", "interface eth0")
        mark = len(rpc_bodies(self.requests()))
        self.run_line(child, "save", "No distinct save operation needed")
        self.run_line(child, "nvsave", "server does not support distinct startup")
        self.assertEqual(len(rpc_bodies(self.requests())), mark)


WALK = "get-walk list-target=/ietf-interfaces:interfaces/interface count=1"


def get_bulks(log):
    return [b for b in rpc_bodies(log) if "<get-bulk" in b]


class TessorGetWalk(ServersCase):
    PREFIX = "e2e_tessor_gw_"

    def client(self, *server_extra):
        port = self.start_netconf(ssh=False, tls=False, extra=server_extra)["tcp"]
        child = self.start_tessor(*MODULES)
        self.connect(child, port, transport="tcp")
        return child, port

    def test_pages_until_the_end_or_q(self):
        child, _ = self.client("--get-bulk")
        # Two interfaces, one per page: one question between them.
        out = self.run_line(child, WALK, "lo0", "Press Enter to continue, q to quit get-walk")
        self.assertNotIn("eth0", out)
        out = self.run_line(child, "", "eth0", "get-walk has completed")
        self.assertNotIn("Press Enter", out)
        pages = get_bulks(self.requests())
        self.assertEqual(len(pages), 2)
        self.assertNotIn("last-keys", pages[0])
        self.assertRegex(pages[1], r"<last-keys>.*lo0.*</last-keys>")
        # q ends the walk without another request; the prompt is the user's again.
        self.run_line(child, WALK, "Press Enter to continue")
        self.run_line(child, "q")
        self.run_line(child, "sget-config source=running target=/interfaces", "interface eth0")
        self.assertEqual(len(get_bulks(self.requests())), 3)

    def test_batch_mode_fetches_every_page_without_asking(self):
        _, port = self.client("--get-bulk")
        run = subprocess.run(
            [self.TESSOR, "--no-config", "--batch-mode", "--server=127.0.0.1",
             "--user=%s" % USER, "--password=%s" % PASSWORD, "--ncport=%d" % port,
             "--transport=tcp", "--run-command=" + WALK] + MODULES,
            env=self.env, cwd=self.root, stdin=subprocess.DEVNULL, capture_output=True,
            text=True, timeout=120)
        out = run.stdout + run.stderr
        self.assertIn("get-walk has completed", out)
        self.assertNotIn("Press Enter", out)
        self.assertEqual(len(get_bulks(self.requests())), 2)

    def test_a_script_walks_every_page_and_runs_its_next_line(self):
        child, _ = self.client("--get-bulk")
        script = os.path.join(self.root, "walk.tsr")
        with open(script, "w", encoding="utf-8") as f:
            f.write(WALK + "\nsget-config source=running target=/interfaces\n")
        out = self.run_line(child, "run script=%s" % script, "get-walk has completed",
                            "interface eth0")
        self.assertNotIn("Press Enter", out)
        names = [re.match(r"\s*<([\w-]+)", b).group(1) for b in rpc_bodies(self.requests())]
        self.assertEqual(names[-3:], ["get-bulk", "get-bulk", "get-config"])
        # Typed at the prompt the same walk asks again (the user's line is the answer).
        self.run_line(child, WALK, "Press Enter to continue")
        self.run_line(child, "q")

    def test_an_assignment_takes_every_page(self):
        child, _ = self.client("--get-bulk")
        # Into a variable: every page, unasked; the assignment's OK comes once, after the
        # last page, never for a part.
        out = self.run_line(child, "$x = " + WALK, "get-walk has completed")
        out += self.run_line(child, "show var x", "eth0")
        self.assertNotIn("Press Enter", out)
        self.assertIn("lo0", out[out.index("show var x"):])
        self.assertRegex(out[out.index("get-walk has completed"):], r"\nOK\s")
        self.assertNotRegex(out[:out.index("get-walk has completed")], r"\nOK\s")
        self.assertEqual(len(get_bulks(self.requests())), 2)
        # Into a file: every page there, and only there.
        path = os.path.join(self.root, "walk.xml")
        out = self.run_line(child, "@%s = %s" % (path, WALK), "get-walk has completed")
        self.assertNotIn("Press Enter", out)
        self.assertNotIn("lo0", out)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("lo0", text)
        self.assertIn("eth0", text)
        self.assertEqual(len(get_bulks(self.requests())), 4)

    def test_piped_lines_are_commands_never_answers(self):
        _, port = self.client("--get-bulk")
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, port))
        after = ["$$x = 7", "show var x"]
        # All at once: every page is fetched, and the lines after the walk run as typed.
        status, out = self.run_piped(MODULES, [connect, WALK] + after)
        self.assertNotIn("Press Enter", out)
        self.assertIn("get-walk has completed", out)
        self.assertRegex(out[out.index("get-walk has completed"):], r"x\s*7")
        self.assertEqual(len(get_bulks(self.requests())), 2)
        self.assertEqual(status, 0, out)
        # Slowly, one line once the one before is done: the same.
        proc = subprocess.Popen([self.TESSOR, "--no-config"] + MODULES, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env,
                                cwd=self.root)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        proc.stdin.write((connect + "\n" + WALK + "\n").encode())
        proc.stdin.flush()
        self.wait_requests("the walk's last page", lambda log: len(get_bulks(log)) == 4)
        out, _ = proc.communicate(("\n".join(after) + "\nquit\n").encode(), timeout=CEILING)
        out = out.decode("utf-8", "replace")
        self.assertNotIn("Press Enter", out)
        self.assertRegex(out[out.index("get-walk has completed"):], r"x\s*7")
        self.assertEqual(len(get_bulks(self.requests())), 4)

    def test_a_server_without_get_bulk(self):
        child, _ = self.client()
        self.run_line(child, "sget-config source=running target=/interfaces", "interface eth0")
        mark = len(rpc_bodies(self.requests()))
        self.run_line(child, WALK, "get-bulk is not supported by the server")
        self.assertEqual(len(rpc_bodies(self.requests())), mark)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
