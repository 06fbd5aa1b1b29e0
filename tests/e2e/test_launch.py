"""The whole job: files, pipe, both programs, their handles and failures."""

import itertools
import os
import signal
import subprocess
import unittest

from harness import (HANG_SECONDS, HELPER, LAUNCHER, MEMCHECK, PIPE_DONE, RUNNER, SEAM_TOOL, TOOL,
                     WINDOWS, Result, ToolTest, command, console, echo, echo_lines, first_lines,
                     helper, program_name, progress, report, run, running, start, started_ids,
                     started_lines, wait_for_end, wait_until)

CAT = helper("cat")
CAT_TEXT = " ".join(CAT)


def helper_sum(data):
    """What the helper's sum mode prints for data, computed by the helper
    itself in a pipeline of our own."""
    completed = subprocess.run(command(HELPER, ["sum"]), input=data, stdout=subprocess.PIPE,
                               check=True)
    return completed.stdout


class WorkedRun(ToolTest):
    def test_the_printed_ids_are_the_childrens_own(self):
        names = self.write("names.txt", "banana\napple\n")
        args = helper("pid") + ["<", names, "|"] + helper("pid") + [">", "out.txt"]
        result = run(args, cwd=self.dir)
        ids = started_ids(result.stderr)
        self.assertEqual(len(ids), 2, result.stderr)
        pid_text = " ".join(helper("pid"))
        self.assertRun(result, 0, echo_lines(pid_text + " < " + names, pid_text + " > out.txt")
                       + progress(result.stderr))
        self.assertEqual(self.read("out.txt"),
                         b"pid %d\npid %d\nbanana\napple\n" % (ids[1], ids[0]))

    @unittest.skipIf(WINDOWS, "sort and grep are the POSIX system's programs")
    def test_sort_into_grep(self):
        self.write("names.txt", "banana\napple\nCherry\nmango\nAnanas\n")
        result = run(["sort", "<", "names.txt", "|", "grep", "-i", "an", ">", "out.txt"],
                     cwd=self.dir, env=dict(os.environ, LC_ALL="C"))
        self.assertRun(result, 0, echo_lines("sort < names.txt", "grep -i an > out.txt")
                       + progress(result.stderr))
        self.assertEqual(self.read("out.txt"), b"Ananas\nbanana\nmango\n")


    @unittest.skipUnless(WINDOWS and not RUNNER, "Windows' own sort and findstr; Wine has neither")
    def test_the_readmes_worked_run_in_cmd(self):
        self.write("names.txt", "banana\r\napple\r\ncherry\r\nmango\r\n")
        environment = dict(os.environ)
        environment["PATH"] = os.path.dirname(TOOL) + os.pathsep + environment["PATH"]
        # The command line as one string reaches cmd exactly as written.
        result = Result(subprocess.run(
            "cmd /c pipepair sort ^< names.txt ^| findstr /i an ^> out.txt", env=environment,
            cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=120))
        self.assertRun(result, 0, echo_lines("sort < names.txt", "findstr /i an > out.txt")
                       + progress(result.stderr))
        self.assertEqual(self.read("out.txt"), b"banana\r\nmango\r\n")


class Files(ToolTest):
    def test_each_file_is_optional(self):
        self.write("in.txt", "from the file\n")
        cases = [
            # in_file, out_file, what reaches the output
            (None, None, b"from the tool\n"),
            ("in.txt", None, b"from the file\n"),
            (None, "out.txt", b"from the tool\n"),
            ("in.txt", "out.txt", b"from the file\n"),
        ]
        for in_file, out_file, expected in cases:
            with self.subTest(in_file=in_file, out_file=out_file):
                self.write("out.txt", "old content that must go\n")
                args = CAT + (["<", in_file] if in_file else []) + ["|"] + CAT
                args += [">", out_file] if out_file else []
                result = run(args, cwd=self.dir, stdin=None, input=b"from the tool\n",
                             timeout=HANG_SECONDS)
                lhs = CAT_TEXT + (" < " + in_file if in_file else "")
                rhs = CAT_TEXT + (" > " + out_file if out_file else "")
                self.assertEqual(result.stderr,
                                 console(echo_lines(lhs, rhs) + progress(result.stderr)))
                self.assertEqual(result.status, 0)
                if out_file:
                    self.assertEqual(self.read(out_file), expected)
                    self.assertEqual(result.stdout, b"")
                else:
                    self.assertEqual(result.stdout, expected)
                    self.assertEqual(self.read("out.txt"), b"old content that must go\n")

    def test_a_few_hundred_mib_arrive_byte_for_byte(self):
        size = 256 * 1024 * 1024
        produced = subprocess.run(command(HELPER, ["produce", str(size)]),
                                  stdout=subprocess.PIPE, check=True).stdout
        expected = helper_sum(produced)
        del produced
        result = run(helper("produce", str(size)) + ["|"] + helper("sum"), cwd=self.dir,
                     timeout=300)
        self.assertEqual(result.stdout, expected)
        self.assertTrue(expected.startswith(b"%d " % size))
        self.assertEqual(result.status, 0)

    def test_exit_codes_of_the_programs_do_not_matter(self):
        result = run(helper("exit", "3") + ["|"] + helper("exit", "7"), cwd=self.dir)
        self.assertEqual(result.status, 0)
        self.assertTrue(result.stderr.endswith(console(PIPE_DONE)))


class HandleHygiene(ToolTest):
    def test_the_tool_finishes_when_program2_ends_first(self):
        args = helper("forever", self.path("report")) + ["|"] + helper("exit", "0")
        result = run(args, cwd=self.dir, timeout=30)
        ids = started_ids(result.stderr)
        self.assertRun(result, 0,
                       echo_lines(" ".join(args[:3]), " ".join(args[4:])) + progress(result.stderr))
        # program1 is left running and meets a broken pipe instead of
        # blocking: on POSIX it dies of SIGPIPE, on Windows its write fails.
        if WINDOWS:
            self.assertTrue(wait_until(lambda: os.path.exists(self.path("report"))))
            self.assertEqual(self.read("report"), b"write failed\n")
        else:
            self.assertTrue(wait_until(lambda: not os.path.exists("/proc/%d" % ids[0])))

    @unittest.skipIf(WINDOWS, "SIGCHLD is POSIX's")
    def test_waits_for_program2_when_started_with_sigchld_ignored(self):
        def ignore_sigchld():
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)

        args = helper("sleep", "200") + ["|"] + helper("sum")
        result = run(args, cwd=self.dir, preexec_fn=ignore_sigchld)
        ids = started_ids(result.stderr)
        self.assertRun(result, 0,
                       echo_lines(" ".join(args[:3]), " ".join(args[4:])) + progress(result.stderr),
                       b"0 cbf29ce484222325\n")

    @unittest.skipIf(WINDOWS, "POSIX signals")
    def test_each_program_gets_the_signals_the_caller_ignored(self):
        def ignore_sigint():
            signal.signal(signal.SIGINT, signal.SIG_IGN)

        listing = b"ignored: %d\nblocked:\n" % signal.SIGINT
        for args in [helper("signals") + ["|"] + CAT, CAT + ["|"] + helper("signals")]:
            with self.subTest(args=args):
                result = run(args, cwd=self.dir, preexec_fn=ignore_sigint)
                self.assertEqual((result.status, result.stdout), (0, listing), result.stderr)

    @unittest.skipIf(WINDOWS, "descriptors are listed through /proc")
    def test_each_program_holds_only_its_own_ends_and_file(self):
        self.write("in.txt", "x")
        in_file = self.path("in.txt")
        out_file = self.path("out.txt")
        in_target, out_target = os.path.abspath(in_file), os.path.abspath(out_file)
        # Each at its standard number only; standard error is the test's
        # pipe.
        cases = [
            (helper("fds") + ["<", in_file, "|"] + CAT + [">", out_file],
             "0 %s\n1 pipe-write\n2 pipe-write\n" % in_target),
            (CAT + ["<", in_file, "|"] + helper("fds") + [">", out_file],
             "0 pipe-read\n1 %s\n2 pipe-write\n" % out_target),
        ]
        for args, listing in cases:
            with self.subTest(listing=listing):
                result = run(args, cwd=self.dir)
                self.assertEqual(result.status, 0)
                self.assertEqual(self.read("out.txt").decode(), listing)


# A background job with its streams elsewhere, as a shell starts one; it
# records its id so that the test can end it, and notes when its own
# redirections have let go of the shell's streams.
BACKGROUND = ("{ exec </dev/null >/dev/null 2>&1; : >redirected; exec sleep 60; } & "
              "echo $! >bg.pid\n")
SCRIPTS = {
    "bg.sh": BACKGROUND + "echo started\n",
    "catbg.sh": "cat\n" + BACKGROUND + "echo started\n",
    # Each closes one standard handle, then lingers until the test is done.
    "hush.sh": "echo hi\nexec >&-\nuntil [ -e done ]; do sleep 0.1; done\n",
    "deaf.sh": "echo hi\nexec <&-\nuntil [ -e done ]; do sleep 0.1; done\n",
    "yes.sh": "yes\necho write failed >done\n",
}
# The Windows programs that do the same; a background job lingers until
# the test releases it.
HELPERS = {
    "bg.sh": helper("background", "released"),
    "catbg.sh": helper("background", "released"),
    "hush.sh": helper("hush", "done"),
    "deaf.sh": helper("hush", "done"),
    "yes.sh": helper("forever", "done"),
}


class OneCopyOfEachHandle(ToolTest):
    """A program's standard handles are its only copies of its pipe end and
    file: closing them, or ending with only a background job left, is seen
    at once by the other side.

    The tool runs with its caller's console, or none (so under Wine), and
    on Windows from a console without a window as well: the programs share
    either console, and a console that the tool makes for them when it has
    none holds none of their handles."""

    def callers(self):
        callers = [("the caller's console", None)]
        if WINDOWS and LAUNCHER:
            callers.append(("a console without a window",
                            ["--start", "no-window", "--handles", "own", program_name(TOOL)]))
        return callers

    def start_tool(self, caller, args):
        if caller is None:
            return start(args, cwd=self.dir)
        return start(caller + args, tool=LAUNCHER, cwd=self.dir)

    def program(self, name):
        if name == "cat":
            return CAT
        if WINDOWS:
            return HELPERS[name]
        self.write(name, "#!/bin/sh\n" + SCRIPTS[name])
        os.chmod(self.path(name), 0o755)
        return ["./" + name]

    def background_job_runs(self):
        """Whether the background job whose id the case recorded still runs."""
        pid = int(self.read("bg.pid"))
        return not wait_for_end(pid, 0) if WINDOWS else running(pid)

    def release_leftovers(self):
        """Ends what a case leaves running: the lingering programs wait for
        "done", a background job is ended by its id, or on Windows waits to
        be "released"."""
        if not os.path.exists(self.path("done")):
            self.write("done", "")
        self.write("released", "")
        if os.path.exists(self.path("bg.pid")):
            if not WINDOWS:
                os.kill(int(self.read("bg.pid")), signal.SIGTERM)
            os.remove(self.path("bg.pid"))

    def test_the_other_side_sees_a_closed_or_abandoned_handle_at_once(self):
        cases = [
            # program1, program2, out_file, the tool's standard output, and
            # what "done" must come to hold (None: not looked at)
            ("bg.sh", "cat", None, b"started\n", None),
            ("cat", "catbg.sh", "out.txt", b"", None),
            ("hush.sh", "cat", None, b"hi\n", None),
            ("yes.sh", "deaf.sh", None, b"hi\n", b"write failed\n"),
            ("yes.sh", "bg.sh", None, b"started\n", b"write failed\n"),
        ]
        for (caller, launch), (lhs, rhs, out_file, stdout, done) in itertools.product(
                self.callers(), cases):
            with self.subTest(caller=caller, lhs=lhs, rhs=rhs):
                for leftover in ("done", "out.txt", "redirected", "released"):
                    if os.path.exists(self.path(leftover)):
                        os.remove(self.path(leftover))
                args = self.program(lhs) + ["|"] + self.program(rhs)
                args += [">", out_file] if out_file else []
                process = self.start_tool(launch, args)
                try:
                    process.wait(timeout=30)
                    ended = True
                except subprocess.TimeoutExpired:
                    ended = False
                if done is not None:
                    self.assertTrue(wait_until(lambda: os.path.exists(self.path("done"))
                                               and self.read("done") == done))
                # While program2's background job runs, out_file is free once
                # the job's own redirections have replaced what it got from the
                # shell (a Windows job gets no handle at all).
                again = None
                if out_file:
                    redirected = self.path("redirected")
                    if not WINDOWS:
                        self.assertTrue(wait_until(lambda: os.path.exists(redirected)))
                    again = run(CAT + ["|"] + CAT + [">", out_file], cwd=self.dir)
                job = "bg.sh" in (lhs, rhs) or "catbg.sh" in (lhs, rhs)
                job_ran_on = job and self.background_job_runs()
                self.release_leftovers()
                result_stdout, stderr = process.communicate(timeout=HANG_SECONDS)
                self.assertTrue(ended, "the tool still waits for program2")
                self.assertEqual(job_ran_on, job, "the background job ended too soon")
                self.assertEqual((process.returncode, result_stdout), (0, stdout), stderr)
                if again:
                    self.assertEqual(again.status, 0, again.stderr)


class CapturingCallers(ToolTest):
    def test_a_caller_reading_the_output_sees_its_end_when_the_tool_ends(self):
        # program1 runs on after program2 and the tool have ended, until the
        # test lets it go; it never held the tool's standard output, whose
        # end would otherwise come only with program1's, a minute later.
        self.addCleanup(self.write, "go", "")
        args = helper("hold", "eof", "go") + ["|"] + helper("args", "x")
        process = subprocess.Popen(command(TOOL, args), cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        output, _ = process.communicate(timeout=30)
        self.assertEqual((output, process.returncode), (b"[x]\n", 0))


# What `pp_helper sum` prints for empty input: no bytes, FNV-1a's basis.
EMPTY_SUM = b"0 cbf29ce484222325\n"


class NoStandardInput(ToolTest):
    """A caller that gives the tool no standard input at all (a service, a
    scheduler, a detached start) and no in_file: program1 reads an end of
    input at once, and the tool ends."""

    def callers(self):
        """Each caller's name, its command line before the tool's
        arguments, and how it starts the tool."""
        if not WINDOWS:
            def close_standard_input():
                os.close(0)
            return [("standard input closed", command(TOOL, []),
                     {"preexec_fn": close_standard_input})]
        if not LAUNCHER:
            return []
        tool = program_name(TOOL)
        return [
            # No console and NULL standard handles: without the tool's
            # help each program would get a console of its own, whose input
            # never ends.
            ("detached, no standard handles",
             command(LAUNCHER, ["--start", "detached", "--handles", "none", tool]), {}),
            ("without a console, no standard input",
             command(LAUNCHER, ["--start", "plain", "--handles", "shared", tool]), {}),
        ]

    def test_program1_reads_an_end_of_input(self):
        args = helper("cat") + ["|"] + helper("sum") + [">", "out.txt"]
        callers = self.callers()
        if not callers:
            self.skipTest("the launcher is the Windows test build's")
        for caller, line, how in callers:
            with self.subTest(caller=caller):
                self.new_directory()
                completed = subprocess.run(line + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           timeout=60, **how)
                self.assertEqual((completed.returncode, self.read_if_there("out.txt")),
                                 (0, EMPTY_SUM))


class WhoHoldsWhat(ToolTest):
    """A program that keeps running after the other one has ended: the
    tool does not wait for it, and a second pipepair can open a file only
    the program that is still running would hold."""

    def holder(self):
        """`pp_helper hold` with its note and go files: it runs until the
        test lets it go."""
        return helper("hold", "eof", "go"), self.path("eof")

    def test_program1_running_on_holds_neither_out_file_nor_the_tool(self):
        self.write("out.txt", "old\n")
        program1, note = self.holder()
        first = self.start_held(program1 + ["|"] + helper("exit", "0") + [">", "out.txt"],
                                stdin=subprocess.DEVNULL)
        # The tool has ended, and program2 before it: the only program
        # still running is program1, whose input has ended while it holds its
        # handles.
        self.assertEqual(first.wait(timeout=HANG_SECONDS), 0)
        self.assertTrue(wait_until(lambda: os.path.exists(note)))
        self.assertOpens("out.txt", "program1")
        self.write("go", "")
        _, stderr = first.communicate(timeout=HANG_SECONDS)
        self.assertTrue(stderr.endswith(console(PIPE_DONE)), stderr)

    def test_program2_running_on_does_not_hold_in_file(self):
        self.write("in.txt", "data\n")
        program2, note = self.holder()
        first = self.start_held(helper("cat") + ["<", "in.txt", "|"] + program2)
        # The echo lines and both "Started" lines: both programs run.
        lines = first_lines(first, 4)
        ids = started_ids(lines)
        self.assertEqual(len(ids), 2, lines)
        self.assertTrue(wait_for_end(ids[0]), "program1 still runs")
        self.assertTrue(wait_until(lambda: os.path.exists(note)))
        self.assertOpens("in.txt", "program2 or the tool")
        self.write("go", "")
        stdout, _ = first.communicate(timeout=HANG_SECONDS)
        self.assertEqual((first.returncode, stdout), (0, b"data\n"))


# What a file holds that no run may change.
PRECIOUS = b"precious\n"


class ExclusiveFiles(ToolTest):
    def test_the_same_file_as_in_file_and_out_file(self):
        data = self.write("data.txt", PRECIOUS)
        result = run(CAT + ["<", data, "|"] + CAT + [">", data], cwd=self.dir)
        self.assertRun(result, 1, echo_lines(CAT_TEXT + " < " + data, CAT_TEXT + " > " + data)
                       + report("CreateFile(%s)" % data, "in use"))
        self.assertEqual(self.read("data.txt"), PRECIOUS)

    def test_a_file_held_by_a_running_program_cannot_be_opened(self):
        data = "data.txt"
        # Each holds the file until the test lets it go.
        hold = helper("hold", "note", "go")
        holders = [
            # program1 holds in_file, or program2 holds out_file
            hold + ["<", data, "|"] + CAT,
            CAT + ["|"] + hold + [">", data],
        ]
        for holder in holders:
            with self.subTest(holder=holder):
                self.new_directory()
                self.write(data, PRECIOUS)
                first = self.start_held(holder)
                try:
                    # The echo lines and both "Started" lines: both programs run.
                    first_lines(first, 4)
                    second = run(CAT + ["<", data, "|"] + CAT, cwd=self.dir)
                finally:
                    self.write("go", "")
                self.assertRun(second, 1, echo_lines(CAT_TEXT + " < " + data, CAT_TEXT)
                               + report("CreateFile(%s)" % data, "in use"))
                first.communicate(timeout=HANG_SECONDS)
                self.assertEqual(first.returncode, 0)

    def test_a_file_the_caller_holds_as_a_standard_stream_is_refused(self):
        # The file is compared, not its name: under Wine a shell's
        # redirection takes no part in the system's sharing check.
        self.write("data.txt", PRECIOUS)
        os.link(self.path("data.txt"), self.path("hard"))
        try:
            os.symlink("data.txt", self.path("soft"))
        except OSError:
            # Windows lets only some accounts make a symbolic link.
            self.assertTrue(WINDOWS and not RUNNER)
        modes = {0: "rb", 1: "r+b", 2: "ab"}
        cases = [
            # the standard stream that is data.txt, in_file, out_file
            (0, None, "data.txt"), (0, None, "soft"), (0, "hard", None),
            (1, "data.txt", None), (1, "soft", None), (1, None, "hard"),
            (2, "soft", None), (2, None, "hard"),
        ]
        for stream, in_file, out_file in cases:
            if not os.path.lexists(self.path(in_file or out_file)):
                continue
            with self.subTest(stream=stream, in_file=in_file, out_file=out_file):
                args = CAT + (["<", in_file] if in_file else []) + ["|"] + CAT
                args += [">", out_file] if out_file else []
                streams = [subprocess.DEVNULL, subprocess.PIPE, subprocess.PIPE]
                with open(self.path("data.txt"), modes[stream]) as held:
                    streams[stream] = held
                    process = subprocess.run(command(TOOL, args), cwd=self.dir,
                                             stdin=streams[0], stdout=streams[1],
                                             stderr=streams[2], timeout=HANG_SECONDS)
                lhs = CAT_TEXT + (" < " + in_file if in_file else "")
                rhs = CAT_TEXT + (" > " + out_file if out_file else "")
                expected = echo_lines(lhs, rhs) + report("CreateFile(%s)" % (in_file or out_file),
                                                   "in use")
                stderr = process.stderr if stream != 2 else self.read("data.txt")[len(PRECIOUS):]
                self.assertEqual((process.returncode, stderr), (1, console(expected)))
                self.assertTrue(self.read("data.txt").startswith(PRECIOUS))
                self.write("data.txt", PRECIOUS)

    @unittest.skipIf(WINDOWS, "a POSIX device")
    def test_devices_stay_shared_with_the_callers_streams(self):
        # The tool's standard input is /dev/null too.
        result = run(CAT + ["<", "/dev/null", "|"] + CAT + [">", "/dev/null"], cwd=self.dir)
        self.assertEqual(result.status, 0, result.stderr)


class Failures(ToolTest):
    def test_files_and_programs_that_cannot_be_used(self):
        in_file = self.write("in.txt", "x\n")
        long_name = "n" * 150
        cases = [
            # arguments, the report's description, its failure, the number
            # of programs started, whether out.txt is emptied
            (CAT + ["<", "missing.txt", "|"] + CAT + [">", "out.txt"],
             "CreateFile(missing.txt)", "not found", 0, False),
            (CAT + ["<", "50%done %s %d.txt", "|"] + CAT + [">", "out.txt"],
             "CreateFile(50%done %s %d.txt)", "not found", 0, False),
            (CAT + ["<", long_name, "|"] + CAT,
             "CreateFile(" + "n" * 84 + "...)", "not found", 0, False),
            (CAT + ["|"] + CAT + [">", "no-dir/out.txt"],
             "CreateFile(no-dir/out.txt)", "path not found", 0, False),
            (["pipepair-no-such-program", "a", "<", in_file, "|"] + CAT + [">", "out.txt"],
             "CreateProcess(pipepair-no-such-program)", "not found", 0, True),
            (CAT + ["<", in_file, "|", "pipepair-no-such-program", "b", ">", "out.txt"],
             "CreateProcess(pipepair-no-such-program)", "not found", 1, True),
        ]
        for args, description, failure, started, emptied in cases:
            with self.subTest(description=description):
                self.write("out.txt", "old\n")
                result = run(args, cwd=self.dir)
                ids = started_ids(result.stderr)
                self.assertEqual(len(ids), started)
                lhs_end = args.index("|")
                lhs = " ".join(args[:lhs_end])
                rhs = " ".join(args[lhs_end + 1:])
                lines = echo_lines(lhs, rhs) + started_lines(ids)
                self.assertRun(result, 1, lines + report(description, failure))
                self.assertEqual(self.read("out.txt"), b"" if emptied else b"old\n")

    def test_program1_never_runs_when_program2_cannot_start(self):
        # program1 would note at once that it ran; the note's absence once
        # it has let go of in_file shows that it never did. The tool ends it only once
        # program2's start has failed, which comes too soon for a program1
        # that was let run at once to show it: through the seam, program2's
        # start waits for the note, two seconds at most.
        os.mkdir(self.path("folder"))
        self.write("text.exe" if WINDOWS else "text", "neither a program nor a script\n")
        if not WINDOWS:
            os.chmod(self.path("text"), 0o755)
        text = program_name("text.exe" if WINDOWS else "text")
        folder = program_name("folder")
        paused = dict(os.environ, PIPEPAIR_PAUSE="2:2000:" + self.path("ran"))
        cases = [
            ("pipepair-no-such-program", "not found", TOOL, None),
            (folder, "program is a directory", TOOL, None),
            (text, "not a program", TOOL, None),
            ("pipepair-no-such-program", "not found", SEAM_TOOL, paused),
        ]
        for k, (program2, failure, tool, env) in enumerate(cases):
            with self.subTest(failure=failure, paused=env is not None):
                # A file of its own for each case: the check below leaves a
                # program1 of its own, which may hold the file a moment
                # after that run has ended.
                name = "in%d.txt" % k
                lhs = helper("late", "0", self.path("ran"))
                args = lhs + ["<", self.write(name, "x\n"), "|", program2, ">", "out.txt"]
                result = run(args, tool=tool, cwd=self.dir, env=env)
                lines = echo_lines(" ".join(lhs) + " < " + name, program2 + " > out.txt")
                lines += started_lines(started_ids(result.stderr))
                self.assertRun(result, 1, lines + report("CreateProcess(%s)" % program2, failure))
                self.assertEqual(len(started_ids(result.stderr)), 1)
                # program1 has let go of in_file: the tool waited for its end,
                # and whatever program1 did is done.
                self.assertEqual(run(CAT + ["<", name, "|"] + CAT, cwd=self.dir).status, 0)
                self.assertFalse(os.path.exists(self.path("ran")))

    @unittest.skipIf(WINDOWS, "an exec that fails after program2's has succeeded")
    def test_program1_failing_its_exec_after_program2_started(self):
        # program1 passes every check before the exec; the exec fails once
        # program2 already runs. program2 gets its line and the tool waits
        # for it: it is slow to write, so out.txt is complete only if the
        # tool waited.
        cases = [("neither a program nor a script\n", "not a program")]
        if not MEMCHECK:
            # valgrind ends a child whose exec fails past its own checks.
            cases.append(("#!/pipepair-no-such-interpreter\n", "not found"))
        rhs = ["sh", "-c", 'sleep 0.5; cat; echo program2 ran']
        for content, failure in cases:
            with self.subTest(failure=failure):
                self.write("p1", content)
                os.chmod(self.path("p1"), 0o755)
                self.write("in.txt", "x\n")
                self.write("out.txt", "old\n")
                args = ["./p1", "<", "in.txt", "|"] + rhs + [">", "out.txt"]
                result = run(args, cwd=self.dir)
                ids = started_ids(result.stderr)
                self.assertRun(result, 1, echo(args)
                               + started_lines(ids)
                               + report("CreateProcess(./p1)", failure),
                               files={"out.txt": b"program2 ran\n"})
                self.assertEqual(len(ids), 1)
                self.assertFalse(running(ids[0]), "program2 outlived the tool")
                # program1's process has let go of in_file.
                self.assertEqual(run(CAT + ["<", "in.txt", "|"] + CAT, cwd=self.dir).status, 0)


if __name__ == "__main__":
    unittest.main()
