"""Bad input: files and programs that cannot be used, odd names and
arguments, and the length limit. Each failure has its report and status 1,
and nothing changes on disk that the report does not explain."""

import itertools
import os
import stat
import unittest

from harness import (COMMAND_LINE_LIMIT, ERRORS, WINDOWS, ToolTest, console, echo, echo_lines, helper,
                     program_name, progress, report, report_with, run, shown, started_ids,
                     started_lines, too_long, written)

FAKE_PROGRAM = "fake.exe" if WINDOWS else "fake"

IN = b"first line\nsecond line\n"
KEEP = b"old content\n"
# One component longer than a file system takes (255 characters).
LONG_NAME = "n" * 300


class BadInput(ToolTest):
    def setUp(self):
        super().setUp()
        self.write("in.txt", IN)
        self.write("keep.txt", KEEP)
        self.write("plain", b"a regular file\n")
        os.mkdir(self.path("adir"))
        self.write("adir/inside", b"inside\n")
        self.write(FAKE_PROGRAM, b"not a program\n")
        os.chmod(self.path(FAKE_PROGRAM), 0o755)
        self.write("noexec", b"#!/bin/sh\necho ran\n")
        os.chmod(self.path("noexec"), 0o644)

    def snapshot(self):
        """Every name in the scratch directory with its content and mode."""
        found = {}
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                path = os.path.join(root, name)
                mode = os.lstat(path).st_mode
                content = None
                if not stat.S_ISDIR(mode):
                    with open(path, "rb") as file:
                        content = file.read()
                found[os.path.relpath(path, self.dir)] = (stat.S_IFMT(mode), content)
        return found

    def assertFailsCleanly(self, args, description, kind, started=0, emptied=()):
        """Runs a failing command line: the echo lines, the given number of
        started programs, the report, status 1, and on disk only the named
        out_file emptied."""
        before = self.snapshot()
        for name in emptied:
            before[name] = (stat.S_IFREG, b"")
        result = run(args, cwd=self.dir)
        self.assertEqual(len(started_ids(result.stderr)), started)
        self.assertRun(result, 1, echo(args) + started_lines(started_ids(result.stderr))
                       + report(description, kind))
        self.assertEqual(self.snapshot(), before)
        return result

    def test_files_that_cannot_be_opened(self):
        p1, p2 = helper("cat"), helper("cat")
        # Cut to the 99 bytes of a description, "..." included.
        long_description = "CreateFile(" + "n" * 84 + "...)"
        cases = [
            ("<", "adir", ">", "keep.txt", "CreateFile(adir)", "directory"),
            ("<", "in.txt", ">", "adir", "CreateFile(adir)", "directory"),
            ("<", "plain/x", ">", "keep.txt", "CreateFile(plain/x)", "through a file"),
            ("<", "in.txt", ">", "plain/x", "CreateFile(plain/x)", "through a file"),
            ("<", LONG_NAME, ">", "keep.txt", long_description, "component too long"),
            ("<", "in.txt", ">", LONG_NAME, long_description, "component too long"),
        ]
        for lt, in_file, gt, out_file, description, kind in cases:
            with self.subTest(in_file=in_file[:10], out_file=out_file[:10]):
                args = p1 + [lt, in_file, "|"] + p2 + [gt, out_file]
                self.assertFailsCleanly(args, description, kind)

    def test_programs_that_cannot_be_started(self):
        cat = helper("cat")
        # program1 would leave a file behind the moment it ran.
        writer = helper("late", "0", "ran.txt")
        cases = [("adir", "program is a directory"), (FAKE_PROGRAM, "not a program")]
        if not WINDOWS:
            cases.append(("noexec", "not executable"))
        for name, kind in cases + [("missing", "not found")]:
            program = program_name(self.path(name))
            with self.subTest(program=name, side="program1"):
                # On POSIX only the exec can tell that a file is no program,
                # and it comes once program2 runs: program2 is reported, and
                # ends at the end of its input.
                late = not WINDOWS and name == FAKE_PROGRAM
                args = [program, "x", "<", "in.txt", "|"] + cat + [">", "keep.txt"]
                self.assertFailsCleanly(args, "CreateProcess(%s)" % program, kind,
                                        started=1 if late else 0, emptied=["keep.txt"])
                self.write("keep.txt", KEEP)
            with self.subTest(program=name, side="program2"):
                args = writer + ["<", "in.txt", "|", program, "y", ">", "keep.txt"]
                self.assertFailsCleanly(args, "CreateProcess(%s)" % program, kind, started=1,
                                        emptied=["keep.txt"])
                self.write("keep.txt", KEEP)

    def test_odd_file_names_are_used_as_they_stand(self):
        in_name, out_name = "in put 50%d %s.txt", "out put %n%%.txt"
        if not WINDOWS:
            in_name = os.fsdecode(b"in\nput %s \xff\xfe.txt")
            out_name = os.fsdecode(b"out\tput %n \xe9.txt")
        self.write(in_name, IN)
        args = helper("cat") + ["<", in_name, "|"] + helper("cat") + [">", out_name]
        result = run(args, cwd=self.dir)
        self.assertEqual(result.status, 0)
        self.assertEqual(self.read(out_name), IN)
        self.assertEqual(self.read(in_name), IN)
        self.assertTrue(result.stderr.startswith(console(echo(args))), result.stderr)

        missing = in_name[:-4] + "-gone"
        args = helper("cat") + ["<", missing, "|"] + helper("cat")
        self.assertRun(run(args, cwd=self.dir), 1,
                       echo(args) + report("CreateFile(%s)" % shown(missing), "not found"))

    def test_every_word_reaches_either_program_as_given(self):
        words = ["a b", "tab\there", '"', 'c"d', "back\\", "two\\\\", 'a\\"b', 'a\\\\"b',
                 "\\\\server\\share", "", "50%d%s", "^caret", "&|<>(),;=", "caf\xe9"]
        if not WINDOWS:
            words += ["new\nline", os.fsdecode(b"\xff\xfe"), "\u0434 x"]
        received = b"".join(b"[%s]\n" % os.fsencode(word) for word in words)
        # On Windows the program's run-time and CommandLineToArgvW each split
        # the command line.
        modes = ["args", "system-args"] if WINDOWS else ["args"]
        for mode, side in itertools.product(modes, ("program1", "program2")):
            with self.subTest(mode=mode, side=side):
                words_side = helper(mode, *words)
                other = helper("cat")
                args = (words_side + ["|"] + other if side == "program1" else
                        other + ["<", "in.txt", "|"] + words_side + [">", "out.txt"])
                result = run(args, cwd=self.dir)
                if side == "program1":
                    self.assertRun(result, 0, echo(args) + progress(result.stderr), received)
                else:
                    self.assertRun(result, 0, echo(args) + progress(result.stderr))
                    self.assertEqual(self.read("out.txt"), received)

    @unittest.skipIf(WINDOWS, "the tool's own command line holds no more; the names that "
                     "wildcards match reach the limit (test_expansion)")
    def test_the_length_limit_refuses_before_touching_anything(self):
        # Up to the limit, for a word as long as one may be on each system.
        program = helper()[0]
        words = 1 if WINDOWS else 2
        fill = (COMMAND_LINE_LIMIT - len(program) - len(" args")) // words - 1
        for extra, status in ((-1, 0), (0, 0), (1, 1)):
            with self.subTest(length=extra):
                if os.path.exists(self.path("new.txt")):
                    os.remove(self.path("new.txt"))
                line = [program, "args"] + ["w" * fill] * (words - 1)
                word = "w" * (COMMAND_LINE_LIMIT - len(" ".join(line)) - 1 + extra)
                args = line + [word, "<", "in.txt", "|"] + helper("cat") + [">", "new.txt"]
                result = run(args, cwd=self.dir)
                self.assertEqual(result.status, status, result.stderr[-300:])
                if status == 0:
                    self.assertEqual(self.read("new.txt"),
                                     b"".join(b"[%s]\n" % w.encode() for w in line[2:] + [word]))
                else:
                    self.assertEqual(result.stderr, console(too_long(len(line) + 1)))
                    self.assertFalse(os.path.exists(self.path("new.txt")))

    def test_a_device_as_out_file_is_shared_and_write_errors_are_program2s(self):
        if WINDOWS:
            self.skipTest("no /dev/full")
        args = helper("produce", "100000") + ["|"] + helper("cat") + [">", "/dev/full"]
        result = run(args, cwd=self.dir)
        self.assertRun(result, 0, echo(args) + progress(result.stderr))
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))


# A name that would forge two lines of the tool's own, and one that would
# clear the terminal and set its title.
FORGED = "x\n  Started process 1\n  Started process 1\ny"
FORGED_SHOWN = "x^J  Started process 1^J  Started process 1^Jy"
ESCAPES = "\x1b]0;owned\x07\x1b[2J\x7f"
ESCAPES_SHOWN = "^[]0;owned^G^[[2J^?"


class NoForgedLines(ToolTest):
    """Every line the tool writes is one line and carries no control
    sequence, while the programs get their arguments unchanged."""

    def started_and_done(self, result):
        self.assertEqual(len(started_ids(result.stderr)), 2, result.stderr)
        return progress(result.stderr)

    def test_arguments_are_shown_in_caret_notation_and_passed_unchanged(self):
        # Quoted where the blanks would split the word.
        cases = [(FORGED, '"%s"' % FORGED_SHOWN), (ESCAPES, ESCAPES_SHOWN), ("\x01\x1f", "^A^_")]
        if not WINDOWS:
            # Bytes from 0x80 up are the names' own characters.
            cases.append((os.fsdecode(b"caf\xc3\xa9\xff"), "caf\xc3\xa9\xff"))
        for argument, shown_argument in cases:
            with self.subTest(argument=argument):
                # The harness's copy of the rule, which other tests use,
                # holds to these rows too.
                self.assertEqual(shown(written(argument)), shown_argument)
                p1, p2 = helper("args", argument), helper("cat")
                result = run(p1 + ["|"] + p2, cwd=self.dir)
                lines = echo_lines(" ".join(p1[:2]) + " " + shown_argument, " ".join(p2))
                self.assertRun(result, 0, lines + self.started_and_done(result),
                               b"[%s]\n" % os.fsencode(argument))

    def test_file_names_are_shown_in_caret_notation(self):
        if WINDOWS:
            self.skipTest("Windows allows no control character in a file name")
        self.write(FORGED, IN)
        args = helper("cat") + ["<", FORGED, "|"] + helper("cat") + [">", ESCAPES]
        result = run(args, cwd=self.dir)
        lines = echo_lines(" ".join(helper("cat")) + " < " + FORGED_SHOWN,
                           " ".join(helper("cat")) + " > " + ESCAPES_SHOWN)
        self.assertRun(result, 0, lines + self.started_and_done(result))
        self.assertEqual(self.read(ESCAPES), IN)

    def test_the_report_shows_the_name_in_caret_notation(self):
        # Windows refuses the name itself; on POSIX no such file exists.
        code, text = (123, "Invalid name.\n") if WINDOWS else ERRORS["not found"]
        args = helper("cat") + ["<", ESCAPES, "|"] + helper("cat")
        self.assertRun(run(args, cwd=self.dir), 1,
                       echo(args) + report_with("CreateFile(%s)" % ESCAPES_SHOWN, code, text))
