"""Names a user has: outside the ANSI code page (the Windows build's
manifest makes the active code page UTF-8, and the build without it refuses
what its code page cannot carry), and program paths that hold a blank."""

import os
import re
import shutil
import stat
import subprocess
import unittest

from harness import (ANSI_TOOL, HANG_SECONDS, HELPER, RUNNER, TOOL, WINDOWS, ToolTest, command,
                     echo, echo_lines, helper, program_name, progress, report, run,
                     unrepresentable, windows_path)

EXE = ".exe" if WINDOWS else ""
# Wine reads the arguments it is given in the locale's character set.
UTF8 = {"LANG": "C.UTF-8", "LC_ALL": "", "LC_CTYPE": ""}


def utf8_env():
    return dict(os.environ, **UTF8)


class NamesOutsideTheAnsiCodePage(ToolTest):
    def copy_helper(self, name):
        shutil.copy(HELPER, self.path(name))
        return program_name(self.path(name))

    def test_files_arguments_and_programs_work_end_to_end(self):
        self.write("данные.txt", "строка 数据\n")
        program = self.copy_helper("程序" + EXE)
        cases = [
            # arguments, standard output, out_file's content
            ([program, "cat", "<", "данные.txt", "|"] + helper("cat") + [">", "数据.txt"],
             b"", "строка 数据\n".encode()),
            (helper("args", "ё数据", "Ωā") + ["|"] + helper("cat"),
             "[ё数据]\n[Ωā]\n".encode(), None),
        ]
        for args, stdout, content in cases:
            with self.subTest(args=args[-3:]):
                result = run(args, cwd=self.dir, env=utf8_env())
                # The name is quoted, so the program runs, not "my".
                self.assertRun(result, 0, echo(args) + progress(result.stderr), stdout)
                if content is not None:
                    self.assertEqual(self.read("数据.txt"), content)

    def test_a_long_name_is_cut_between_characters(self):
        # Cut between two-byte characters, never after the first byte of one.
        name = "x" + "д" * 300
        args = helper("cat") + ["<", name, "|"] + helper("cat")
        result = run(args, cwd=self.dir, env=utf8_env())
        lines = echo_lines(" ".join(args[:2]) + " < " + name, " ".join(args[5:]))
        # 84 bytes of the name fit beside "CreateFile(...)": "x" and 41
        # characters of two bytes.
        description = "CreateFile(x" + "д" * 41 + "...)"
        self.assertRun(result, 1, (lines + report(description, "component too long")).encode())


@unittest.skipUnless(ANSI_TOOL, "the build without the manifest is the Windows test build's")
class WithoutTheManifest(ToolTest):
    """The tool as a system older than Windows 10 1903 runs it: in the ANSI
    code page, 1252 for the test's locale."""

    def test_an_argument_outside_the_code_page_is_refused_before_anything(self):
        self.write("in.txt", "input\n")
        # A name the 8-bit vector would hold as "??????.txt", a wildcard that
        # matches this file.
        self.write("victim.txt", "precious\n")
        self.write("данные.dat", "")
        # A pattern that matches a score of names, one of them not in the
        # code page: made first, as a folder may list the newest first.
        for name in ["mд.lst"] + ["m%02d.lst" % k for k in range(20)]:
            self.write(name, "")
        cat = helper("cat")
        cases = [
            (["程序.exe", "x", "|"] + cat, 1),
            (helper("args", "данные.txt") + ["|"] + cat + [">", "out.txt"], 3),
            (cat + ["<", "данные.txt", "|"] + cat + [">", "out.txt"], 4),
            (cat + ["<", "in.txt", "|"] + cat + [">", "数据.txt"], 9),
            # A best-fit look-alike is no better than a "?".
            (cat + ["|"] + cat + ["x", "Ωā", ">", "out.txt"], 7),
            # The grammar's verdict on a vector that is not as given is not
            # shown either.
            (["p1", "данные.txt"], 2),
            # Words split as the C run-time splits them: a blank inside quotes
            # and an escaped quote keep a word whole.
            (helper("args", "a b", "дx") + ["|"] + cat, 4),
            (helper("args", 'x"y', "z", "д") + ["|"] + cat, 5),
            (helper("args", 'x"y д', "z") + ["|"] + cat, 3),
            # A name that a pattern matched, at the pattern's position.
            (helper("args", "*.dat") + ["|"] + cat, 3),
            (cat + ["|"] + helper("args", "x", "m*.lst"), 7),
        ]
        before = sorted(os.listdir(self.dir))
        for args, index in cases:
            with self.subTest(index=index, args=args[-3:]):
                result = run(args, tool=ANSI_TOOL, cwd=self.dir, env=utf8_env())
                self.assertRun(result, 1, unrepresentable(index))
                self.assertEqual(sorted(os.listdir(self.dir)), before)
        self.assertEqual(self.read("victim.txt"), b"precious\n")

    def test_names_in_the_code_page_still_work(self):
        args = helper("args", "été")
        result = run(args + ["|"] + helper("cat"), tool=ANSI_TOOL, cwd=self.dir, env=utf8_env())
        lines = echo_lines(" ".join(args), " ".join(helper("cat")))
        # The tool's lines are in code page 1252; the helper reads UTF-8.
        self.assertRun(result, 0, lines.encode("cp1252") + progress(result.stderr).encode(),
                       "[été]\n".encode())


class ProgramPathsWithBlanks(ToolTest):
    """A program's name with a blank is quoted in its command line: the
    system runs that program, not an impostor named by the name's first
    word, and the program sees its whole name."""

    def test_the_named_program_runs_not_the_impostor(self):
        os.mkdir(self.path("my dir"))
        shutil.copy(HELPER, self.path("my dir/prog" + EXE))
        # What an unquoted command line would run: "my" with the argument
        # "dir/prog", a mode the helper does not know.
        shutil.copy(HELPER, self.path("my" + EXE))
        program = program_name(self.path("my dir/prog" + EXE))
        cat = helper("cat")
        cases = [
            ([program, "args", "A", "|"] + cat, b"[A]\n"),
            (cat + ["|", program, "args", "B"], b"[B]\n"),
        ]
        for args, stdout in cases:
            with self.subTest(args=args):
                result = run(args, cwd=self.dir)
                # The name is quoted, so the program runs, not "my".
                self.assertRun(result, 0, echo(args) + progress(result.stderr), stdout)
        self.assertTrue(stat.S_ISREG(os.stat(self.path("my" + EXE)).st_mode))


# The cursor and erase sequences with which Wine's console draws on a
# terminal.
TERMINAL_CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


@unittest.skipUnless(WINDOWS and RUNNER, "what a console shows is read back from a terminal, "
                     "which only Wine makes a console")
class ConsoleOutput(ToolTest):
    """On a console the tool's lines show every name as it is, whatever the
    console's code page; redirected they are the 8-bit text (above)."""

    def on_console(self, args):
        """Runs the tool with its standard error on a terminal, which Wine
        makes the console, and returns what the terminal received."""
        # POSIX's, and Wine runs only there.
        import fcntl
        import pty
        import struct
        import termios
        controller, terminal = pty.openpty()
        # Wide enough that the console wraps no line.
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 2000, 0, 0))
        self.addCleanup(os.close, controller)
        process = subprocess.Popen(command(TOOL, args), cwd=self.dir, env=utf8_env(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=terminal)
        os.close(terminal)
        received = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:
                break
            if not chunk:
                break
            received += chunk
        self.assertEqual(process.wait(timeout=HANG_SECONDS), 0)
        return TERMINAL_CONTROL.sub(b"", received).replace(b"\r", b"").decode()

    def test_names_show_as_they_are(self):
        # A line longer than the tool writes at once (512 bytes): its 512th
        # byte is the first of a "ё", cut from the rest between two writes.
        os.makedirs(os.path.join("д" * 120, "数" * 79 + "x"))
        long_name = os.path.join("д" * 120, "数" * 79 + "x", "x" + "ё" * 120)
        self.write(long_name, "")
        cat = helper("cat")
        cases = [
            helper("args", "данные", "数据") + ["|"] + cat,
            cat + ["<", long_name.replace("/", "\\"), "|"] + cat,
        ]
        for args in cases:
            with self.subTest(args=args[:3]):
                shown = self.on_console(args).split("\n")
                lines = echo(args).encode("latin-1").decode()
                self.assertEqual(shown[:2], lines.split("\n")[:2])


class LongFileNames(ToolTest):
    """in_file and out_file longer than MAX_PATH (260) open as they do in
    cmd's redirections: the 8-bit call would refuse them."""

    def long_path(self, name):
        parts = ["d" * 100, "e" * 100]
        os.makedirs(os.path.join(*parts))
        return os.path.join(*parts, name)

    def test_long_names_open_as_given_and_absolute(self):
        source = self.long_path("f" * 100 + ".in")
        target = os.path.join(os.path.dirname(source), "g" * 100 + ".out")
        self.assertGreater(len(os.path.abspath(target)), 300)
        with open(source, "wb") as file:
            file.write(b"long line\n")
        separator = "\\" if WINDOWS else "/"
        forms = [("relative", lambda path: path.replace("/", separator))]
        if WINDOWS:
            absolute = windows_path if RUNNER else os.path.abspath
            forms.append(("extended", lambda path: "\\\\?\\" + absolute(path)))
        cat = helper("cat")
        for form, named in forms:
            with self.subTest(form=form):
                args = cat + ["<", named(source), "|"] + cat + [">", named(target)]
                result = run(args, cwd=self.dir)
                self.assertRun(result, 0, echo(args) + progress(result.stderr))
                with open(target, "rb") as file:
                    self.assertEqual(file.read(), b"long line\n")
                os.remove(target)

    def test_a_report_keeps_the_long_name_as_given(self):
        missing = self.long_path("missing.in").replace("/", "\\" if WINDOWS else "/")
        args = helper("cat") + ["<", missing, "|"] + helper("cat")
        result = run(args, cwd=self.dir)
        self.assertRun(result, 1, echo(args) + report("CreateFile(%s...)" % missing[:84],
                                                      "not found"))


if __name__ == "__main__":
    unittest.main()
