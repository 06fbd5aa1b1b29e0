"""Failures that real input cannot reach, forced through the test build's
seam: for each, the handles closed and their order, and the report."""

import os
import unittest

from harness import MEMCHECK, SEAM_TOOL, ToolTest, helper, run, started_ids

# Every failure is injected with this code; the first close of the clean-up
# after it fails too, with CLOSE_CODE, which the report must not carry.
CODE = 5
CODE_TEXT = "Input/output error\n"
CLOSE_CODE = 9

# The failing step, the service and which of its calls fails, the
# report's description, programs started, and what the tool holds then and
# closes before the report: "in", "out", the pipe's ends, and the process and
# thread handles of program1 and program2. The steps are listed in the order
# the launch takes.
FAILURES = [
    ("open in_file", "CreateFileA", 1, "CreateFile(IN)", 0, []),
    ("open out_file", "CreateFileA", 2, "CreateFile(OUT)", 0, ["in"]),
    ("create the pipe", "CreatePipe", 1, "CreatePipe()", 0, ["in", "out"]),
    ("inherit the write end", "SetHandleInformation", 1, "SetHandleInformation(hPipeIn_Wr)",
     0, ["in", "out", "write", "read"]),
    ("inherit in_file", "SetHandleInformation", 2, "SetHandleInformation(hIn)", 0,
     ["in", "out", "write", "read"]),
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


def first_cleanup_close(index):
    """The number of the CloseHandle call that starts the clean-up of the
    step FAILURES[index]: the launch's own closes come before it."""
    return sum(1 for failure in FAILURES[:index + 1] if failure[1] == "CloseHandle") + 1


@unittest.skipIf(SEAM_TOOL is None, "the seam exists in the POSIX test build only")
class FailingSteps(ToolTest):
    def run_with_fault(self, faults, args):
        trace = self.path("trace")
        env = dict(os.environ, PIPEPAIR_FAULT=faults, PIPEPAIR_TRACE=trace)
        result = run(args, tool=SEAM_TOOL, cwd=self.dir, env=env)
        with open(trace) as file:
            calls = file.read().splitlines()
        os.remove(trace)
        return result, calls

    def closes_after_failure(self, calls):
        failed = calls.index(next(c for c in calls if c.endswith(" injected failure")))
        return [c[len("CloseHandle "):] for c in calls[failed + 1:]
                if c.startswith("CloseHandle ") and not c.endswith(" injected failure")]

    def test_every_failing_step(self):
        in_file = self.path("in.txt")
        out_file = self.path("out.txt")
        program1 = helper("cat")
        program2 = helper("cat")
        args = program1 + ["<", in_file, "|"] + program2 + [">", out_file]
        echo = "LHS of Pipe: %s < %s\nRHS of Pipe: %s > %s\n" % (
            " ".join(program1), in_file, " ".join(program2), out_file)
        for index, (step, service, call, description, started, closes) in enumerate(FAILURES):
            with self.subTest(step=step):
                self.write("in.txt", "input\n")
                self.write("out.txt", "old\n")
                faults = "%s:%d:%d" % (service, call, CODE)
                if closes:
                    faults += ",CloseHandle:%d:%d" % (first_cleanup_close(index), CLOSE_CODE)
                result, calls = self.run_with_fault(faults, args)
                ids = started_ids(result.stderr)
                self.assertEqual(len(ids), started, result.stderr)
                # The tool opens in_file as 3, out_file as 4 and the pipe as
                # 5 (read end) and 6 (write end).
                names = {
                    "in": "fd 3 " + os.path.abspath(in_file),
                    "out": "fd 4 " + os.path.abspath(out_file),
                    "read": "fd 5 pipe-read", "write": "fd 6 pipe-write",
                }
                for k, pid in enumerate(ids, start=1):
                    names["process%d" % k] = "process %d" % pid
                    names["thread%d" % k] = "thread %d" % pid
                self.assertEqual(self.closes_after_failure(calls),
                                 [names[name] for name in closes])
                text = description.replace("IN", in_file).replace("OUT", out_file)
                text = text.replace("P1", program1[0]).replace("P2", program2[0])
                lines = "".join("  Started process %d\n" % pid for pid in ids)
                self.assertRun(result, 1, echo + lines
                               + "\n%s failed on error %d: %s" % (text, CODE, CODE_TEXT))
                self.assertEqual(self.read("in.txt"), b"input\n")
                # Emptied before anything starts; once both programs run,
                # the data goes through as usual.
                if service == "CreateFileA":
                    expected_out = b"old\n"
                elif started == 2:
                    expected_out = b"input\n"
                else:
                    expected_out = b""
                self.assertEqual(self.read("out.txt"), expected_out)

    def test_a_file_system_without_the_lock_shares_the_file(self):
        args = helper("cat") + ["<", "in.txt", "|"] + helper("cat") + [">", "out.txt"]
        cases = [
            # the file whose lock fails (1: in_file, 2: out_file), the code,
            # and the report's failure (None: the run goes through)
            (1, 9, None),  # EBADF: NFS and a read-only descriptor
            (2, 37, None),  # ENOLCK
            (1, 95, None),  # EOPNOTSUPP
            (2, 11, "CreateFile(out.txt)"),  # EWOULDBLOCK: held elsewhere
        ]
        for call, code, failure in cases:
            with self.subTest(call=call, code=code):
                self.write("in.txt", "input\n")
                self.write("out.txt", "old\n")
                env = dict(os.environ, PIPEPAIR_FAULT="flock:%d:%d" % (call, code))
                result = run(args, tool=SEAM_TOOL, cwd=self.dir, env=env)
                if failure is None:
                    self.assertEqual(result.status, 0, result.stderr)
                    self.assertEqual(self.read("out.txt"), b"input\n")
                else:
                    self.assertEqual(result.status, 1)
                    self.assertTrue(result.stderr.endswith(
                        b"\n%s failed on error 16: Device or resource busy\n" % failure.encode()))
                    self.assertEqual(self.read("out.txt"), b"old\n")

    def test_failures_never_close_the_standard_handles(self):
        # Without files the tool's own standard handles go to the programs;
        # the pipe is 3 (read end) and 4 (write end). Every close of the run:
        cat = helper("cat")
        cases = [
            (cat + ["|"] + cat + [">", self.path("no-dir/out.txt")], 0, []),
            (["pipepair-no-such-program", "|"] + cat, 0,
             ["fd 4 pipe-write", "fd 3 pipe-read"]),
            (cat + ["|", "pipepair-no-such-program"], 1,
             ["fd 4 pipe-write", "fd 3 pipe-read", "process1", "thread1"]),
        ]
        if MEMCHECK:
            cases = cases[:1]
        for args, started, closes in cases:
            with self.subTest(args=args[-3:]):
                result, calls = self.run_with_fault("none:0", args)
                ids = started_ids(result.stderr)
                self.assertEqual((result.status, len(ids)), (1, started), result.stderr)
                names = {"process1": "process %d" % ids[0] if ids else None,
                         "thread1": "thread %d" % ids[0] if ids else None}
                self.assertEqual([c[len("CloseHandle "):] for c in calls
                                  if c.startswith("CloseHandle")],
                                 [names.get(name, name) for name in closes])

    def test_without_files_only_the_pipe_and_the_programs_are_closed(self):
        args = helper("cat") + ["|"] + helper("cat")
        result, calls = self.run_with_fault("none:0", args)
        ids = started_ids(result.stderr)
        self.assertEqual(result.status, 0)
        self.assertEqual([c for c in calls if not c.startswith("CreateProcessA")], [
            "CreatePipe ",
            "SetHandleInformation fd 4 pipe-write",
            "CloseHandle fd 4 pipe-write",
            "SetHandleInformation fd 3 pipe-read",
            "CloseHandle fd 3 pipe-read",
            "WaitForSingleObject process %d" % ids[1],
            "CloseHandle process %d" % ids[0],
            "CloseHandle thread %d" % ids[0],
            "CloseHandle process %d" % ids[1],
            "CloseHandle thread %d" % ids[1],
        ])


if __name__ == "__main__":
    unittest.main()
