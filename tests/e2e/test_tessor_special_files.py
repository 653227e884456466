"""Paths that name no regular file (a FIFO, a folder) where tessor reads or replaces a
whole file: every kind is refused at once with the reason, or, where writing to a pipe is
plain intent, written only while a reader is there. Nothing waits in an open: the next
line runs, the FIFO stays a FIFO.

Usage: test_tessor_special_files.py <path of tessor>
"""
import os
import stat
import sys
import threading
import unittest

from tessor_e2e import ServersCase

NEXT = "log-info msg=next-line-ran"
SHOWN = "Info: next-line-ran"

# (what, tessor parameters, lines with {f} for the FIFO, the reason shown)
NO_REGULAR_FILE = "not a regular file"
CASES = [
    ("history save", [], ["history save={f}"], NO_REGULAR_FILE),
    ("history load", [], ["history load={f}"], NO_REGULAR_FILE),
    ("value from a file", [], ["$x = @{f}"], NO_REGULAR_FILE),
    ("run", [], ["run {f}"], NO_REGULAR_FILE),
    ("start script", ["--run-script={f}"], [], NO_REGULAR_FILE),
    ("timing statistics", [], ["start-rpc-timing statfile={f}"], "no reader on the pipe"),
    ("user variables load", [], ["uservars load={f}"], NO_REGULAR_FILE),
    ("user variables save", [], ["uservars save={f}"], NO_REGULAR_FILE),
    ("aliases load", [], ["aliases load={f}"], NO_REGULAR_FILE),
    ("aliases save", [], ["aliases save={f}"], NO_REGULAR_FILE),
    ("sessions load", [], ["sessions-cfg load={f}"], NO_REGULAR_FILE),
    ("sessions save", [], ["sessions-cfg save={f}"], NO_REGULAR_FILE),
    ("devices load", [], ["devices-cfg load={f}"], NO_REGULAR_FILE),
    ("users save", [], ["users-cfg save={f}"], NO_REGULAR_FILE),
    ("event handlers save", [], ["event-handlers-cfg save={f}"], NO_REGULAR_FILE),
    ("test suites load", [], ["test-suite load={f}"], NO_REGULAR_FILE),
    ("test suites save", [], ["test-suite save={f}"], NO_REGULAR_FILE),
    ("aliases file at exit", [], ["$$aliases-file = {f}", "alias kept=show", NEXT],
     NO_REGULAR_FILE),
    ("user variables file at exit", [], ["$$uservars-file = {f}", "$kept = 1", NEXT],
     NO_REGULAR_FILE),
]


class SpecialFiles(ServersCase):
    PREFIX = "e2e_tessor_special_"

    def fifo(self, name="fifo"):
        path = os.path.join(self.root, name)
        os.mkfifo(path)
        return path

    def assert_still_fifo(self, path):
        self.assertTrue(stat.S_ISFIFO(os.stat(path).st_mode), path)

    def test_each_path_kind_is_refused_at_once_with_the_reason(self):
        for what, args, lines, reason in CASES:
            with self.subTest(what):
                fifo = self.fifo(what.replace(" ", "-"))
                lines = [line.format(f=fifo) for line in lines] + [NEXT]
                _, out = self.run_piped([a.format(f=fifo) for a in args], lines)
                self.assertIn(SHOWN, out)
                self.assertIn(reason, out)
                self.assertIn(fifo, out)
                self.assert_still_fifo(fifo)

    def test_a_pipe_with_a_reader_takes_the_timing_statistics(self):
        fifo = self.fifo()
        got = []
        reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
        reader.start()
        try:
            _, out = self.run_piped([], ["start-rpc-timing statfile=%s" % fifo,
                                         "stop-rpc-timing", NEXT])
        finally:
            if reader.is_alive():
                # Ends the reader's open should tessor never have opened the FIFO.
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            reader.join()
        self.assertIn(SHOWN, out)
        self.assertNotIn("Could not open RPC timing stats file", out)
        self.assertEqual(got, [b""])
        self.assert_still_fifo(fifo)

    def test_rawrpc_file_that_is_a_fifo_or_a_folder(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        child = self.start_tessor()
        self.connect(child, port, transport="tcp")
        fifo = self.fifo()
        folder = os.path.join(self.root, "folder")
        os.mkdir(folder)
        mark = len(self.requests())
        for path in (fifo, folder):
            with self.subTest(path):
                out = self.run_line(child, "rawrpc rpc=@%s" % path, NO_REGULAR_FILE)
                self.assertNotIn("not found", out)
        self.assertEqual(len(self.requests()), mark)
        self.assert_still_fifo(fifo)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
