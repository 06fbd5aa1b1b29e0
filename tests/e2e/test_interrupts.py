"""Interrupts: once the programs run, Ctrl+C and Ctrl+Break (SIGINT and
SIGQUIT) are the programs' to handle and the tool waits for program2; before
that an interrupt ends the tool with nothing started. Other signals, and a
closed console, end the tool as they always did, leaving the programs."""

import os
import random
import resource
import shlex
import shutil
import signal
import subprocess
import time
import unittest

from harness import (HANG_SECONDS, HELPER, LAUNCHER, MEMCHECK, PIPE_DONE, RUNNER, SEAM_TOOL, TOOL,
                     WINDOWS, ToolTest, command, console, echo, helper, progress, report, run,
                     running, started_ids, started_lines, wait_for_end, wait_until, windows_path)

# A program that takes the interrupt for itself: it says so, writes on for
# two seconds, copies its input and ends with a last line.
GRACE_MS = 2000

# How Windows' default routine ends a process; Wine's exit status keeps its
# low byte.
CONTROL_C_EXIT = 0xC000013A & (0xFF if RUNNER else 0xFFFFFFFF)


def in_a_session_of_its_own():
    # A quit's core dump is of no use here.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    os.setsid()


def ignoring_the_interrupts():
    # As a non-interactive shell starts a background job.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGQUIT, signal.SIG_IGN)
    in_a_session_of_its_own()


def ended_by(pid):
    """The signal that ended a child the tool has not collected yet (it does
    so once program2 has ended), or None while it runs."""
    try:
        with open("/proc/%d/stat" % pid) as file:
            fields = file.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    # Field 3 is the state, field 52 the status as waitpid reports it.
    return int(fields[49]) & 0x7F if fields[0] == "Z" else None


def blocked_writing(pid):
    """Whether the process waits for room in a pipe it writes to."""
    try:
        with open("/proc/%d/wchan" % pid) as file:
            return "pipe_write" in file.read()
    except OSError:
        return False


@unittest.skipIf(WINDOWS, "POSIX signals")
class TerminalSignals(ToolTest):
    def start_in_session(self, args, preexec_fn=in_a_session_of_its_own):
        # Unbuffered, so that readline() reads nothing ahead that
        # communicate() would not see.
        process = subprocess.Popen(command(TOOL, args), cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   bufsize=0, preexec_fn=preexec_fn)
        self.addCleanup(self.end_group, process)
        return process

    @staticmethod
    def end_group(process):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass
        process.communicate()

    def started(self, process):
        """The lines the tool has written up to both "Started" lines, and the
        two ids."""
        lines = b""
        while len(started_ids(lines)) < 2:
            line = process.stderr.readline()
            self.assertTrue(line, lines)
            lines += line
        return lines, started_ids(lines)

    def test_the_programs_decide_and_the_tool_waits_for_program2(self):
        program1 = helper("hold", "p1", "go")
        program2 = helper("trap", "p2", str(GRACE_MS))
        args = program1 + ["|"] + program2 + [">", "out.txt"]
        for sig in (signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                for name in ("p1", "p2", "out.txt"):
                    if os.path.exists(name):
                        os.remove(name)
                tool = self.start_in_session(args)
                lines, ids = self.started(tool)
                # program1 is at its end of input, program2 has its handler.
                self.assertTrue(wait_until(lambda: os.path.exists("p1") and os.path.exists("p2")))
                os.killpg(tool.pid, sig)
                # program1 keeps the default: it has died of the signal,
                # while the tool waits for program2.
                self.assertTrue(wait_until(lambda: ended_by(ids[0]) is not None), lines)
                self.assertEqual(ended_by(ids[0]), sig)
                _, rest = tool.communicate(timeout=HANG_SECONDS)
                # program2 had written its last line when the tool ended.
                self.assertEqual(self.read("out.txt"), b"p2 interrupted\np2 done\n")
                self.assertEqual((tool.returncode, lines + rest),
                                 (0, (echo(args) + progress(lines)).encode()))

    def test_a_caller_that_ignores_the_interrupts_gets_programs_that_ignore_them(self):
        args = helper("hold", "p1", "go") + ["|"] + helper("cat") + [">", "out.txt"]
        tool = self.start_in_session(args, preexec_fn=ignoring_the_interrupts)
        lines, ids = self.started(tool)
        self.assertTrue(wait_until(lambda: os.path.exists("p1")))
        os.killpg(tool.pid, signal.SIGINT)
        os.killpg(tool.pid, signal.SIGQUIT)
        time.sleep(0.5)
        self.assertEqual([running(pid) for pid in ids], [True, True])
        self.write("go", "")
        _, rest = tool.communicate(timeout=HANG_SECONDS)
        self.assertEqual((tool.returncode, lines + rest),
                         (0, (echo(args) + progress(lines)).encode()))

    def test_before_the_programs_start_an_interrupt_ends_the_tool(self):
        # Opening a FIFO for reading waits for a writer: the tool is held
        # while it opens its files.
        os.mkfifo("fifo")
        args = helper("cat") + ["<", "fifo", "|"] + helper("cat") + [">", "out.txt"]
        for sig in (signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                tool = self.start_in_session(args)
                lines = tool.stderr.readline() + tool.stderr.readline()
                os.killpg(tool.pid, sig)
                _, rest = tool.communicate(timeout=HANG_SECONDS)
                self.assertEqual((tool.returncode, lines + rest), (-sig, echo(args).encode()))
                self.assertEqual(sorted(os.listdir(".")), ["fifo"])

    def test_an_interrupt_while_a_line_waits_for_room_loses_no_line(self):
        # program2 fills the tool's standard error to its last byte and
        # ends: the tool's next line waits for the test to read.
        args = helper("cat") + ["|"] + helper("fill")
        tool = self.start_in_session(args)
        self.assertTrue(wait_until(lambda: blocked_writing(tool.pid)))
        os.kill(tool.pid, signal.SIGINT)
        _, stderr = tool.communicate(timeout=HANG_SECONDS)
        lines = stderr.replace(b"#", b"")
        self.assertEqual((tool.returncode, lines), (0, (echo(args) + progress(lines)).encode()))
        self.assertGreater(len(stderr) - len(lines), 4096)

    def test_an_interrupt_that_reaches_a_child_before_its_exec_is_the_programs(self):
        # Through the seam each child sends itself SIGINT as soon as it
        # exists, or just before it lets signals in: it dies of it, as its
        # program would. The tool's routine, run in the child, would take
        # the interrupt as handled and let the program run.
        args = helper("args", "x") + ["|"] + helper("cat")
        for moment in ("created", "exec"):
            with self.subTest(moment=moment):
                env = dict(os.environ, PIPEPAIR_CHILD_INTERRUPT=moment)
                result = run(args, tool=SEAM_TOOL, cwd=self.dir, env=env)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (0, b"", (echo(args) + progress(result.stderr)).encode()))

    def test_other_signals_end_only_the_tool_and_the_group_ends_all(self):
        args = helper("hold", "p1", "go") + ["|"] + helper("cat") + [">", "out.txt"]
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                tool = self.start_in_session(args)
                lines, ids = self.started(tool)
                tool.send_signal(sig)
                # Its standard error stays open: the programs hold it.
                self.assertEqual(tool.wait(timeout=HANG_SECONDS), -sig)
                self.assertEqual([running(pid) for pid in ids], [True, True])
                # As `kill -- -PGID` does.
                os.killpg(tool.pid, signal.SIGTERM)
                self.assertTrue(wait_until(lambda: not any(running(pid) for pid in ids)))
                _, rest = tool.communicate(timeout=HANG_SECONDS)
                self.assertEqual(rest, b"")


def running_in_session(session):
    """The processes of the session that have not ended, wherever they
    were reparented to."""
    members = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as file:
                fields = file.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # Fields 3 and 6: the state and the session.
        if int(fields[3]) == session and fields[0] != "Z":
            members.append(int(name))
    return members


def end_session(session):
    """Ends every process of the tool's session: the programs stay in the
    tool's process group."""
    try:
        os.killpg(session, signal.SIGKILL)
    except ProcessLookupError:
        return
    wait_until(lambda: not running_in_session(session))


@unittest.skipIf(WINDOWS, "POSIX signals")
@unittest.skipIf(MEMCHECK, "under valgrind the start lasts far longer than the delays")
class EndedWhileStarting(ToolTest):
    """A signal that ends the tool while it starts the programs leaves either
    no program running or every running one with its line: the tool holds
    the signal until both lines are out."""

    RUNS = 100

    def test_every_program_left_running_has_its_line(self):
        data = b"".join(b"line %d\n" % n for n in range(1000))
        self.write("in.txt", data)
        cases = [
            helper("sleep", "7000") + ["|"] + helper("sleep", "7000"),
            ["cat", "<", "in.txt", "|", "cat", ">", "out.txt"],
        ]
        seed = int.from_bytes(os.urandom(4), "little")
        delays = random.Random(seed)
        for args in cases:
            for sig in (signal.SIGTERM, signal.SIGHUP):
                with self.subTest(args=args[-3:], signal=sig.name, seed=seed):
                    for _ in range(self.RUNS):
                        self.end_at_random(args, sig, delays.uniform(0.0, 0.003), data)

    def test_a_signal_during_the_start_acts_once_the_lines_or_the_report_are_out(self):
        # Through the seam program2's start waits for a file; the signal
        # comes meanwhile, and ends the tool only after its lines, or after
        # its report, which ends program1 before it ever ran.
        sleeper = helper("sleep", "7000")
        missing = "pipepair-no-such-program"
        cases = [
            (sleeper + ["|"] + sleeper, True, ""),
            (sleeper + ["|", missing], False, report("CreateProcess(%s)" % missing, "not found")),
        ]
        for args, both_run, ending in cases:
            for sig in (signal.SIGTERM, signal.SIGHUP):
                with self.subTest(args=args[-1:], signal=sig.name):
                    for name in ("go", "trace"):
                        if os.path.exists(name):
                            os.remove(name)
                    env = dict(os.environ, PIPEPAIR_PAUSE="2:20000:" + self.path("go"),
                               PIPEPAIR_TRACE=self.path("trace"))
                    with open("err.txt", "wb") as errors:
                        tool = subprocess.Popen(command(SEAM_TOOL, args), cwd=self.dir, env=env,
                                                stdin=subprocess.DEVNULL,
                                                stdout=subprocess.DEVNULL, stderr=errors,
                                                start_new_session=True)
                    try:
                        self.assertTrue(wait_until(lambda: self.starts_traced() == 2))
                        tool.send_signal(sig)
                        time.sleep(0.2)
                        self.assertIsNone(tool.poll())
                        self.write("go", "")
                        self.assertEqual(tool.wait(timeout=60), -sig)
                        stderr = self.read("err.txt")
                        ids = started_ids(stderr)
                        self.assertEqual(stderr, console(echo(args) + started_lines(ids) + ending))
                        self.assertEqual(len(ids), 2 if both_run else 1)
                        self.assertEqual(sorted(running_in_session(tool.pid)),
                                         sorted(ids) if both_run else [])
                    finally:
                        end_session(tool.pid)

    def starts_traced(self):
        text = self.read_if_there("trace") or b""
        return sum(1 for line in text.splitlines() if line.startswith(b"CreateProcessA "))

    def end_at_random(self, args, sig, delay, data):
        if os.path.exists("out.txt"):
            os.remove("out.txt")
        # A file, as the programs hold the tool's standard error on.
        with open("err.txt", "wb") as errors:
            tool = subprocess.Popen(command(TOOL, args), cwd=self.dir,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=errors, start_new_session=True)
        try:
            time.sleep(delay)
            tool.send_signal(sig)
            tool.wait(timeout=60)
            left = running_in_session(tool.pid)
            ids = started_ids(self.read("err.txt"))
            self.assertEqual([pid for pid in left if pid not in ids], [],
                             "delay %.6f s, %s" % (delay, self.read("err.txt")))
            if self.read_if_there("out.txt") == data:
                self.assertEqual(len(ids), 2, "out.txt written, delay %.6f s" % delay)
        finally:
            end_session(tool.pid)


@unittest.skipUnless(WINDOWS and (LAUNCHER if not RUNNER else shutil.which("script")),
                     "Ctrl+C needs a console: Wine's on a pseudo-terminal, or Windows' own")
class CtrlC(ToolTest):
    def start_on_a_console(self, sender):
        """Starts the sender on a console of its own, its standard error
        err.txt: Wine makes a terminal one, Windows gives a new one."""
        if RUNNER:
            script = " ".join(map(shlex.quote, [RUNNER] + sender)) + " </dev/null 2>err.txt"
            return subprocess.Popen(["script", "-qec", script, "/dev/null"], cwd=self.dir,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        with open(self.path("err.txt"), "wb") as errors:
            return subprocess.Popen([LAUNCHER, "--start", "new-console", "--handles", "own"]
                                    + sender, cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=errors)

    def test_the_programs_decide_and_the_tool_waits_for_program2(self):
        args = (helper("trap", "p1", "0") + ["|"] + helper("trap", "p2", str(GRACE_MS))
                + [">", "out.txt"])
        # The helper starts the tool, sends Ctrl+C once both programs have
        # their handlers, and copies out.txt the moment the tool has ended:
        # while program2 runs, it holds the file without sharing.
        tool = windows_path(TOOL) if RUNNER else TOOL
        session = self.start_on_a_console([HELPER, "ctrl-c", "go", "out.txt", "copy.txt", tool]
                                          + args)
        self.addCleanup(session.wait)
        ready = wait_until(lambda: os.path.exists("p1") and os.path.exists("p2"), seconds=60)
        self.write("go", "")
        self.assertTrue(ready)
        self.assertEqual(session.wait(timeout=120), 0)
        self.assertEqual(self.read("copy.txt"),
                         b"p2 interrupted\np1 interrupted\np1 done\np2 done\n")
        errors = self.read("err.txt")
        self.assertEqual(errors, console(echo(args) + progress(errors)))


class CtrlEventsThroughTheSeam(ToolTest):
    """Ctrl+Break, which Wine cannot generate, and a closed console, each
    delivered while the tool waits for program2."""

    def test_each_event(self):
        args = helper("cat") + ["<", "in.txt", "|"] + helper("cat") + [">", "out.txt"]
        self.write("in.txt", "input\n")
        cases = [
            # event, the tool's status, whether it writes "Pipe done."
            (0, 0, True),
            (1, 0, True),
            (2, CONTROL_C_EXIT if WINDOWS else -signal.SIGHUP, False),
        ]
        for event, status, done in cases:
            with self.subTest(event=event):
                env = dict(os.environ, PIPEPAIR_CTRL_EVENT=str(event))
                result = run(args, tool=SEAM_TOOL, cwd=self.dir, env=env)
                lines = echo(args) + progress(result.stderr)
                if not done:
                    lines = lines[:-len(PIPE_DONE)]
                self.assertEqual((result.status, result.stderr), (status, console(lines)))
                # program2 has written all once it has ended; program1,
                # which the tool does not wait for, holds in_file until it
                # has ended too, and the next case opens it.
                for pid in started_ids(result.stderr):
                    self.assertTrue(wait_for_end(pid))
                self.assertEqual(self.read("out.txt"), b"input\n")


if __name__ == "__main__":
    unittest.main()
