"""What tessor says about a save matches what the save does with the settings in force,
against the NETCONF test server (candidate and a distinct startup): the connect banner's
"Save operation mapped to" names the copy to startup only while $$autonvsave is on, and a
refused commit says that the final <copy-config> was canceled only when the save would
have sent one ($$autonvsave, and from configuration mode $$config-autosave). The server's
request log shows what was sent.

Usage: test_tessor_save_messages.py <path of tessor>
"""
import sys
import unittest

import pexpect

from tessor_e2e import ANY_PROMPT, ServersCase, close_child, editor_ready
from test_tessor_config import MODULES, PlainClient

LOCK_RUNNING = "<lock><target><running/></target></lock>"
CANCELED = "Final <copy-config> canceled because <commit> failed"
SET_DESC = "merge target=/interfaces/interface[name='eth0']/description value=saved"


class SaveMessages(ServersCase):
    PREFIX = "e2e_tessor_save_messages_"

    # ($$autonvsave, the banner's save operation)
    BANNERS = [
        ("false", "Save operation mapped to: commit (no copy to startup while $$autonvsave "
                  "is false)"),
        ("true", "Save operation mapped to: commit + copy-config <running> <startup>"),
    ]

    def test_the_banner_says_what_save_will_do(self):
        ports = self.start_netconf(tls=False, tcp=False)
        for autonvsave, banner in self.BANNERS:
            with self.subTest(autonvsave=autonvsave):
                child = self.start_tessor(*MODULES)
                self.run_line(child, "$$autonvsave = " + autonvsave)
                out = self.connect(child, ports["ssh"]).before
                self.assertIn(banner, out)
                child.sendline("quit")
                child.expect(pexpect.EOF)

    # (settings, lines that end in a save whose commit is refused, whether a copy was
    # planned)
    REFUSED = [
        (["$$autonvsave = false"], [SET_DESC, "save"], False),
        (["$$autonvsave = true"], [SET_DESC, "save"], True),
        (["$$autonvsave = true", "$$config-autosave = false"],
         ["config term", "interfaces interface eth0 description saved"], False),
        (["$$autonvsave = true", "$$config-autosave = true"],
         ["config term", "interfaces interface eth0 description saved"], True),
    ]

    def test_a_refused_commit_names_the_copy_only_when_one_was_planned(self):
        for settings, lines, planned in self.REFUSED:
            with self.subTest(settings=settings, lines=lines):
                ports = self.start_netconf(tls=False)
                # Another client holds running: every commit is refused.
                locker = PlainClient(ports["tcp"])
                self.addCleanup(locker.close)
                locker.ok(LOCK_RUNNING)
                child = self.start_tessor(*MODULES)
                for line in settings:
                    self.run_line(child, line)
                self.connect(child, ports["ssh"])
                out = ""
                for line in lines[:-1]:
                    out += self.run_line_any_prompt(child, line)
                editor_ready(child)
                child.sendline(lines[-1])
                child.expect_exact("RPC Error Reply")
                # The save's last word comes before the prompt that follows it.
                child.expect(ANY_PROMPT)
                out += child.before
                self.assertIn("<commit", self.requests())
                self.assertEqual(CANCELED in out, planned, out[-3000:])
                self.assertNotIn("<copy-config", self.requests())
                close_child(child)
                locker.close()
                self.netconf.terminate()
                self.netconf.wait()


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
