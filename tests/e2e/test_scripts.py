"""What a script, a build tool or a supervisor meets when it runs the tool:
a standard error that program1 may hold after the tool has ended, a status
of 0 whatever program2 returned, a Ctrl+C or a timeout that ends the run from
outside, and the tool as process 1 of a PID namespace: a SIGTERM does
nothing to it, and its end ends program1 with the namespace."""

import os
import shlex
import shutil
import signal
import subprocess
import threading
import time
import unittest

from harness import (HANG_SECONDS, MEMCHECK, TOOL, WINDOWS, ToolTest, command, console, echo,
                     helper, progress, running, start, started_ids, wait_until)


class StandardError(ToolTest):
    ARGS = helper("hold", "p1", "go") + ["|"] + helper("exit", "3")

    def test_reading_it_to_its_end_waits_for_program1(self):
        tool = start(self.ARGS, cwd=self.dir)
        self.addCleanup(tool.communicate)
        self.addCleanup(self.write, "go", "")
        lines = []
        reader = threading.Thread(target=lambda: lines.append(tool.stderr.read()))
        reader.start()
        self.assertEqual(tool.wait(timeout=HANG_SECONDS), 0)
        self.assertTrue(wait_until(lambda: os.path.exists("p1")))
        # The tool has ended; program1 still holds its standard error.
        reader.join(0.5)
        self.assertTrue(reader.is_alive())
        self.write("go", "")
        reader.join(60)
        self.assertEqual(lines, [console(echo(self.ARGS) + progress(lines[0]))])

    def test_a_file_holds_every_line_once_the_tool_has_ended(self):
        with open(self.path("err.txt"), "wb") as errors:
            tool = subprocess.Popen(command(TOOL, self.ARGS), cwd=self.dir,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=errors)
        self.addCleanup(tool.wait)
        self.addCleanup(self.write, "go", "")
        self.assertEqual(tool.wait(timeout=HANG_SECONDS), 0)
        written = self.read("err.txt")
        self.assertEqual(written, console(echo(self.ARGS) + progress(written)))


@unittest.skipIf(WINDOWS, "a POSIX shell as the wrapper")
class ProgramTwosStatus(ToolTest):
    def test_a_wrapper_keeps_what_the_tools_status_does_not_say(self):
        wrapper = ["sh", "-c", '%s exit 3; echo $? >status.txt' % helper()[0]]
        args = helper("args", "x") + ["|"] + wrapper
        tool = start(args, cwd=self.dir)
        _, lines = tool.communicate(timeout=HANG_SECONDS)
        self.assertEqual((tool.returncode, lines), (0, (echo(args) + progress(lines)).encode()))
        self.assertEqual(self.read("status.txt"), b"3\n")


@unittest.skipIf(WINDOWS or not shutil.which("bash"), "a bash script")
class BashAfterCtrlC(ToolTest):
    def test_bash_goes_on_unless_the_script_traps_the_interrupt(self):
        run_tool = " ".join(shlex.quote(word) for word in command(
            TOOL, helper("hold", "p1", "go") + ["|"] + helper("cat")))
        for trap, status, after in ("", 0, b"after\n"), ("trap 'exit 130' INT\n", 130, b""):
            with self.subTest(trap=trap):
                if os.path.exists("p1"):
                    os.remove("p1")
                self.write("job.sh", "%s%s 2>/dev/null\necho after\n" % (trap, run_tool))
                script = subprocess.Popen(["bash", "job.sh"], cwd=self.dir,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          start_new_session=True)
                self.assertTrue(wait_until(lambda: os.path.exists("p1")))
                os.killpg(script.pid, signal.SIGINT)
                output, _ = script.communicate(timeout=HANG_SECONDS)
                self.assertEqual((script.returncode, output), (status, after))


@unittest.skipIf(WINDOWS, "timeout(1) and process groups")
class Timeout(ToolTest):
    def test_timeout_ends_all_three_unless_in_the_foreground(self):
        args = helper("hold", "p1", "go") + ["|"] + helper("sleep", "60000")
        for options, ended in ([], True), (["--foreground"], False):
            with self.subTest(options=options):
                process = subprocess.Popen(["timeout"] + options + ["3"] + command(TOOL, args),
                                           cwd=self.dir, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           bufsize=0, start_new_session=True)
                lines = process.stderr.readline() + process.stderr.readline()
                lines += process.stderr.readline() + process.stderr.readline()
                ids = started_ids(lines)
                self.assertEqual(process.wait(timeout=HANG_SECONDS), 124)
                if ended:
                    self.assertTrue(wait_until(lambda: not any(running(pid) for pid in ids)))
                else:
                    self.assertEqual([running(pid) for pid in ids], [True, True])
                    for pid in ids:
                        os.kill(pid, signal.SIGKILL)
                process.communicate(timeout=HANG_SECONDS)


@unittest.skipIf(WINDOWS, "PID namespaces")
@unittest.skipIf(MEMCHECK, "valgrind is no process 1")
class ProcessOne(ToolTest):
    def test_termination_does_nothing_and_the_tools_end_ends_program1(self):
        unshare = ["unshare"] + (["-r"] if os.getuid() != 0 else []) + ["-p", "-f",
                                                                          "--mount-proc"]
        probe = subprocess.run(unshare + ["true"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("no PID namespace for this user")
        # program1 would write late.txt after program2 has ended.
        args = helper("late", "2500", "late.txt") + ["|"] + helper("sleep", "1000")
        # Unbuffered, so that readline() reads nothing ahead that
        # communicate() would not see.
        process = subprocess.Popen(unshare + command(TOOL, args), cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, bufsize=0)
        lines = process.stderr.readline() + process.stderr.readline()
        children = "/proc/%d/task/%d/children" % (process.pid, process.pid)
        with open(children) as file:
            tool = int(file.read().split()[0])
        os.kill(tool, signal.SIGTERM)
        _, rest = process.communicate(timeout=HANG_SECONDS)
        # The programs are the namespace's processes 2 and 3 (which is
        # which is the layer's: the POSIX-only one creates program2's first).
        self.assertEqual((process.returncode, lines + rest, sorted(started_ids(rest))),
                         (0, (echo(args) + progress(rest)).encode(), [2, 3]))
        time.sleep(2.0)
        self.assertFalse(os.path.exists("late.txt"))


if __name__ == "__main__":
    unittest.main()
