"""The command language of the tessor program from the outside: aliases kept between
runs, replies assigned to variables and files, the user variables file across a restart,
and scripts with parameters, nested conditionals, loops, eval and the run stack's depth
limit.

Usage: test_tessor_cmdlang.py <path of tessor>
"""
import os
import sys
import unittest

import pexpect

from tessor_e2e import PASSWORD, PROMPT, USER, ServersCase, read_text, wait_for

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
GET = "get-config source=running"
IF_NS = "urn:ietf:params:xml:ns:yang:ietf-interfaces"

# Nested if/elif/else over the parameters, a bounded loop and eval into variables; each
# result goes to a file of its own, the last line refers to the parameter never given.
SCRIPT = """\
$a = $1
$c = $3
$out = 'none'
if "$a = 'b'"
  if "$c = 'x'"
    $out = 'b-x'
  else
    $out = 'b'
  end
elif "$a = 'b'"
  $out = 'never'
else
  $out = 'other'
end
$i = 0
while 'true()' maxloops=3
  $i = eval '$i + 1'
end
$n = eval 'count(/nothing) + 40 + $i'
@out.txt = $out
@loops.txt = $i
@n.txt = $n
@done.txt = 'done'
$two = $2
"""


class TessorCmdLang(ServersCase):
    PREFIX = "e2e_tessor_cmdlang_"

    def velorin(self, name):
        return os.path.join(self.home, ".velorin", name)

    def quit(self, child):
        child.sendline("quit")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)

    def test_aliases_kept_between_runs(self):
        child = self.start_tessor()
        self.run_line(child, "alias zz='%s'" % GET, "Added alias 'zz'")
        self.run_line(child, "alias ab=eval", "Added alias 'ab'")
        # A bad new value keeps the old one.
        self.run_line(child, "alias ab='x", "Error: invalid alias value")
        out = self.run_line(child, "aliases", "zz='%s'" % GET)
        self.assertLess(out.index("ab=eval"), out.index("zz='"))
        # The first word expands: the line becomes a get-config.
        self.run_line(child, "zz", "Error: Not connected to server.")
        self.quit(child)
        self.assertEqual(read_text(self.velorin(".tessor_aliases")),
                         "ab=eval\nzz='%s'\n" % GET)

        child = self.start_tessor()
        self.run_line(child, "alias zz", "zz='%s'" % GET)
        self.run_line(child, "unset name=zz", "Deleted alias 'zz'")
        self.quit(child)
        self.assertEqual(read_text(self.velorin(".tessor_aliases")), "ab=eval\n")

        child = self.start_tessor()
        self.run_line(child, "alias zz", "Error: alias 'zz' not found")
        self.run_line(child, "alias ab", "ab=eval")
        self.quit(child)

    def test_replies_to_variables_and_files(self):
        ports = self.start_netconf()
        child = self.start_tessor(*MODULES)
        self.connect(child, ports["tcp"], transport="tcp")
        self.run_line(child, "$$x = " + GET, "OK")
        self.run_line(child, "uservars save", "Saved global user variables OK")
        self.run_line(child, "$$later = 'changed'", "OK")

        # A result file is written once; a second time it exists; empty deletes it.
        out_xml = os.path.join(self.root, "out.xml")
        self.run_line(child, "@out.xml = " + GET)
        wait_for("out.xml", lambda: "</data>" in (read_text(out_xml) if os.path.exists(out_xml)
                                                  else ""))
        self.assertIn("<interfaces", read_text(out_xml))
        self.assertIn(IF_NS, read_text(out_xml))
        self.run_line(child, "@out.xml = " + GET,
                      "Error: assignment file 'out.xml' already exists")
        self.assertIn("<interfaces", read_text(out_xml))
        self.run_line(child, "@out.xml =", "OK")
        self.assertFalse(os.path.exists(out_xml))
        self.quit(child)

        # The exit save is not refused as another client's change: the later variable
        # is in the file, and the reply with its lists comes back in a new process.
        saved = read_text(self.velorin("tessor_uservars.xml"))
        self.assertIn("changed", saved)
        self.assertIn("eth0", saved)
        self.assertNotIn("Another client", saved)
        child = self.start_tessor(*MODULES)
        self.run_line(child, "@x.xml = $x", "OK")
        self.run_line(child, "@later.txt = $later", "OK")
        x_xml = read_text(os.path.join(self.root, "x.xml"))
        for word in ("eth0", "lo0", IF_NS):
            self.assertIn(word, x_xml)
        self.assertIn("changed", read_text(os.path.join(self.root, "later.txt")))
        self.quit(child)

    def test_scripts(self):
        script = os.path.join(self.root, "params.tsc")
        with open(script, "w") as f:
            f.write(SCRIPT)
        child = self.start_tessor()
        child.sendline("run script=%s P1=b P3=x" % script)
        # The last line names $2, which run never set: the script stops there.
        child.expect_exact("Variable assignment failed ($two = $2) (variable not found)")
        done = os.path.join(self.root, "done.txt")
        wait_for("the script's last file", lambda: os.path.exists(done))
        self.assertEqual(read_text(os.path.join(self.root, "out.txt")).strip(), "b-x")
        self.assertEqual(read_text(os.path.join(self.root, "loops.txt")).strip(), "3")
        self.assertEqual(read_text(os.path.join(self.root, "n.txt")).strip(), "43")

        # A script that runs itself ends at the run stack's depth limit, and the
        # program goes on.
        selfrun = os.path.join(self.root, "self.tsc")
        with open(selfrun, "w") as f:
            f.write("run script=%s\n" % selfrun)
        self.run_line(child, "run script=%s" % selfrun, "Error: cannot run script '%s'" % selfrun)
        self.run_line(child, "alias q=quit", "Added alias 'q'")
        child.sendline("q")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)

    def test_uservars_clear_empties_the_file_at_exit(self):
        child = self.start_tessor()
        self.run_line(child, "$$g = 'kept'", "OK")
        self.quit(child)
        self.assertIn("<name>g</name>", read_text(self.velorin("tessor_uservars.xml")))
        child = self.start_tessor()
        self.run_line(child, "uservars clear", "Deleted all global user variables from memory")
        self.run_line(child, "uservars clear", "No global user variables found")
        self.quit(child)
        saved = read_text(self.velorin("tessor_uservars.xml"))
        self.assertIn("vars", saved)
        self.assertNotIn("<var>", saved)

    def test_startup_script_runs_once(self):
        script = os.path.join(self.root, "start.tsc")
        with open(script, "w") as f:
            f.write("$v = 'from start'\n@start.txt = $v\n")
        child = self.start_tessor("--run-script=%s" % script)
        start = os.path.join(self.root, "start.txt")
        wait_for("the start-up script's file", lambda: os.path.exists(start))
        self.assertIn("from start", read_text(start))
        os.remove(start)
        self.run_line(child, "$w = 1", "OK")
        self.assertFalse(os.path.exists(start))
        self.quit(child)

    def test_branch_not_taken_runs_nothing(self):
        # Lines of a branch not taken neither go to the server nor fail for want of a
        # session or a command of that name; the script goes on after the block.
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        script = os.path.join(self.root, "branches.tsc")
        with open(script, "w") as f:
            f.write("if 'false()'\n"
                    "  sget /interfaces\n"
                    "  no-such-command\n"
                    "end\n"
                    "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp\n"
                    "if 'false()'\n"
                    "  discard-changes\n"
                    "  kill-session session-id=4242\n"
                    "  no-such-command\n"
                    "elif 'true()'\n"
                    "  @taken.txt = 'taken'\n"
                    "end\n"
                    "while 'false()'\n"
                    "  validate source=running\n"
                    "end\n"
                    "@after.txt = 'after'\n" % (USER, PASSWORD, port))
        status, out = self.run_piped(MODULES + ["--autoload=false"], ["run script=" + script])
        self.assertEqual(status, 0, out)
        self.assertNotIn("Error", out)
        self.assertEqual(read_text(os.path.join(self.root, "taken.txt")).strip(), "taken", out)
        self.assertEqual(read_text(os.path.join(self.root, "after.txt")).strip(), "after", out)
        sent = self.requests()
        for rpc in ("<discard-changes", "<kill-session", "<validate"):
            self.assertNotIn(rpc, sent)

    def test_byte_order_mark_is_no_part_of_the_first_line(self):
        # Editors on some systems start a saved script with a UTF-8 byte order mark.
        bom = "\ufeff"
        script = os.path.join(self.root, "bom.tsc")
        with open(script, "w", encoding="utf-8") as f:
            f.write(bom + "@first.txt = 'first'\n@second.txt = 'second'\n")
        status, out = self.run_piped([], [bom + "run script=" + script])
        self.assertEqual(status, 0, out)
        self.assertNotIn("Error", out)
        for name in ("first", "second"):
            self.assertEqual(read_text(os.path.join(self.root, name + ".txt")).strip(), name,
                             out)

if __name__ == "__main__":
    TessorCmdLang.TESSOR = sys.argv.pop(1)
    unittest.main()
