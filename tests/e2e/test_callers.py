"""Callers that wire the standard handles their own way, through the
project's launcher: no standard input (a NULL handle), and one handle as
both standard output and standard error. A failure's report is still seen,
and carries the code of the call that failed."""

import os
import unittest

from harness import LAUNCHER, TOOL, ToolTest, console, helper, program_name, report, run, \
    start, started_ids, wait_for_end, wait_until


@unittest.skipUnless(LAUNCHER, "the launcher is the Windows test build's")
class NullInputAndSharedOutput(ToolTest):
    def test_failures_are_reported_whole(self):
        cat = helper("cat")
        cases = [
            # arguments, the report's description, its failure
            (["pipepair-no-such-program", "|"] + cat, "CreateProcess(pipepair-no-such-program)",
             "not found"),
            (cat + ["|", "pipepair-no-such-program"], "CreateProcess(pipepair-no-such-program)",
             "not found"),
            (cat + ["|"] + cat + [">", "no-dir\\out.txt"], "CreateFile(no-dir\\out.txt)",
             "path not found"),
        ]
        for args, description, failure in cases:
            with self.subTest(description=description):
                result = run([program_name(TOOL)] + args, tool=LAUNCHER, cwd=self.dir)
                pipe = args.index("|")
                lines = "LHS of Pipe: %s\nRHS of Pipe: %s\n" % (" ".join(args[:pipe]),
                                                                " ".join(args[pipe + 1:]))
                lines += "".join("  Started process %d\n" % pid
                                 for pid in started_ids(result.stdout))
                # Standard error is the standard output here.
                self.assertEqual(result.stdout, console(lines + report(description, failure)))
                self.assertEqual((result.status, result.stderr), (1, b""))

    def test_a_pipeline_runs(self):
        args = helper("args", "one") + ["|"] + helper("cat")
        result = run([program_name(TOOL)] + args, tool=LAUNCHER, cwd=self.dir)
        self.assertEqual(result.status, 0, result.stdout)
        self.assertTrue(result.stdout.endswith(console("  Pipe done.\n")), result.stdout)
        self.assertIn(b"[one]\n", result.stdout)


@unittest.skipUnless(LAUNCHER, "the launcher is the Windows test build's")
class OnlyTheirOwnHandles(ToolTest):
    """Each program holds its three standard handles and nothing else of the
    tool's, whatever the caller let the tool inherit."""

    def test_the_callers_other_handles_never_reach_the_programs(self):
        self.addCleanup(self.write, "go", "")
        args = helper("hold", "eof", "go") + ["|"] + helper("args", "x")
        launcher = start(["--extra", program_name(TOOL)] + args, tool=LAUNCHER, cwd=self.dir)
        # The pipe on the launcher's standard output is the programs'
        # standard error too: it reaches its end only once program1 ends.
        lines = b""
        while len(started_ids(lines)) < 2:
            line = launcher.stdout.readline()
            self.assertTrue(line, lines)
            lines += line
        self.assertEqual(launcher.wait(timeout=60), 0)
        # program1 still runs: it waits for "go".
        self.assertFalse(wait_for_end(started_ids(lines)[0], 0), "program1 has ended")
        self.write("go", "")
        rest, _ = launcher.communicate(timeout=60)
        self.assertEqual(((lines + rest).endswith(b"extra handle: released\n"),
                          os.path.exists(self.path("eof"))), (True, True), lines + rest)

    def test_a_batch_files_next_line_opens_the_redirect_file_at_once(self):
        # The first pipepair's standard output is log.txt; its program1 runs
        # on for seconds after the tool has ended.
        tool = program_name(TOOL)
        first = helper("late", "5000", "note") + ["^|"] + helper("args", "x")
        second = helper("cat") + ["^<", "log.txt", "^|"] + helper("cat")
        # Quoted: the build tree's path may hold a blank.
        self.write("both.bat", "@echo off\r\n\"%s\" %s > log.txt\r\n\"%s\" %s\r\n" % (
            tool, " ".join(first), tool, " ".join(second)))
        result = run(["/c", "both.bat"], tool="cmd", cwd=self.dir)
        self.assertEqual((result.status, result.stdout, result.stderr.count(b"  Pipe done.")),
                         (0, b"[x]\n", 2), result.stderr)
        self.assertTrue(wait_until(lambda: os.path.exists(self.path("note"))))


if __name__ == "__main__":
    unittest.main()
