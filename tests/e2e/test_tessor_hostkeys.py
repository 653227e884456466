"""Unknown SSH host keys in the tessor program, as OpenSSH treats them: the question with
the key type and fingerprint; no, Ctrl-C and a wrong fingerprint refuse and leave
known_hosts alone; yes or the fingerprint record the key, and the next connect asks
nothing; batch mode refuses at once and says how to add the key; a key of another type
recorded for the host is named, and the key offered is asked about all the same.

Usage: test_tessor_hostkeys.py <path of tessor>
"""
import os
import re
import subprocess
import sys
import unittest

import pexpect

from tessor_e2e import PASSWORD, PROMPT, USER, ServersCase

QUESTION = "Are you sure you want to continue connecting (yes/no/[fingerprint])? "


class TessorHostKeys(ServersCase):
    PREFIX = "e2e_tessor_hk_"

    def setUp(self):
        super().setUp()
        self.port = self.start_netconf(tls=False, tcp=False, known_host=False)["ssh"]
        self.known = os.path.join(self.home, ".ssh", "known_hosts")

    def known_text(self):
        try:
            with open(self.known) as f:
                return f.read()
        except OSError:
            return None

    def ask(self, child):
        child.sendline("connect server=127.0.0.1 user=%s password=%s ncport=%d"
                       % (USER, PASSWORD, self.port))
        child.expect_exact("The authenticity of host '[127.0.0.1]:%d' can't be established."
                           % self.port)
        child.expect(r"ECDSA key fingerprint is (SHA256:[A-Za-z0-9+/]+)\.")
        fingerprint = child.match.group(1)
        child.expect_exact(QUESTION)
        return fingerprint

    def refused(self, child):
        child.expect_exact("Host key verification failed")
        child.expect_exact(PROMPT)
        self.assertIsNone(self.known_text())
        # The prompt is back and the next command works.
        child.sendline("help")
        child.expect_exact(PROMPT)

    def test_no_refuses(self):
        child = self.start_tessor()
        self.ask(child)
        child.sendline("no")
        self.refused(child)

    def test_ctrl_c_refuses(self):
        # With the default break-key mode Ctrl-C ends the program, as it ends ssh.
        child = self.start_tessor()
        self.ask(child)
        child.sendintr()
        child.expect(pexpect.EOF)
        self.assertIsNone(self.known_text())

    def test_ctrl_c_in_command_break_mode_refuses_and_the_prompt_returns(self):
        child = self.start_tessor("--break-key-mode=command")
        self.ask(child)
        child.sendintr()
        self.refused(child)

    def test_other_answer_asks_again_then_wrong_fingerprint_is_not_taken(self):
        child = self.start_tessor()
        fingerprint = self.ask(child)
        child.sendline("maybe")
        child.expect_exact("Please type 'yes', 'no' or the fingerprint: ")
        child.sendline(fingerprint.lower())
        child.expect_exact("Please type 'yes', 'no' or the fingerprint: ")
        child.sendline("no")
        self.refused(child)

    def test_yes_records_and_the_next_connect_asks_nothing(self):
        child = self.start_tessor()
        self.ask(child)
        child.sendline("yes")
        child.expect_exact("recorded in")
        child.expect_exact("%s@127.0.0.1> " % USER)
        text = self.known_text()
        self.assertIsNotNone(text)
        self.assertIn("[127.0.0.1]:%d ecdsa-sha2-nistp256 " % self.port, text)
        child.sendline("quit")
        child.expect(pexpect.EOF)

        child = self.start_tessor()
        self.connect(child, self.port)
        self.assertNotIn("authenticity", child.before)
        self.assertEqual(self.known_text(), text)

    def test_the_fingerprint_accepts(self):
        child = self.start_tessor()
        fingerprint = self.ask(child)
        child.sendline(fingerprint)
        child.expect_exact("%s@127.0.0.1> " % USER)
        self.assertIn("[127.0.0.1]:%d " % self.port, self.known_text())

    def test_batch_mode_refuses_at_once(self):
        command = ("connect server=127.0.0.1 user=%s password=%s ncport=%d"
                   % (USER, PASSWORD, self.port))
        child = self.spawn_args(["--no-config", "--batch-mode", "--run-command=" + command])
        child.expect_exact("Host key verification failed")
        child.expect(pexpect.EOF)
        out = child.before
        child.close()
        self.assertNotIn("continue connecting", out)
        self.assertIn("ssh-keyscan -p %d" % self.port, re.sub(r"\s+", " ", out))
        self.assertIsNone(self.known_text())

    def test_a_key_of_another_type_is_said_and_asked_about(self):
        # Only an ed25519 key is recorded for the server, which offers its ECDSA key.
        other = os.path.join(self.root, "other_key")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(other + ".pub") as f:
            recorded = "[127.0.0.1]:%d %s\n" % (self.port, " ".join(f.read().split()[:2]))
        os.makedirs(os.path.dirname(self.known), mode=0o700, exist_ok=True)
        said = ("a host key of another type is known for [127.0.0.1]:%d: ssh-ed25519 in %s "
                "line 1" % (self.port, self.known))
        for how in ("terminal", "batch"):
            with self.subTest(how=how):
                with open(self.known, "w") as f:
                    f.write(recorded)
                command = ("connect server=127.0.0.1 user=%s password=%s ncport=%d"
                           % (USER, PASSWORD, self.port))
                if how == "terminal":
                    child = self.start_tessor()
                    child.sendline(command)
                    child.expect_exact("ECDSA key fingerprint is")
                    child.expect_exact(said[0].upper() + said[1:] + ".")
                    child.expect_exact(QUESTION)
                    child.sendline("yes")
                    child.expect_exact("%s@127.0.0.1> " % USER)
                    # Recorded beside the other key, which stays.
                    self.assertTrue(self.known_text().startswith(recorded))
                    self.assertIn("[127.0.0.1]:%d ecdsa-sha2-nistp256 " % self.port,
                                  self.known_text())
                else:
                    child = self.spawn_args(["--no-config", "--batch-mode",
                                             "--run-command=" + command])
                    child.expect(pexpect.EOF)
                    out = re.sub(r"\s+", " ", child.before)
                    self.assertIn("no ECDSA host key is known for [127.0.0.1]:%d" % self.port,
                                  out)
                    self.assertIn(said, out)
                    self.assertNotIn("no host key is known", out)
                    self.assertEqual(self.known_text(), recorded)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
