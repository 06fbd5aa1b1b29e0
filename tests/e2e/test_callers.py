"""Callers that wire the standard handles their own way, through the
project's launcher: no standard input (a NULL handle), and one handle as
both standard output and standard error. A failure's report is still seen,
and carries the code of the call that failed. And callers with a console,
with one without a window, with none at all: whatever the programs start
gets the pipe."""

import os
import shlex
import shutil
import subprocess
import unittest

from harness import GUI_LAUNCHER, LAUNCHER, PIPE_DONE, RUNNER, TOOL, ToolTest, command, console, \
    echo, helper, program_name, report, run, start, started_ids, started_lines, wait_for_end, \
    wait_until, windows_path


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
                lines = echo(args) + started_lines(started_ids(result.stdout))
                # Standard error is the standard output here.
                self.assertEqual(result.stdout, console(lines + report(description, failure)))
                self.assertEqual((result.status, result.stderr), (1, b""))

    def test_a_pipeline_runs(self):
        args = helper("args", "one") + ["|"] + helper("cat")
        result = run([program_name(TOOL)] + args, tool=LAUNCHER, cwd=self.dir)
        self.assertEqual(result.status, 0, result.stdout)
        self.assertTrue(result.stdout.endswith(console(PIPE_DONE)), result.stdout)
        self.assertIn(b"[one]\n", result.stdout)


@unittest.skipUnless(LAUNCHER, "the launcher is the Windows test build's")
class OnlyTheirOwnHandles(ToolTest):
    """Each program holds its three standard handles and nothing else of the
    tool's, whatever the caller let the tool inherit."""

    def test_the_callers_other_handles_never_reach_the_programs(self):
        self.addCleanup(self.write, "go", "")
        # program1 reads an empty in_file.
        self.write("in.txt", "")
        args = helper("hold", "eof", "go") + ["<", "in.txt", "|"] + helper("args", "x")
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
        # on for seconds after the tool has ended. No console's host holds a
        # copy of log.txt: neither the one the programs share with a cmd.exe
        # that has a console without a window, nor the one they share
        # without it.
        tool = program_name(TOOL)
        first = helper("late", "5000", "note") + ["^|"] + helper("args", "x")
        second = helper("cat") + ["^<", "log.txt", "^|"] + helper("cat")
        callers = [
            ("a console without a window", LAUNCHER, ["--start", "no-window", "--handles", "own",
                                                      "cmd", "/c", "both.bat"]),
            ("no console", "cmd", ["/c", "both.bat"]),
        ]
        for caller, starter, args in callers:
            with self.subTest(caller=caller):
                self.new_directory()
                # Quoted: the build tree's path may hold a blank.
                self.write("both.bat", "@echo off\r\n\"%s\" %s > log.txt\r\n\"%s\" %s\r\n"
                           % (tool, " ".join(first), tool, " ".join(second)))
                result = run(args, tool=starter, cwd=self.dir)
                self.assertEqual(
                    (result.status, result.stdout, result.stderr.count(b"  Pipe done.")),
                    (0, b"[x]\n", 2), result.stderr)
                self.assertTrue(wait_until(lambda: os.path.exists(self.path("note"))))

    def test_ten_rounds_from_a_batch_file_each_open_the_files_at_once(self):
        # Each round's pipepair has ended before the next line opens
        # in_file and out_file again, from a cmd.exe without a console: the
        # host of the console that the programs share holds neither.
        tool = program_name(TOOL)
        line = helper("cat") + ["^<", "names.txt", "^|"] + helper("cat") + ["^>", "out.txt"]
        self.write("names.txt", "anna\r\nbert\r\n")
        self.write("rounds.bat", "@echo off\r\nfor /l %%%%r in (1,1,10) do (\r\n"
                   "\"%s\" %s\r\ntype out.txt\r\n)\r\n" % (tool, " ".join(line)))
        result = run(["/c", "rounds.bat"], tool="cmd", cwd=self.dir)
        self.assertEqual((result.status, result.stdout, result.stderr.count(b"  Pipe done.")),
                         (0, b"anna\r\nbert\r\n" * 10, 10), result.stderr)


# Every byte value, and lines of either ending.
DATA = bytes(range(256)) * 64 + b"one\r\ntwo\nthree"


@unittest.skipUnless(LAUNCHER, "the launcher is the Windows test build's")
class EveryCallerEveryProgram(ToolTest):
    """The tool started from a console, from a console without a window,
    detached, from a GUI program and with no standard handles at all; each
    program a console program, cmd /c running one, or a batch file running
    one, on either side of the pipe. What the program's own child reads and
    writes is the pipe and the files: out_file holds every byte."""

    def callers(self):
        tool = program_name(TOOL)
        callers = [
            ("a new console, its window hidden", [LAUNCHER, "--start", "new-console",
                                                   "--handles", "own", tool]),
            ("a console without a window", [LAUNCHER, "--start", "no-window", "--handles", "own",
                                            tool]),
            ("detached", [LAUNCHER, "--start", "detached", "--handles", "own", tool]),
            ("a GUI program", [GUI_LAUNCHER, "--start", "plain", "--handles", "own", tool]),
            ("no standard handles", [LAUNCHER, "--start", "detached", "--handles", "none", tool]),
            ("a caller without a console", [LAUNCHER, "--start", "plain", "--handles", "own",
                                            tool]),
        ]
        if RUNNER and shutil.which("script"):
            # Wine makes a terminal the console, with a window of its own.
            callers.append(("a console on a terminal", None))
        else:
            print("\nthe console on a terminal is Wine's; Windows has a new console instead")
        return callers

    def run_from(self, caller, args):
        """The tool's status, started by the caller; nothing waits for the
        end of its output, which a console's host may hold a while."""
        if caller is not None:
            return subprocess.run(command(caller[0], caller[1:] + args), cwd=self.dir,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=120).returncode
        line = " ".join(map(shlex.quote, [RUNNER, windows_path(TOOL)] + args))
        return subprocess.run(["script", "-qec", line + " 2>/dev/null", "/dev/null"],
                              cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=120).returncode

    def test_the_programs_children_get_the_pipe_and_the_files(self):
        programs = [
            ("a console program", helper("cat")),
            ("cmd /c running one", ["cmd", "/c"] + helper("cat")),
            ("a batch file running one", [program_name("cat.bat")]),
        ]
        cat = helper("cat")
        for caller, line in self.callers():
            for program, words in programs:
                for side in ("program1", "program2"):
                    with self.subTest(caller=caller, program=program, side=side):
                        self.new_directory()
                        self.write("in.txt", DATA)
                        self.write("cat.bat", "@%s cat\r\n" % helper()[0])
                        lhs, rhs = (words, cat) if side == "program1" else (cat, words)
                        args = lhs + ["<", "in.txt", "|"] + rhs + [">", "out.txt"]
                        status = self.run_from(line, args)
                        self.assertEqual((status, self.read_if_there("out.txt")), (0, DATA))


if __name__ == "__main__":
    unittest.main()
