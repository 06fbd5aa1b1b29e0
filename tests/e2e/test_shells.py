"""Batch files are run by cmd.exe, which parses their command line again:
on Windows an argument it would act on is refused. Other programs, cmd
itself and, on POSIX, scripts get their arguments as they are."""

import os
import unittest

from harness import (WINDOWS, ToolTest, echo, helper, improper_program_name, progress, run,
                     unsafe_argument)

# Each would make cmd.exe run, redirect, escape, expand or group something.
SPECIAL = ["x&echo", "x|find", "x<in", "x>out", "x^^", "%PATH%", "!x!", "(x", "x)",
           'x"y', "x\ty", "x\x01y"]


class BatchFiles(ToolTest):
    def setUp(self):
        super().setUp()
        self.prefix = "" if WINDOWS else "./"

    def new_directory(self):
        """Each case a directory of its own with the batch files in it: a case
        that wrongly writes out.txt cannot decide what the next one sees."""
        super().new_directory()
        script = ("@echo [%*]\r\n" if WINDOWS
                  else "#!/bin/sh\nprintf '[%s]\\n' \"$@\"\n")
        for name in ("list.bat", "LIST.CMD", "list (1).bat"):
            self.write(name, script)
            os.chmod(self.path(name), 0o755)

    def test_arguments_that_cmd_would_act_on(self):
        cat = helper("cat")
        for special in SPECIAL:
            cases = [
                # arguments, the index of the special one, what a POSIX
                # script prints
                ([self.prefix + "list.bat", "a", special, "|"] + cat + [">", "out.txt"], 3,
                 "[a]\n[%s]\n" % special),
                (cat + ["|", self.prefix + "LIST.CMD", special, ">", "out.txt"], 5,
                 "[%s]\n" % special),
            ]
            # Without out_file program2's last argument is checked too.
            cases.append((cat + ["|", self.prefix + "LIST.CMD", "a", special], 6,
                          "[a]\n[%s]\n" % special))
            for args, index, printed in cases:
                with self.subTest(special=special, index=index):
                    self.new_directory()
                    result = run(args, cwd=self.dir)
                    to_file = ">" in args
                    if WINDOWS:
                        self.assertRun(result, 1, echo(args) + unsafe_argument(index),
                                       files={"out.txt": None})
                    elif special not in ('x"y', "x\ty"):
                        # (Those two a command line splits, on every platform.)
                        self.assertRun(result, 0, echo(args) + progress(result.stderr),
                                       b"" if to_file else printed.encode(),
                                       files={"out.txt": printed.encode() if to_file else None})

    def test_plain_arguments_and_other_programs_are_unchanged(self):
        cat = helper("cat")
        cases = [
            # arguments, standard output
            ([self.prefix + "list.bat", "one", "two", "|"] + cat,
             b"[one two]\r\n" if WINDOWS else b"[one]\n[two]\n"),
            # The operator and in_file are not program1's arguments.
            ([self.prefix + "list.bat", "one", "<", "in.txt", "|"] + cat,
             b"[one]\r\n" if WINDOWS else b"[one]\n"),
            # A program that is no batch file gets the characters as they are.
            (helper("args", "x&echo", "%PATH%", "(x)") + ["|"] + cat,
             b"[x&echo]\n[%PATH%]\n[(x)]\n"),
        ]
        if WINDOWS:
            # Parentheses in a name, quoted with its blank, are fine.
            cases.append((["list (1).bat", "one", "|"] + cat, b"[one]\r\n"))
            # cmd itself is a shell when it is asked for by name.
            cases.append((["cmd", "/c", "echo", "x&echo", "INJECTED", "|"] + cat,
                          b"x\r\nINJECTED\r\n"))
        for args, stdout in cases:
            with self.subTest(args=args):
                self.new_directory()
                self.write("in.txt", "")
                result = run(args, cwd=self.dir)
                self.assertRun(result, 0, echo(args) + progress(result.stderr), stdout)

    @unittest.skipUnless(WINDOWS, "batch files are Windows'")
    def test_what_makes_a_batch_file_and_an_unsafe_name(self):
        cases = [
            # Trailing dots and blanks do not hide a batch file.
            (["list.bat. .", "x&echo", "|"], 2),
            # A name is refused for what cmd.exe would act on in it.
            (["a&b.bat", "x", "|"], 1),
            (["(x).cmd", "|"], 1),
        ]
        for args, index in cases:
            with self.subTest(args=args):
                self.new_directory()
                args += helper("cat")
                self.assertRun(run(args, cwd=self.dir), 1, echo(args) + unsafe_argument(index))

    @unittest.skipUnless(WINDOWS, "batch files are Windows'")
    def test_a_name_with_a_separator_runs_that_batch_file(self):
        # What cmd.exe would run for an unquoted "a,b.bat x": a.bat with the
        # arguments "b.bat x".
        self.write("a.bat", "@echo A RAN %*\r\n")
        cat = helper("cat")
        for separator in (",", ";", "=", " "):
            name = "a%sb.bat" % separator
            self.write(name, "@echo [%*]\r\n")
            with self.subTest(name=name):
                args = [name, "x", "|"] + cat
                result = run(args, cwd=self.dir)
                self.assertRun(result, 0, echo(args) + progress(result.stderr), b"[x]\r\n")


class ProgramNamesWithAQuote(ToolTest):
    """A double quote in a program's name would end the name in the command
    line: what follows it would run as a program or be passed as arguments."""

    def test_a_name_with_a_double_quote_is_refused_before_anything(self):
        self.write("b.bat", "@echo B RAN %*\r\n")
        self.write("zz.bat", "@echo ZZ RAN\r\n")
        cat = helper("cat")
        program = helper("args")[0]
        cases = [
            # arguments, the index of the name
            ([program + '" z', "q", "|"] + cat + [">", "out.txt"], 1),
            (['"' + program, "q", "|"] + cat + [">", "out.txt"], 1),
            (cat + ["|", 'b.bat" a&zz&rem ', ">", "out.txt"], 4),
        ]
        for args, index in cases:
            with self.subTest(args=args):
                result = run(args, cwd=self.dir)
                self.assertRun(result, 1, echo(args) + improper_program_name(index))
                self.assertFalse(os.path.exists(self.path("out.txt")))


if __name__ == "__main__":
    unittest.main()
