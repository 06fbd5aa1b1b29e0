"""Wildcards on Windows, which the tool expands itself from its UTF-16
command line: a quoted pattern is never expanded, a name a pattern matched
reaches the program as that one name (quoted where cmd.exe would act on it),
a name quoting cannot make safe is refused, and a switch is no pattern.

A batch file gives the tool its command line exactly as written, quotes
included, as a user's batch file or console does."""

import os
import subprocess
import unittest

from harness import (COMMAND_LINE_LIMIT, TOOL, WINDOWS, ToolTest, command, console, echo, echo_lines, helper,
                     improper, program_name, progress, report, run, too_long, unsafe_command,
                     unsafe_name)


@unittest.skipUnless(WINDOWS, "on POSIX the shell expands wildcards")
class Expansion(ToolTest):
    def setUp(self):
        super().setUp()
        self.write("report.txt", "R\r\n")
        self.write("my file.txt", "M\r\n")
        self.write("a&zz&.txt", "A\r\n")
        # What an unquoted "a&zz&.txt" would make cmd.exe run.
        self.write("zz.bat", "@echo ZZ RAN\r\n")

    def run_batch(self, line):
        """Runs the tool with the command line written after its name in a
        batch file, as cmd.exe hands it over."""
        self.write("run.bat", '@"%s" %s\r\n' % (program_name(TOOL), line))
        completed = subprocess.run(command("cmd", ["/c", "run.bat"]), cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=120)
        return completed

    def test_each_matched_name_is_one_argument_and_no_command(self):
        cat = helper("cat")
        names = ["a&zz&.txt", "my file.txt", "report.txt"]
        os.mkdir(self.path("case"))
        for name in ("c.txt", "B.txt", "a.txt"):
            self.write("case/" + name, "")
        in_order = ["case\\a.txt", "case\\B.txt", "case\\c.txt"]
        cases = [
            # arguments, the list as the LHS line shows it, standard output
            (helper("args", "*.txt"), helper("args") + names,
             "".join("[%s]\n" % name for name in names)),
            # As a folder listing orders them: letters alike in either case.
            (helper("args", "case\\*.txt"), helper("args") + in_order,
             "".join("[%s]\n" % name for name in in_order)),
        ]
        for args, lhs, stdout in cases:
            with self.subTest(args=args):
                result = run(args + ["|"] + cat, cwd=self.dir)
                self.assertRun(result, 0,
                               echo(lhs + ["|"] + cat, names) + progress(result.stderr),
                               stdout.encode())

    def test_a_quoted_wildcard_is_never_expanded(self):
        cat = " ".join(helper("cat"))
        args = " ".join(helper("args"))
        completed = self.run_batch(
            '%s "*.txt" "r"*.txt "r*".txt "my "*.txt "r?"* ^| %s' % (args, cat))
        lhs = '%s *.txt report.txt r*.txt "my file.txt" r?*' % args
        self.assertEqual(completed.stdout,
                         b"[*.txt]\n[report.txt]\n[r*.txt]\n[my file.txt]\n[r?*]\n")
        lines = echo_lines(lhs, cat)
        self.assertEqual(completed.stderr.decode(),
                         (lines + progress(completed.stderr)).replace("\n", "\r\n"))
        self.assertEqual(completed.returncode, 0)

    def test_a_switch_is_no_pattern(self):
        cat = helper("cat")
        # At the root of the drive (Wine's Z:) stand folders with three
        # letters, bin and etc among them: /??? would match them.
        for switch in ("/???", "/*", "/?"):
            with self.subTest(switch=switch):
                args = helper("args", switch) + ["|"] + cat
                result = run(args, cwd=self.dir)
                self.assertRun(result, 0, echo(args) + progress(result.stderr),
                               ("[%s]\n" % switch).encode())

    def test_a_programs_name_is_never_a_pattern(self):
        # The pattern matches the helper beside the scratch directory; as a
        # program's name it is taken as written, and no program has it.
        pattern = program_name(os.path.join(os.pardir, "pp?.exe"))
        cat = helper("cat")
        self.write("in.txt", "data\n")
        cases = [
            [pattern, "cat", "<", "in.txt", "|"] + cat,
            cat + ["<", "in.txt", "|", pattern, "cat"],
            cat + ["|", pattern, "cat"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = run(args, cwd=self.dir)
                # The system's verdict on such a name is its own: Wine finds
                # no file, Windows may call the name invalid.
                failed = console("\nCreateProcess(%s) failed on error " % pattern)
                self.assertEqual((result.status, result.stdout), (1, b""))
                self.assertTrue(result.stderr.startswith(console(echo(args))), result.stderr)
                self.assertIn(failed, result.stderr)

    def test_positions_count_the_matched_names(self):
        # program1, its three names and the run-out position.
        result = run(helper("args", "*.txt"), cwd=self.dir)
        self.assertRun(result, 1, improper(6))

    def test_more_names_than_the_vector_holds_are_refused(self):
        too_many = ("Too many names at index %d (the wildcards matched more names than a "
                    "command line can hold).\n")
        os.mkdir(self.path("many"))
        for k in range(16400):
            open(os.path.join(self.path("many"), "f%05d" % k), "wb").close()
        # The vector holds 16384 words: the tool's name, p1 and 16382 names.
        result = run(["p1", "many\\*", "|", "p2"], cwd=self.dir)
        self.assertRun(result, 1, too_many % 16384)
        # And 256 KiB of text, each word with its terminator.
        os.mkdir(self.path("long"))
        names = ["long\\%04d%s" % (k, "x" * 230) for k in range(1200)]
        for name in names:
            open(self.path(name.replace("\\", "/")), "wb").close()
        used = len(program_name(TOOL)) + 1 + len("p1") + 1
        index = 2
        while used + len(names[index - 2]) + 1 <= 256 * 1024:
            used += len(names[index - 2]) + 1
            index += 1
        completed = self.run_batch("p1 long\\* ^| p2")
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr),
                         (1, b"", (too_many % index).replace("\n", "\r\n").encode()))

    def test_matched_names_reach_the_longest_command_line_with_their_quotes(self):
        cat = helper("cat")
        args = helper("args")
        # Names with a blank, each quoted: 4 characters more than its own in
        # the command line with its blank, spread to fill the line exactly.
        room = COMMAND_LINE_LIMIT - len(" ".join(args))
        count = room // 205
        spare = room - count * 205
        lengths = [200 + spare // count + (1 if k < spare % count else 0) for k in range(count)]
        names = ["p %03d %s" % (k, "y" * (length - 6)) for k, length in enumerate(lengths)]
        for extra, accepted in ((0, True), (1, False)):
            with self.subTest(extra=extra):
                self.new_directory()
                os.mkdir(self.path("d"))
                if extra:
                    names[-1] += "y"
                for name in names:
                    self.write("d/" + name, "")
                matched = ["d\\" + name for name in names]
                self.assertEqual(len(" ".join(args + ['"%s"' % m for m in matched])),
                                 COMMAND_LINE_LIMIT + extra)
                result = run(args + ["d\\p*", "|"] + cat, cwd=self.dir)
                if accepted:
                    self.assertRun(result, 0,
                                   echo(args + matched + ["|"] + cat, matched) +
                                   progress(result.stderr),
                                   "".join("[%s]\n" % m for m in matched).encode())
                else:
                    self.assertRun(result, 1, too_long(2 + count))


@unittest.skipUnless(WINDOWS, "on POSIX the shell expands wildcards")
class NamesQuotingCannotProtect(ToolTest):
    def test_a_matched_name_with_a_percent_or_a_bang_is_refused(self):
        cat = helper("cat")
        os.mkdir(self.path("d"))
        self.write("d/b.txt", "")
        for name, first in (("100%.txt", True), ("wow!.txt", False)):
            self.write("d/" + name, "")
            # The names in the order the tool gives them.
            names = ["d\\" + name, "d\\b.txt"] if first else ["d\\b.txt", "d\\" + name]
            unsafe = names.index("d\\" + name)
            cases = [
                # arguments, the same with the pattern's names, the index of
                # the unsafe one
                (helper("args", "d\\*.txt") + ["|"] + cat + [">", "out.txt"],
                 helper("args") + names + ["|"] + cat + [">", "out.txt"], 3 + unsafe),
                (cat + ["|"] + helper("args", "x", "d\\*.txt"),
                 cat + ["|"] + helper("args", "x") + names, len(cat) + 5 + unsafe),
            ]
            for args, matched, index in cases:
                with self.subTest(name=name, index=index):
                    result = run(args, cwd=self.dir)
                    self.assertRun(result, 1, echo(matched) + unsafe_name(index))
                    self.assertFalse(os.path.exists(self.path("out.txt")))
            os.remove(self.path("d/" + name))

    def test_a_matched_name_never_reaches_cmd_holding_its_syntax(self):
        cat = helper("cat")
        system_cmd = "C:\\windows\\system32\\cmd.exe"
        refused = [
            # the file, the arguments with the pattern, the index of the name
            ("a&b.txt", ["cmd", "/c", "a&*.txt", "|"] + cat + [">", "out.txt"], 3),
            ("my file.txt", cat + ["|", "cmd", "/K", "my*.txt", "x"], len(cat) + 4),
            ("@x.txt", ["cmd", "/d", "/r", "@*", "|"] + cat, 4),
            # Wherever it stands among cmd.exe's words, however cmd.exe is
            # named or switched, whatever quotes the caller's words hold.
            ("a&b.txt", ["cmd", "/c", "type", "a&*.txt", "|"] + cat, 4),
            ("a&b.txt", ["cmd", "/c", "", "a&*.txt", "|"] + cat, 4),
            ("a&b.txt", ["cmd.exe.", "/c", "a&*.txt", "|"] + cat, 3),
            ("a&b.txt", ["cmd", "/d/c", "a&*.txt", "|"] + cat, 3),
            ("a&b.txt", ["cmd", "/c", '"type"', "a&*.txt", "|"] + cat, 4),
            ("a&b.txt", ["cmd", "/c", "echo", '"x', "a&*.txt", "|"] + cat, 5),
            ("a&b.txt", ["cmd", "/c", "my prog", "a&*.txt", "|"] + cat, 4),
            ("a&b.txt", ["cmd", "/s", "/c", "my prog", "a&*.txt", "|"] + cat, 5),
            ("a&b.txt", ["C:/Windows/System32/cmd.exe", "/c", "a&*.txt", "|"] + cat, 3),
            ("a&b.txt", [system_cmd.upper(), "/c", "a&*.txt", "|"] + cat, 3),
            ("a&b.txt", ["\\\\?\\" + system_cmd, "/c", "a&*.txt", "|"] + cat, 3),
            ("a&b.txt", cat + ["|", "CMD.EXE ", "/c", "a&*.txt"], len(cat) + 4),
        ]
        for name, args, index in refused:
            with self.subTest(args=args):
                self.new_directory()
                # What cmd.exe would run for the name without its quotes.
                for file in (name, "a.bat", "my.bat"):
                    self.write(file, "@echo %s RAN\r\n" % file if file.endswith(".bat") else "")
                matched = [name if "*" in word else word for word in args]
                result = run(args, cwd=self.dir)
                self.assertRun(result, 1, echo(matched, [name]) + unsafe_command(index))
                self.assertFalse(os.path.exists(self.path("out.txt")))
        accepted = [
            # Matched names that hold none of it, and the caller's own words,
            # stand as they are; a program that only begins like cmd is none.
            (["cmd", "/c", "type", "*.txt"], "a.txt", b"AB", 0),
            (["cmd", "/c", "a.bat"], "a.txt", b"A RAN\r\n", 0),
            (["cmdx", "/c", "my*.txt"], "my file.txt", b"", 1),
        ]
        for args, name, stdout, status in accepted:
            with self.subTest(args=args):
                self.new_directory()
                self.write(name, "AB")
                self.write("a.bat", "@echo A RAN\r\n")
                result = run(args + ["|"] + cat, cwd=self.dir)
                matched = [name if "*" in word else word for word in args]
                ending = (progress(result.stderr) if status == 0 else
                          report("CreateProcess(cmdx)", "not found"))
                self.assertRun(result, status, echo(matched + ["|"] + cat, [name]) + ending,
                               stdout)

    def test_a_matched_in_file_or_out_file_may_hold_them(self):
        self.write("100%.in", "data\n")
        cat = helper("cat")
        args = cat + ["<", "*.in", "|"] + cat + [">", "*!.out"]
        self.write("a!.out", "")
        result = run(args, cwd=self.dir)
        self.assertRun(result, 0, echo(cat + ["<", "100%.in", "|"] + cat + [">", "a!.out"]) +
                       progress(result.stderr))
        self.assertEqual(self.read("a!.out"), b"data\n")


if __name__ == "__main__":
    unittest.main()
