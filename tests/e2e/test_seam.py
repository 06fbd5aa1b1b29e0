"""Failures that real input cannot reach, forced through the test build's
seam around the services, against the POSIX layer and against the real Win32
calls alike: for each, the handles closed and their order, and the report."""

import os
import re
import unittest
from collections import namedtuple

from harness import (ERRORS, LAUNCHER, SEAM_TOOL, WINDOWS, ToolTest, console, echo_lines, helper,
                     program_name, report_with, run, started_ids, started_lines)

# Every failure is injected with this code; the first close of the clean-up
# after it fails too, with CLOSE_CODE, and the wait for an ended program1
# with WAIT_CODE, neither of which the report may carry.
CODE, CODE_TEXT = ERRORS["directory"] if WINDOWS else (5, "Input/output error\n")
CLOSE_CODE = 9
WAIT_CODE = 6

CREATE_SUSPENDED = 0x4
NORMAL_PRIORITY_CLASS = 0x20
EXTENDED_STARTUPINFO_PRESENT = 0x80000
CREATE_NO_WINDOW = 0x08000000

# A step of the launch made to fail: the service and which of its calls
# fails, the report's description (IN, OUT, P1 and P2 stand for the names
# of in_file, out_file and the programs), and what follows: the number of
# programs reported started, what the tool closes before the report, in
# this order ("in", "out", the pipe's "write" and "read" ends, and the
# process and thread handles of program1 and program2), what out_file may
# hold then, and the ends and waits of programs before the report. The
# steps are listed in the order the launch takes.
Failure = namedtuple("Failure", "step fails description started closes out_file waits")

HELD_AT_START1 = ["in", "out", "write", "read"]
PROGRAM1 = ["process1", "thread1"]
BOTH = ["process1", "thread1", "process2", "thread2"]
# out_file as it was before the run, emptied by its open, and with the
# input that went through both programs.
KEPT = (b"old\n",)
EMPTIED = (b"",)
WENT_THROUGH = (b"input\n",)
# program1, created but not yet let run, is ended and waited for.
ENDS_PROGRAM1 = ["TerminateProcess process1", "WaitForSingleObject process1"]
FAILURES = [
    Failure("open in_file", ("CreateFileA", 1), "CreateFile(IN)",
            started=0, closes=[], out_file=KEPT, waits=[]),
    Failure("open out_file", ("CreateFileA", 2), "CreateFile(OUT)",
            started=0, closes=["in"], out_file=KEPT, waits=[]),
    Failure("create the pipe", ("CreatePipe", 1), "CreatePipe()",
            started=0, closes=["in", "out"], out_file=EMPTIED, waits=[]),
    Failure("inherit the write end", ("SetHandleInformation", 1),
            "SetHandleInformation(hPipeIn_Wr)",
            started=0, closes=HELD_AT_START1, out_file=EMPTIED, waits=[]),
    Failure("inherit in_file", ("SetHandleInformation", 2), "SetHandleInformation(hIn)",
            started=0, closes=HELD_AT_START1, out_file=EMPTIED, waits=[]),
    Failure("keep running through interrupts", ("SetConsoleCtrlHandler", 1),
            "SetConsoleCtrlHandler()",
            started=0, closes=HELD_AT_START1, out_file=EMPTIED, waits=[]),
    # On Windows the hold is a routine that the tool adds.
    Failure("hold what would end the tool", ("holdEndingEvents", 1), "SetConsoleCtrlHandler()",
            started=0, closes=HELD_AT_START1, out_file=EMPTIED, waits=[]),
    Failure("list program1's handles", ("InitializeProcThreadAttributeList", 1),
            "InitializeProcThreadAttributeList()",
            started=0, closes=HELD_AT_START1, out_file=EMPTIED, waits=[]),
    Failure("name program1's handles", ("UpdateProcThreadAttribute", 1),
            "UpdateProcThreadAttribute()",
            started=0, closes=HELD_AT_START1, out_file=EMPTIED, waits=[]),
    Failure("create program1", ("CreateProcessA", 1), "CreateProcess(P1)",
            started=0, closes=HELD_AT_START1, out_file=EMPTIED, waits=[]),
    Failure("close in_file", ("CloseHandle", 1), "CloseHandle(hIn)",
            started=0, closes=["out", "write", "read"] + PROGRAM1, out_file=EMPTIED,
            waits=ENDS_PROGRAM1),
    Failure("inherit out_file", ("SetHandleInformation", 3), "SetHandleInformation(hOut)",
            started=0, closes=["out", "write", "read"] + PROGRAM1, out_file=EMPTIED,
            waits=ENDS_PROGRAM1),
    Failure("close the write end", ("CloseHandle", 2), "CloseHandle(hPipeIn_Wr)",
            started=0, closes=["out", "read"] + PROGRAM1, out_file=EMPTIED,
            waits=ENDS_PROGRAM1),
    Failure("inherit the read end", ("SetHandleInformation", 4),
            "SetHandleInformation(hPipeOut_Rd)",
            started=0, closes=["out", "read"] + PROGRAM1, out_file=EMPTIED,
            waits=ENDS_PROGRAM1),
    Failure("list program2's handles", ("InitializeProcThreadAttributeList", 2),
            "InitializeProcThreadAttributeList()",
            started=0, closes=["out", "read"] + PROGRAM1, out_file=EMPTIED,
            waits=ENDS_PROGRAM1),
    Failure("name program2's handles", ("UpdateProcThreadAttribute", 2),
            "UpdateProcThreadAttribute()",
            started=0, closes=["out", "read"] + PROGRAM1, out_file=EMPTIED,
            waits=ENDS_PROGRAM1),
    # program1 has its line where it has a process: on POSIX it gets one
    # only when program2's start is tried, which the seam fails first.
    Failure("start program2", ("CreateProcessA", 2), "CreateProcess(P2)",
            started=1 if WINDOWS else 0, closes=["out", "read"] + PROGRAM1, out_file=EMPTIED,
            waits=ENDS_PROGRAM1),
    # program2 runs already: it gets its line, and the tool lets go of its
    # input's read end and of out_file as usual and waits for it. Where the
    # system has let program1 run before its resume (on POSIX once
    # program2's exec is done), it may have written before it was ended.
    Failure("let program1 run", ("ResumeThread", 1), "CreateProcess(P1)",
            started=1, closes=["read", "out"] + BOTH, out_file=EMPTIED + WENT_THROUGH,
            waits=ENDS_PROGRAM1 + ["WaitForSingleObject process2"]),
    # Both programs run: the data goes through as usual.
    Failure("close the read end", ("CloseHandle", 3), "CloseHandle(hPipeOut_Rd)",
            started=2, closes=["out"] + BOTH, out_file=WENT_THROUGH, waits=[]),
    Failure("close out_file", ("CloseHandle", 4), "CloseHandle(hOut)",
            started=2, closes=BOTH, out_file=WENT_THROUGH, waits=[]),
    Failure("wait for program2", ("WaitForSingleObject", 1), "WaitForSingleObject()",
            started=2, closes=BOTH, out_file=WENT_THROUGH, waits=[]),
]

INJECTED = " injected failure"

# The console's part in a start, in this order.
CONSOLE_STEPS = ["joinConsoleWithoutWindow", "CreateProcessA", "CreateProcessA", "ResumeThread",
                 "leaveJoinedConsole"]


def first_cleanup_close(index):
    """The number of the CloseHandle call that starts the clean-up of the
    step FAILURES[index]: the launch's own closes come before it."""
    return sum(1 for failure in FAILURES[:index + 1] if failure.fails[0] == "CloseHandle") + 1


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


def left_to_close(calls, failure):
    """What the tool holds when the call at index failure of the trace fails,
    but for a handle whose own close is that call: it is not closed again."""
    holding = held(calls[:failure + 1])
    if calls[failure].startswith("CloseHandle "):
        holding.remove(calls[failure - 1][len("CloseHandle "):])
    return holding


def cleanup_closes(calls):
    """The handles that these traced calls closed, in order."""
    return [c[len("CloseHandle "):] for c in calls
            if c.startswith("CloseHandle ") and not c.endswith(INJECTED)]


def ends_and_waits(calls):
    return [c for c in calls if c.startswith(("TerminateProcess ", "WaitForSingle"))
            and not c.endswith(INJECTED)]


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
        echoed = echo_lines(" ".join(program1) + " < " + in_file,
                            " ".join(program2) + " > " + out_file)
        names = {"in": "file " + in_file, "out": "file " + out_file,
                 "read": "pipe-read", "write": "pipe-write"}
        for index, row in enumerate(FAILURES):
            with self.subTest(step=row.step):
                self.write("in.txt", "input\n")
                self.write("out.txt", "old\n")
                service, call = row.fails
                faults = "%s:%d:%d" % (service, call, CODE)
                if row.closes:
                    faults += ",CloseHandle:%d:%d" % (first_cleanup_close(index), CLOSE_CODE)
                if row.waits[:2] == ENDS_PROGRAM1:
                    # The launch waits for nothing before the end: this is
                    # the wait for the ended program1.
                    faults += ",WaitForSingleObject:1:%d" % WAIT_CODE
                result, calls = self.run_with_fault(faults, args)
                failure = calls.index("%s%s" % (service, INJECTED))
                cleanup = calls[failure + 1:]
                text = row.description.replace("IN", in_file).replace("OUT", out_file)
                text = text.replace("P1", program1[0]).replace("P2", program2[0])
                lines = started_lines(started_ids(result.stderr))
                closes = [names.get(name, name) for name in row.closes]
                # Whatever the tool holds then is closed.
                self.assertEqual(
                    (result.status, result.stderr, len(started_ids(result.stderr)),
                     cleanup_closes(cleanup), sorted(left_to_close(calls, failure)),
                     ends_and_waits(cleanup), self.read("in.txt")),
                    (1, console(echoed + lines + report_with(text, CODE, CODE_TEXT)), row.started,
                     closes, sorted(closes), row.waits, b"input\n"))
                self.assertIn(self.read("out.txt"), row.out_file)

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
        for args, started, closes in cases:
            with self.subTest(args=args[-3:]):
                result, calls = self.run_with_fault("none:0", args)
                self.assertEqual(
                    (result.status, len(started_ids(result.stderr)),
                     [c[len("CloseHandle "):] for c in calls if c.startswith("CloseHandle")]),
                    (1, started, closes), result.stderr)

    def test_each_program_holds_its_own_handles_only(self):
        # Without files the programs get the tool's own standard handles;
        # the tool closes only the pipe and the programs. The caller gives
        # three distinct handles.
        args = helper("cat") + ["|"] + helper("cat")
        result, calls = self.run_with_fault("none:0", args)
        self.assertEqual(result.status, 0)
        self.assertEqual([c for c in calls if not c.startswith(("CreateProcessA", "Opened"))], [
            "CreatePipe",
            "SetHandleInformation pipe-write",
            "SetConsoleCtrlHandler add",
            "holdEndingEvents",
            "joinConsoleWithoutWindow",
            "InitializeProcThreadAttributeList",
            "UpdateProcThreadAttribute stdin pipe-write stderr",
            "CloseHandle pipe-write",
            "SetHandleInformation pipe-read",
            "InitializeProcThreadAttributeList",
            "UpdateProcThreadAttribute pipe-read stdout stderr",
            "ResumeThread thread1",
            "leaveJoinedConsole",
            "releaseEndingEvents",
            "CloseHandle pipe-read",
            "WaitForSingleObject process2",
            "CloseHandle process1",
            "CloseHandle thread1",
            "CloseHandle process2",
            "CloseHandle thread2",
        ])
        self.assertEqual(held(calls), [])

    @unittest.skipUnless(LAUNCHER, "the launcher is the Windows test build's")
    def test_a_missing_handle_is_left_out_and_a_shared_one_listed_once(self):
        # A missing standard input is the NUL device before main; a missing
        # output or error stays missing.
        cases = [
            # the launcher's standard handles for the tool, the lists
            ("shared", ["UpdateProcThreadAttribute stdin pipe-write stdout",
                        "UpdateProcThreadAttribute pipe-read stdout"]),
            ("none", ["UpdateProcThreadAttribute stdin pipe-write",
                      "UpdateProcThreadAttribute pipe-read"]),
        ]
        args = helper("args", "x") + ["|"] + helper("cat")
        for handles, lists in cases:
            with self.subTest(handles=handles):
                self.new_directory()
                trace = self.path("trace")
                env = dict(os.environ, PIPEPAIR_FAULT="none:0", PIPEPAIR_TRACE=trace)
                result = run(["--handles", handles, program_name(SEAM_TOOL)] + args,
                             tool=LAUNCHER, cwd=self.dir, env=env)
                with open(trace) as file:
                    calls = file.read().splitlines()
                self.assertEqual((result.status, [c for c in calls if c.startswith("Update")]),
                                 (0, lists), result.stdout)

    def test_without_a_console_the_programs_share_one_without_a_window(self):
        # program1 is created suspended and let run once program2 has
        # started. A tool without a console joins one without a window before
        # program1's start and leaves it to the programs once both run: they
        # start with no console flag and share it, with what they start in
        # turn. One that could join none, or that has no console at a start,
        # gives the program a console without a window of its own. On
        # Windows the launcher starts the tool detached, without a console;
        # on POSIX the terminal is always the tool's console.
        args = helper("args", "x") + ["|"] + helper("cat")
        no_console = CREATE_NO_WINDOW if WINDOWS else 0
        cases = [
            ("none:0", 0),
            ("joinConsoleWithoutWindow:1:6", no_console),
            ("GetConsoleProcessList:1:6,GetConsoleProcessList:2:6", CREATE_NO_WINDOW),
        ]
        detached = ["--start", "detached", "--handles", "own", program_name(SEAM_TOOL)]
        for faults, windowless in cases:
            with self.subTest(faults=faults):
                self.new_directory()
                trace = self.path("trace")
                env = dict(os.environ, PIPEPAIR_FAULT=faults, PIPEPAIR_TRACE=trace)
                if LAUNCHER:
                    result = run(detached + args, tool=LAUNCHER, cwd=self.dir, env=env)
                else:
                    result = run(args, tool=SEAM_TOOL, cwd=self.dir, env=env)
                with open(trace) as file:
                    calls = [c for c in file.read().splitlines() if not c.endswith(INJECTED)]
                flags = [int(c.split(" flags ")[1].split()[0], 16) for c in calls
                         if c.startswith("CreateProcessA")]
                steps = [c.split()[0] for c in calls]
                self.assertEqual(
                    (result.status, result.stdout,
                     [step for step in steps if step in CONSOLE_STEPS],
                     [f & ~CREATE_NO_WINDOW for f in flags],
                     [f & CREATE_NO_WINDOW for f in flags]),
                    (0, b"[x]\n", CONSOLE_STEPS,
                     [NORMAL_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                      NORMAL_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT],
                     [windowless, windowless]), result.stderr)


class ManualNamesEveryFailure(unittest.TestCase):
    """The manual's DIAGNOSTICS describe each operation whose failure the
    tool can report: every report of the table above has an entry."""

    MANUAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc",
                          "pipepair.1")

    def entries(self):
        """The operations the DIAGNOSTICS section's tagged paragraphs name."""
        with open(self.MANUAL, encoding="utf-8") as file:
            manual = file.read()
        section = re.search(r"^\.SH DIAGNOSTICS\n(.*?)^\.SH ", manual, re.DOTALL | re.MULTILINE)
        tags = re.findall(r"^\.TP\n(.*)$", section.group(1), re.MULTILINE)
        return set(re.findall(r"([A-Za-z]+)\(", " ".join(tags)))

    def test_every_reported_operation_has_an_entry(self):
        described = self.entries()
        for failure in FAILURES:
            operation = failure.description.split("(")[0]
            with self.subTest(operation=operation):
                self.assertIn(operation, described)


if __name__ == "__main__":
    unittest.main()
