"""The behaviours that every platform shares, written once: each platform's
test class takes one of these with unittest.TestCase, and sets `runner`
(the runners package) in setUpClass; a case that the runner cannot
express is left out, for the reason the runner gives.  The cases are the
shared tables of cases.py; planned() lists every case that they run, for
a runner that runs a whole batch at once (FreeDOS's boot) to run them
all together."""

import cases
from common import display
from runners import Case, side_by_side, takes


def exact_bytes_cases(runner):
    """A run of 2 on each kind of stdout that `runner` takes; on the
    runner's fast clock where it has one for the runs that time nothing
    (`fast`: their environment), as these time nothing."""
    env = runner.fast() if hasattr(runner, "fast") else None
    return [Case(["2"], kind, env) for kind in ("file", "pipe", "terminal")
            if takes(runner, kind)]


def argument_cases(runner, share=(0, 1)):
    """(case, count shown, rows) of each of the runner's argument cases;
    of those, with `share` (k, n), every n-th from the k-th: for a runner
    whose runs take real time to share them out among n groups."""
    found, env = runner.arguments()
    k, n = share
    return [(Case(p.args, "file", env), p.count, p.rows) for p in found][k::n]


def run_arguments(runner, found):
    """The results of the argument cases `found` (argument_cases()), in
    order.  Where the runner starts each run as a process of its own
    (`apart`: the number at once), those that show no count, which end at
    once and start no countdown, run side by side; the others one after
    the other, as each keeps a core busy."""
    apart = getattr(runner, "apart", 1)
    if apart < 2:
        return runner.run([case for case, _, _ in found])
    at_once = [i for i, (_, count, _) in enumerate(found) if count == 0]
    rest = [i for i in range(len(found)) if i not in at_once]
    results = dict(zip(rest, runner.run([found[i][0] for i in rest])))
    shares = [at_once[k::apart] for k in range(apart)]
    for share, ran in zip(shares, side_by_side(runner, [[found[i][0] for i in share]
                                                        for share in shares])):
        results.update(zip(share, ran))
    return [results[i] for i in range(len(found))]


def failure_cases(runner):
    """(row of cases.FAILURES, case) of each way of failing that `runner`
    takes."""
    return [(row, Case([str(row.count)], row.stdout)) for row in cases.FAILURES
            if takes(runner, row.stdout)]


def planned(runner, share=(0, 1), failures=True):
    """Every case that the shared behaviours run with `runner`: those of
    Output, with its `share` of the argument cases, and of Failures when
    `failures`."""
    return [*exact_bytes_cases(runner), *(case for case, _, _ in argument_cases(runner, share)),
            *(case for _, case in failure_cases(runner) if failures)]


def check_rows(test, runner, ran, tables):
    """Holds the rows of `tables` (row classes of cases.py) that `runner`
    runs to exactly those, `ran`, that none of its reasons leaves out."""
    reasons = runner.left_out()
    for row in cases.ROWS:
        if not isinstance(row, tables):
            continue
        why = [name for name, leaves in reasons.items() if leaves(row)]
        with test.subTest(row=row.name):
            if row in ran:
                test.assertEqual(why, [], "run, yet left out")
            else:
                test.assertTrue(why, "left out for no reason the runner names")


def argument_rows(runner):
    """The rows that the runner's argument cases, and the exact bytes on
    each kind of stdout, run: those of the argument tables, and the
    outputs of the counts that they show."""
    found, _ = runner.arguments()
    ran = {row for p in found for row in p.rows}
    shown = {p.count for p in found} | {2 for _ in exact_bytes_cases(runner)}
    return ran | {row for row in cases.ROWS if isinstance(row, cases.Output)
                  and row.count in shown}


class Output:
    # the share of the argument cases that the class runs (argument_cases())
    share = (0, 1)

    def test_exact_bytes_on_each_kind_of_stdout(self):
        for case in exact_bytes_cases(self.runner):
            kind = case.stdout
            with self.subTest(kind):
                (r,) = self.runner.run([case])
                # a terminal's own line discipline turns LF into CR LF
                newline = "\r\n" if kind == "terminal" else self.runner.newline
                self.assertEqual(r.output, display(2, newline))
                self.assertEqual((r.status, r.stderr), (0, b""))

    def test_each_argument_counts_as_read(self):
        found = argument_cases(self.runner, self.share)
        results = run_arguments(self.runner, found)
        for (case, count, rows), r in zip(found, results):
            with self.subTest(rows=[row.name for row in rows], args=[a[:20] for a in case.args]):
                self.assertEqual(r.output, display(count, self.runner.newline))
                self.assertEqual((r.status, r.stderr), (0, b""))

    def test_each_row_runs_or_is_left_out_for_a_named_reason(self):
        # the argument tables and the outputs, all of the argument cases
        # whatever the share
        check_rows(self, self.runner, argument_rows(self.runner),
                   (cases.Rule, cases.Argv, cases.Wide, cases.DosTail, cases.Output))


class Failures:
    def test_output_that_cannot_be_written_gives_status_1(self):
        ways = failure_cases(self.runner)
        self.assertTrue(ways)
        results = self.runner.run([case for _, case in ways])
        for (row, _), r in zip(ways, results):
            count, kept = row.count, row.kept
            with self.subTest(row.way, row=row.name):
                self.assertEqual((r.status, r.stderr), (row.status, b""))
                # the countdown went on through every change of second
                # (where the runner knows how long a run took)
                if r.elapsed is not None:
                    self.assertGreater(r.elapsed, count - 1 - 0.05)
                # (what a runner can read back: not /dev/full)
                if kept is not None and r.output is not None:
                    self.assertEqual(r.output, display(count, self.runner.newline)[:kept])

    def test_each_way_of_failing_runs_or_is_left_out_for_a_named_reason(self):
        check_rows(self, self.runner, {row for row, _ in failure_cases(self.runner)},
                   (cases.Failure,))
