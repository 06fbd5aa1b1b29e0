"""Failures that real input cannot reach, forced through the test build's
seam around the services, against the POSIX layer and against the real Win32
calls alike: for each, the handles closed and their order, and the report."""

import os
import unittest

from harness import (ERRORS, MEMCHECK, SEAM_TOOL, WINDOWS, ToolTest, console, helper, run,
                     started_ids)

# Every failure is injected with this code; the first close of the clean-up
# after it fails too, with CLOSE_CODE, which the report must not carry.
CODE, CODE_TEXT = ERRORS["directory"] if WINDOWS else (5, "Input/output error\n")
CLOSE_CODE = 9

# The failing step, the service and which of its calls fails, the
# report's description, programs started, and what the tool closes before
# the report, in this order: "in", "out", the pipe's ends, and the process
# and thread handles of program1 and program2. The steps are listed in the
# order the launch takes.
FAILURES = [
    ("open in_file", "CreateFileA", 1, "CreateFile(IN)", 0, []),
    ("open out_file", "CreateFileA", 2, "CreateFile(OUT)", 0, ["in"]),
    ("create the pipe", "CreatePipe", 1, "CreatePipe()", 0, ["in", "out"]),
    ("inherit the write end", "SetHandleInformation", 1, "SetHandleInformation(hPipeIn_Wr)",
     0, ["in", "out", "write", "read"]),
    ("inherit in_file", "SetHandleInformation", 2, "SetHandleInformation(hIn)", 0,
     ["in", "out", "write", "read"]),
    ("keep running through interrupts", "SetConsoleCtrlHandler", 1, "SetConsoleCtrlHandler()",
     0, ["in", "out", "write", "read"]),
    ("start program1", "CreateProcessA", 1, "CreateProcess(P1)", 0,
     ["in", "out", "write", "read"]),
    ("close in_file", "CloseHandle", 1, "CloseHandle(hIn)", 1,
     ["out", "write", "read", "process1", "thread1"]),
    ("inherit out_file", "SetHandleInformation", 3, "SetHandleInformation(hOut)", 1,
     ["out", "write", "read", "process1", "thread1"]),
    ("close the write end", "CloseHandle", 2, "CloseHandle(hPipeIn_Wr)", 1,
     ["out", "read", "process1", "thread1"]),
    ("inherit the read end", "SetHandleInformation", 4, "SetHandleInformation(hPipeOut_Rd)",
     1, ["out", "read", "process1", "thread1"]),
    ("start program2", "CreateProcessA", 2, "CreateProcess(P2)", 1,
     ["out", "read", "process1", "thread1"]),
    ("close the read end", "CloseHandle", 3, "CloseHandle(hPipeOut_Rd)", 2,
     ["out", "process1", "thread1", "process2", "thread2"]),
    ("close out_file", "CloseHandle", 4, "CloseHandle(hOut)", 2,
     ["process1", "thread1", "process2", "thread2"]),
    ("wait for program2", "WaitForSingleObject", 1, "WaitForSingleObject()", 2,
     ["process1", "thread1", "process2", "thread2"]),
]

INJECTED = " injected failure"


def first_cleanup_close(index):
    """The number of the CloseHandle call that starts the clean-up of the
    step FAILURES[index]: the launch's own closes come before it."""
    return sum(1 for failure in FAILURES[:index + 1] if failure[1] == "CloseHandle") + 1


def held(calls):
    """The handles the tool holds after these traced calls: every one it was
    given, less those it closed."""
    holding = []
    for k, call in enumerate(calls):
        failed = k + 1 < len(calls) and calls[k + 1].endswith(INJECTED)
        if call.startswith("Opened "):
            holding.append(call[len("Opened "):])
        elif call.startswith("CloseHandle ") and not call.endswith(INJECTED) and not failed:
            holding.remove(call[len("CloseHandle "):])
    return holding


class FailingSteps(ToolTest):
    def run_with_fault(self, faults, args):
        trace = self.path("trace")
        env = dict(os.environ, PIPEPAIR_FAULT=faults, PIPEPAIR_TRACE=trace)
        result = run(args, tool=SEAM_TOOL, cwd=self.dir, env=env)
        with open(trace) as file:
            calls = file.read().splitlines()
        os.remove(trace)
        return result, calls

    def test_every_failing_step(self):
        in_file = self.path("in.txt")
        out_file = self.path("out.txt")
        program1 = helper("cat")
        program2 = helper("cat")
        args = program1 + ["<", in_file, "|"] + program2 + [">", out_file]
        echo = "LHS of Pipe: %s < %s\nRHS of Pipe: %s > %s\n" % (
            " ".join(program1), in_file, " ".join(program2), out_file)
        names = {"in": "file " + in_file, "out": "file " + out_file,
                 "read": "pipe-read", "write": "pipe-write"}
        for index, (step, service, call, description, started, closes) in enumerate(FAILURES):
            with self.subTest(step=step):
                self.write("in.txt", "input\n")
                self.write("out.txt", "old\n")
                faults = "%s:%d:%d" % (service, call, CODE)
                if closes:
                    faults += ",CloseHandle:%d:%d" % (first_cleanup_close(index), CLOSE_CODE)
                result, calls = self.run_with_fault(faults, args)
                failure = calls.index("%s%s" % (service, INJECTED))
                cleanup = calls[failure + 1:]
                expected = [names.get(name, name) for name in closes]
                # Whatever the tool holds then is closed, but for a handle
                # whose own close failed.
                holding = held(calls[:failure + 1])
                if service == "CloseHandle":
                    holding.remove(calls[failure - 1][len("CloseHandle "):])
                text = description.replace("IN", in_file).replace("OUT", out_file)
                text = text.replace("P1", program1[0]).replace("P2", program2[0])
                lines = "".join("  Started process %d\n" % pid
                                for pid in started_ids(result.stderr))
                # Emptied before anything starts; once both programs run,
                # the data goes through as usual.
                if service == "CreateFileA":
                    expected_out = b"old\n"
                elif started == 2:
                    expected_out = b"input\n"
                else:
                    expected_out = b""
                self.assertEqual(
                    (result.status, result.stderr, len(started_ids(result.stderr)),
                     [c[len("CloseHandle "):] for c in cleanup
                      if c.startswith("CloseHandle ") and not c.endswith(INJECTED)],
                     sorted(holding), self.read("in.txt"), self.read("out.txt")),
                    (1, console(echo + lines + "\n%s failed on error %d: %s"
                                % (text, CODE, CODE_TEXT)), started,
                     expected, sorted(expected),
                     b"input\n", expected_out))

    def test_failures_never_close_the_standard_handles(self):
        # Without files the tool's own standard handles go to the programs.
        # Every close of the run:
        cat = helper("cat")
        cases = [
            (cat + ["|"] + cat + [">", self.path("no-dir/out.txt")], 0, []),
            (["pipepair-no-such-program", "|"] + cat, 0, ["pipe-write", "pipe-read"]),
            (cat + ["|", "pipepair-no-such-program"], 1,
             ["pipe-write", "pipe-read", "process1", "thread1"]),
        ]
        if MEMCHECK:
            cases = cases[:1]
        for args, started, closes in cases:
            with self.subTest(args=args[-3:]):
                result, calls = self.run_with_fault("none:0", args)
                self.assertEqual(
                    (result.status, len(started_ids(result.stderr)),
                     [c[len("CloseHandle "):] for c in calls if c.startswith("CloseHandle")]),
                    (1, started, closes), result.stderr)

    def test_without_files_only_the_pipe_and_the_programs_are_closed(self):
        args = helper("cat") + ["|"] + helper("cat")
        result, calls = self.run_with_fault("none:0", args)
        self.assertEqual(result.status, 0)
        self.assertEqual([c for c in calls if not c.startswith(("CreateProcessA", "Opened"))], [
            "CreatePipe",
            "SetHandleInformation pipe-write",
            "SetConsoleCtrlHandler add",
            "CloseHandle pipe-write",
            "SetHandleInformation pipe-read",
            "CloseHandle pipe-read",
            "WaitForSingleObject process2",
            "CloseHandle process1",
            "CloseHandle thread1",
            "CloseHandle process2",
            "CloseHandle thread2",
        ])
        self.assertEqual(held(calls), [])


if __name__ == "__main__":
    unittest.main()
