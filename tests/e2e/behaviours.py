"""The behaviours that every platform shares, written once: each platform's
test class takes one of these with unittest.TestCase, and sets `runner`
(runners.py) in setUpClass; a case that the runner cannot express is left
out, for the reason the runner gives.  The cases are the shared tables of
cases.py."""

import cases
from common import display
from runners import Case, takes


class Output:
    def test_exact_bytes_on_each_kind_of_stdout(self):
        for kind in ("file", "pipe", "terminal"):
            if not takes(self.runner, kind):
                continue
            with self.subTest(kind):
                (r,) = self.runner.run([Case(["2"], kind)])
                # a terminal's own line discipline turns LF into CR LF
                newline = "\r\n" if kind == "terminal" else self.runner.newline
                self.assertEqual(r.output, display(2, newline))
                self.assertEqual((r.status, r.stderr), (0, b""))

    def test_each_argument_counts_as_read(self):
        found, env = self.runner.arguments()
        results = self.runner.run([Case(args, "file", env) for args, _ in found])
        for (args, count), r in zip(found, results):
            with self.subTest(args=[a[:20] for a in args]):
                self.assertEqual(r.output, display(count, self.runner.newline))
                self.assertEqual((r.status, r.stderr), (0, b""))


class Failures:
    def test_output_that_cannot_be_written_gives_status_1(self):
        ways = [way for way in cases.FAILURES if takes(self.runner, way[2])]
        self.assertTrue(ways)
        results = self.runner.run([Case([str(count)], stdout) for _, count, stdout, _, _ in ways])
        for (name, count, _, status, kept), r in zip(ways, results):
            with self.subTest(name):
                self.assertEqual((r.status, r.stderr), (status, b""))
                # the countdown went on through every change of second
                # (where the runner knows how long a run took)
                if r.elapsed is not None:
                    self.assertGreater(r.elapsed, count - 1 - 0.05)
                # (what a runner can read back: not /dev/full)
                if kept is not None and r.output is not None:
                    self.assertEqual(r.output, display(count, self.runner.newline)[:kept])


