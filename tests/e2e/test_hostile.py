"""Hostile starts on POSIX: closed standard descriptors, ignored and blocked
signals, a stopped tool, an early program1, a standard error nobody reads, no
process left to the user and a small stack."""

import errno
import fcntl
import os
import pwd
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import (HANG_SECONDS, HELPER, MEMCHECK, PIPE_DONE, RUNNER, TOOL, WINDOWS, ToolTest,
                     command, echo, echo_lines, helper, improper, improper_program_name, progress,
                     report, report_with, run, started_ids, started_lines)
from test_load import unprivileged_prefix

DATA = b"".join(b"line %d\n" % n for n in range(2000))
# What `pp_helper sum` prints for empty input: no bytes, FNV-1a's basis.
EMPTY_SUM = b"0 cbf29ce484222325\n"


def closing(fds):
    """A start hook that closes the given standard descriptors in the child."""
    def close_them():
        for fd in fds:
            os.close(fd)
    return close_them


def without_stderr_under_memcheck(cases):
    """valgrind itself needs a standard error: with it closed valgrind will
    not start, or takes the descriptor's number for files of its own."""
    return [case for case in cases if not (MEMCHECK and 2 in case[0])]


def run_with(args, cwd, closed=(), timeout=HANG_SECONDS, **popen):
    """Runs the tool with some standard descriptors closed; the others are
    /dev/null for input and pipes for output, read to their end."""
    streams = {
        "stdin": subprocess.DEVNULL,
        "stdout": subprocess.PIPE,
        "stderr": subprocess.PIPE,
    }
    process = subprocess.Popen(command(TOOL, args), cwd=cwd,
                               preexec_fn=closing(closed), **streams, **popen)
    stdout, stderr = process.communicate(timeout=timeout)
    return process.returncode, stdout if 1 not in closed else None, \
        stderr if 2 not in closed else None


@unittest.skipIf(WINDOWS, "POSIX start-up conditions")
class ClosedStandardDescriptors(ToolTest):
    """The tool's own lines never land in a file or a pipe end that took the
    number of a closed standard descriptor."""

    def test_pipelines_with_closed_descriptors(self):
        in_file = self.write("in.txt", DATA)
        out_file = self.path("out.txt")
        fd_report = self.path("fds.txt")
        # program2 records where its standard output points, then copies.
        where_out = ["sh", "-c", 'readlink /proc/self/fd/3 3>&1 >%s; cat' % fd_report]
        cases = [
            # closed, args, stdout, out_file content, program2's stdout
            ((0,), ["cat", "|"] + helper("sum"), EMPTY_SUM, None, None),
            ((0,), ["cat", "<", in_file, "|", "cat", ">", out_file], b"", DATA, None),
            ((1,), helper("cat") + ["<", in_file, "|"] + where_out, None, None,
             b"/dev/null\n"),
            ((1,), ["cat", "<", in_file, "|", "cat", ">", out_file], None, DATA, None),
            ((2,), ["cat", "<", in_file, "|", "cat", ">", out_file], b"", DATA, None),
            ((2,), ["cat", "<", in_file, "|", "cat"], DATA, None, None),
            ((0, 1, 2), ["cat", "<", in_file, "|", "cat", ">", out_file], None, DATA, None),
            ((0, 1, 2), helper("cat") + ["|"] + where_out, None, None, b"/dev/null\n"),
        ]
        for closed, args, stdout, content, out_target in without_stderr_under_memcheck(cases):
            with self.subTest(closed=closed, args=args[-3:]):
                for leftover in (out_file, fd_report):
                    if os.path.exists(leftover):
                        os.remove(leftover)
                status, out, err = run_with(args, self.dir, closed, timeout=30)
                self.assertEqual(status, 0, err)
                self.assertEqual(out, stdout)
                if err is not None:
                    self.assertEqual(err, (echo(args) + progress(err)).encode())
                if content is not None:
                    self.assertEqual(self.read("out.txt"), content)
                if out_target is not None:
                    self.assertEqual(self.read("fds.txt"), out_target)
                self.assertEqual(self.read("in.txt"), DATA)

    def test_a_failure_with_closed_descriptors_still_ends_with_status_1(self):
        in_file = self.write("in.txt", DATA)
        cases = [
            ((2,), ["cat", "<", self.path("missing"), "|", "cat"]),
            ((0, 1, 2), ["cat", "<", in_file, "|", "cat", ">", self.path("no/out")]),
            ((1, 2), ["cat", "<", in_file, "|", "cat", ">", self.path("no/out")]),
        ]
        for closed, args in without_stderr_under_memcheck(cases):
            with self.subTest(closed=closed):
                status, out, err = run_with(args, self.dir, closed, timeout=30)
                self.assertEqual(status, 1)
                self.assertIn(out, (None, b""))
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.txt"])
                self.assertEqual(self.read("in.txt"), DATA)
        status, _, err = run_with(["cat", "<", self.path("missing"), "|", "cat"], self.dir,
                                  (0, 1))
        self.assertEqual(status, 1)
        self.assertEqual(err, (echo_lines("cat < %s" % self.path("missing"), "cat")
                               + report("CreateFile(%s)" % self.path("missing"),
                                        "not found")).encode())

    def test_a_closed_descriptor_without_dev_null_ends_the_tool_at_once(self):
        # An empty /dev, in a mount namespace of the test's own.
        unshare = ["unshare"] + (["-r"] if os.getuid() != 0 else []) + ["-m", "sh", "-c"]
        script = 'mount -t tmpfs tmpfs /dev && exec "$@" %d>&-'
        probe = subprocess.run(unshare + [script % 9, "sh", "true"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("no mount namespace for this user")
        self.write("in.txt", DATA)
        report_line = report("open(/dev/null)", "not found").encode()
        args = ["cat", "<", "in.txt", "|", "cat", ">", "out.txt"]
        # closed, what standard error gets (None: closed)
        cases = [((0,), report_line), ((1,), report_line), ((2,), None)]
        for closed, stderr in without_stderr_under_memcheck(cases):
            with self.subTest(closed=closed):
                process = subprocess.run(unshare + [script % closed[0], "sh"]
                                         + command(TOOL, args), cwd=self.dir,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, timeout=HANG_SECONDS)
                self.assertEqual(process.returncode, 1)
                if stderr is not None:
                    self.assertEqual(process.stderr, stderr)
                self.assertEqual(process.stdout, b"")
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.txt"])


def block_all_signals():
    signal.pthread_sigmask(signal.SIG_BLOCK, set(signal.Signals) - {signal.SIGKILL,
                                                                     signal.SIGSTOP})


# What a caller may ignore on purpose: nohup ignores SIGHUP, a
# non-interactive shell's background job SIGINT and SIGQUIT. SIGPIPE and
# SIGCHLD are the tool's own to set.
IGNORED = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE, signal.SIGCHLD)
PASSED_ON = b"ignored: %d %d %d\nblocked:\n" % (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT)


def ignore_signals_and_block_the_rest():
    # Python's start-up ignores SIGXFSZ; the programs see only these.
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    for sig in IGNORED:
        signal.signal(sig, signal.SIG_IGN)
    block_all_signals()


@unittest.skipIf(WINDOWS, "POSIX signals")
class Signals(ToolTest):
    def run_hostile(self, args):
        process = subprocess.Popen(command(TOOL, args), cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, restore_signals=False,
                                   preexec_fn=ignore_signals_and_block_the_rest)
        stdout, stderr = process.communicate(timeout=HANG_SECONDS)
        return process.returncode, stdout, stderr

    def test_program1_gets_sigpipe_at_its_default(self):
        # yes writes until head has gone; with SIGPIPE at its default it
        # dies of it and says nothing.
        status, stdout, stderr = self.run_hostile(["yes", "|", "head", "-n", "1"])
        self.assertEqual((status, stdout), (0, b"y\n"))
        self.assertEqual(stderr, (echo_lines("yes", "head -n 1") + progress(stderr)).encode())

    def test_both_children_keep_the_callers_ignored_signals_and_block_none(self):
        os.symlink(HELPER, self.path("h"))
        status, stdout, stderr = self.run_hostile(
            ["./h", "signals", "|", "sh", "-c", 'cat; ./h signals >signals.txt'])
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stdout, PASSED_ON)
        self.assertEqual(self.read("signals.txt"), PASSED_ON)


@unittest.skipIf(WINDOWS, "POSIX job control")
class Waiting(ToolTest):
    def test_stopped_and_continued_while_waiting(self):
        process = subprocess.Popen(
            command(TOOL, helper("produce", "1000") + ["|"] + helper("sleep", "600")),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Stopped before program2 ends, continued after it has.
        time.sleep(0.3)
        process.send_signal(signal.SIGSTOP)
        time.sleep(1.0)
        process.send_signal(signal.SIGCONT)
        stdout, stderr = process.communicate(timeout=HANG_SECONDS)
        self.assertEqual((process.returncode, stdout), (0, b""))
        self.assertEqual(stderr, (echo_lines(" ".join(helper("produce", "1000")),
                                             " ".join(helper("sleep", "600")))
                                  + progress(stderr)).encode())

    def test_program1_ending_long_before_program2(self):
        marker = self.path("program2-ended")
        args = ["true", "|", "sh", "-c", 'sleep 1; echo late; : >%s' % marker]
        process = subprocess.Popen(command(TOOL, args),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.wait(timeout=HANG_SECONDS)
        self.assertTrue(os.path.exists(marker), "the tool ended before program2")
        stdout, stderr = process.communicate()
        self.assertEqual((process.returncode, stdout), (0, b"late\n"))
        self.assertEqual(stderr,
                         (echo(args) + progress(stderr)).encode())


@unittest.skipIf(WINDOWS, "POSIX pipes")
class StandardErrorWithoutReader(ToolTest):
    def run_with_broken_stderr(self, args):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            process = subprocess.Popen(command(TOOL, args),
                                       cwd=self.dir, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=writer)
        finally:
            os.close(writer)
        stdout, _ = process.communicate(timeout=HANG_SECONDS)
        return process.returncode, stdout

    def test_the_tool_ends_with_its_status_not_of_sigpipe(self):
        self.write("in.txt", DATA)
        # args, status, standard output, out.txt afterwards (None: absent)
        cases = [
            (["cat", "<", "in.txt", "|", "cat", ">", "out.txt"], 0, b"", DATA),
            (["cat", "<", "in.txt", "|", "cat"], 0, DATA, None),
            (["cat", "<", "missing.txt", "|", "cat", ">", "out.txt"], 1, b"", None),
            (["no-such-program", "|", "cat", ">", "out.txt"], 1, b"", b""),
        ]
        for args, status, stdout, content in cases:
            with self.subTest(args=args):
                if os.path.exists(self.path("out.txt")):
                    os.remove(self.path("out.txt"))
                self.assertEqual(self.run_with_broken_stderr(args), (status, stdout))
                if content is None:
                    self.assertFalse(os.path.exists(self.path("out.txt")))
                else:
                    self.assertEqual(self.read("out.txt"), content)


def pipe_capacity_lock(test):
    """Holds, for the rest of the test, the lock of the cases that count the
    unprivileged user's pipes: a run of that user's makes a pipe too."""
    lock = os.open("/tmp/pipepair-pipe-capacity.lock", os.O_RDONLY | os.O_CREAT, 0o644)
    test.addCleanup(os.close, lock)
    fcntl.flock(lock, fcntl.LOCK_EX)


@unittest.skipIf(WINDOWS, "POSIX resource limits")
class ShortOfResources(ToolTest):
    def temporary_folder_for(self, prefix):
        """The environment for a command run through prefix, with a TMPDIR
        its user can write (valgrind writes its files there): the test's own,
        or, where that user cannot write it (a root's own, closed to others),
        a folder of that user's in /tmp, removed with the test."""
        parent = tempfile.gettempdir()
        if subprocess.run(prefix + ["test", "-w", parent, "-a", "-x", parent]).returncode == 0:
            return None
        folder = tempfile.mkdtemp(prefix="pipepair-e2e-user-", dir="/tmp")
        self.addCleanup(shutil.rmtree, folder, True)
        nobody = pwd.getpwnam("nobody")
        os.chown(folder, nobody.pw_uid, nobody.pw_gid)
        return dict(os.environ, TMPDIR=folder)

    def test_no_process_for_either_program(self):
        # With no process left to the user, program1's process (created
        # only with program2's) cannot be made: neither program has an id,
        # and the report names program2's start, the one that failed.
        prefix = unprivileged_prefix()
        if prefix is None:
            self.skipTest("no way to run as a user that the process limit binds")
        for path in filter(None, [RUNNER, TOOL]):
            if subprocess.run(prefix + ["test", "-x", path]).returncode:
                self.skipTest("%s is out of the unprivileged user's reach" % path)
        pipe_capacity_lock(self)
        args = ["/bin/true", "|", "/bin/cat"]
        script = 'ulimit -u 1 && exec "$@"'
        result = subprocess.run(prefix + ["bash", "-c", script, "bash"] + command(TOOL, args),
                                cwd="/", env=self.temporary_folder_for(prefix),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=HANG_SECONDS)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        expected = echo_lines("/bin/true", "/bin/cat") + report_with(
            "CreateProcess(/bin/cat)", 11, "Resource temporarily unavailable\n")
        self.assertEqual(result.stderr, expected.encode())

    @unittest.skipIf(MEMCHECK, "valgrind needs descriptors of its own")
    def test_the_fewest_descriptors(self):
        # The three standard descriptors, the files and the pipe are all the
        # tool needs; one fewer, and the report names the call that found
        # none left.
        self.write("in.txt", DATA)
        with_files = ["cat", "<", "in.txt", "|", "cat", ">", "out.txt"]
        without = ["cat", "|", "cat"]
        cases = [
            (with_files, 7, None),
            (without, 5, None),
            (with_files, 6, "CreatePipe()"),
            (without, 4, "CreatePipe()"),
            (with_files, 4, "CreateFile(out.txt)"),
        ]
        for args, limit, failed in cases:
            with self.subTest(args=args, limit=limit):
                self.write("out.txt", b"old")
                self.write("stdin.txt", DATA)
                with open(self.path("stdin.txt"), "rb") as stdin:
                    result = run(args, cwd=self.dir, stdin=stdin,
                                 preexec_fn=lambda: resource.setrlimit(
                                     resource.RLIMIT_NOFILE, (limit, limit)))
                if failed is None:
                    expected_out = b"" if ">" in args else DATA
                    self.assertRun(result, 0, echo(args) + progress(result.stderr), expected_out)
                    if ">" in args:
                        self.assertEqual(self.read("out.txt"), DATA)
                else:
                    self.assertRun(result, 1, echo(args) + report_with(
                        failed, errno.EMFILE, os.strerror(errno.EMFILE) + "\n"))

    @unittest.skipIf(MEMCHECK or "ASAN_OPTIONS" in os.environ,
                     "valgrind and the sanitizers need a larger stack themselves")
    def test_a_small_stack_gives_every_line(self):
        # The tool's own lines need no more stack than the launch: each of
        # these runs, repeated (where the stack lies varies from run to run),
        # writes exactly its lines.
        self.write("in.txt", DATA)
        cases = [
            (["cat", "<", "in.txt", "|", "cat", ">", "out.txt"], 0, 2, PIPE_DONE),
            (["cat", "|", "pipepair-no-such-program"], 1, 1,
             report("CreateProcess(pipepair-no-such-program)", "not found")),
            (["cat", "<", "missing.txt", "|", "cat"], 1, 0,
             report("CreateFile(missing.txt)", "not found")),
        ]
        for args, status, started, ending in cases:
            with self.subTest(args=args):
                for _ in range(25):
                    result = run_with_small_stack(args, self.dir)
                    ids = started_ids(result.stderr)
                    lines = started_lines(ids)
                    self.assertEqual((result.returncode, result.stderr, len(ids)),
                                     (status, (echo(args) + lines + ending).encode(), started))
                if ">" in args:
                    self.assertEqual(self.read("out.txt"), DATA)
        # (A command line too long to run does not fit what a small stack
        # lets a program be given.)
        refused = [(["cat", "<"], improper(3)),
                   (['c"at', "|", "b"], echo_lines('"c"at"', "b") + improper_program_name(1))]
        for args, shown in refused:
            with self.subTest(args=args[:1]):
                for _ in range(25):
                    result = run_with_small_stack(args, self.dir)
                    self.assertEqual((result.returncode, result.stderr), (1, shown.encode()))


@unittest.skipIf(WINDOWS, "the POSIX layer's own search of PATH")
class PathEntriesThatNameNoProgram(ToolTest):
    """An entry of PATH that cannot name the program is passed over, as the
    shells pass it over; a search that finds nothing says what execvp says
    of the last entry it tried."""

    def entry(self, kind):
        if kind == "long folder name":
            return "/" + "a" * 300
        if kind == "long path":
            # Room for the entry, not for the entry with "/cat" after it.
            return "/" + "b" * (os.pathconf("/", "PC_PATH_MAX") - 4)
        if kind == "file":
            self.write("file", b"a file, not a folder\n")
            return self.path("file")
        if kind == "loop":
            loop = self.path("loop")
            if not os.path.islink(loop):
                os.symlink(loop, loop)
            return loop
        return kind

    def test_each_entry_is_passed_over(self):
        args = ["/bin/echo", "x", "|", "cat"]
        kinds = ["file", "long folder name", "long path", "loop"]
        for kind in kinds:
            with self.subTest(entry=kind):
                path = self.entry(kind) + ":/usr/bin:/bin"
                result = run(args, cwd=self.dir, env={"PATH": path})
                self.assertRun(result, 0, echo(args) + progress(result.stderr), b"x\n")
        with self.subTest(entry="all of them and nothing else"):
            path = ":".join(self.entry(kind) for kind in kinds)
            result = run(args, cwd=self.dir, env={"PATH": path})
            ids = started_ids(result.stderr)
            self.assertRun(result, 1, echo(args) + started_lines(ids) +
                           report_with("CreateProcess(cat)", errno.ELOOP,
                                       os.strerror(errno.ELOOP) + "\n"))
            self.assertEqual(len(ids), 1)


def run_with_small_stack(args, cwd):
    """Runs the tool with 16 KiB of stack for its main thread. The stack
    holds the environment as well, and the C library's start-up needs much
    of the rest: a small environment leaves the tool what the launch needs."""
    def small_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (16 * 1024, resource.RLIM_INFINITY))
    return subprocess.run(command(TOOL, args), cwd=cwd, env={"PATH": "/usr/bin:/bin"},
                          preexec_fn=small_stack, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG_SECONDS)


if __name__ == "__main__":
    unittest.main()
