"""The command line: usage, help and version, reports, echo lines and the
length limit."""

import os
import subprocess
import unittest

from harness import (COMMAND_LINE_LIMIT, TOOL, USAGE, WINDOWS, ToolTest, command, console, echo,
                     helper, improper, lhs, rhs, run, too_long)

VERSION = os.environ["PIPEPAIR_VERSION"]


def fill(character, short_of_limit):
    """A text the given number of characters short of the limit."""
    return character * (COMMAND_LINE_LIMIT - short_of_limit)


def words(character, length):
    """Words of one character joined by blanks to exactly length characters,
    none longer than a POSIX system passes in one word."""
    result = []
    while length > 0:
        word = min(length, 100000)
        if length - word == 1:
            word -= 1
        result.append(character * word)
        length -= word + 1
    return result


# The limit: a program's command line holds at most COMMAND_LINE_LIMIT
# characters.
def limit_rows():
    """Each command line one character past the limit, with what the tool
    writes: the report names the word that passes it, the last of its side."""
    lhs_words = words("a", COMMAND_LINE_LIMIT - 2)
    after_x = words("a", COMMAND_LINE_LIMIT - 4)
    rhs_words = words("c", COMMAND_LINE_LIMIT - 2)
    quoted_name = words("x", COMMAND_LINE_LIMIT - 5)
    after_quote = words("c", COMMAND_LINE_LIMIT - 8)
    return [
        (["p1"] + lhs_words + ["|", "p2"], too_long(1 + len(lhs_words))),
        (["p1", "x"] + after_x + ["<", "in", "|", "p2"], too_long(2 + len(after_x))),
        (["p1", "|", "p2"] + rhs_words, lhs("p1") + too_long(3 + len(rhs_words))),
        (["p1", "<", "in", "|", "p2"] + rhs_words + [">", "out"],
         lhs("p1 < in") + too_long(5 + len(rhs_words))),
        # Quotes and escapes count.
        (["p 1"] + quoted_name + ["|", "p2"], too_long(1 + len(quoted_name))),
        (["p1", "|", "p2", 'a"'] + after_quote, lhs("p1") + too_long(4 + len(after_quote))),
    ]


# A Windows tool's own command line holds no more than the limit, so only
# the names that wildcards match reach it there (test_expansion).
LIMIT_REFUSED = [] if WINDOWS else limit_rows()

# Two programs that exist on both platforms and end at once: only the
# parse is looked at, but an accepted command line goes on to run them.
P1 = helper("exit", "0")
P2 = helper("cat")
P1_TEXT = " ".join(P1)
P2_TEXT = " ".join(P2)


# Arguments after the tool's name, the exact standard error, exit status.
REFUSED = [
    ([], USAGE),
    (["p1"], improper(2)),
    (["p1", "a", "b"], improper(4)),
    (["p1", "<"], improper(3)),
    (["p1", "<", "in"], improper(4)),
    (["p1", "<", "in", "x", "p2"], lhs("p1 < in") + improper(4)),
    (["p1", "<", "in", "<", "x", "|", "p2"], lhs("p1 < in") + improper(4)),
    (["p1", "<", "in", "|"], lhs("p1 < in") + improper(5)),
    (["p1", "|"], lhs("p1") + improper(3)),
    (["p1", "|", "p2", ">"], lhs("p1") + improper(5)),
    (["p1", "<", "in", "|", "p2", ">"], lhs("p1 < in") + improper(7)),
    (["|", "p2"], improper(3)),
    # Nothing may follow out_file, and nothing is opened when something does.
    (["p1", "|", "p2", ">", "out", "more"], lhs("p1") + improper(6)),
    (["p1", "<", "in", "|", "p2", ">", "out", ">"], lhs("p1 < in") + improper(8)),
    # The options are options only as the one argument.
    (["--help", "x"], improper(3)),
    (["--version", "|"], lhs("--version") + improper(3)),
    (["-H"], improper(2)),
    (["p1", "||", "p2"], improper(4)),
]


class Refused(ToolTest):
    def test_refused_command_lines(self):
        for args, stderr in REFUSED:
            with self.subTest(args=[a[:12] for a in args]):
                self.assertRun(run(args, cwd=self.dir), 1, stderr)
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_command_line_one_past_the_limit_is_refused(self):
        for args, stderr in LIMIT_REFUSED:
            with self.subTest(args=[a[:12] for a in args[:3]]):
                self.assertRun(run(args, cwd=self.dir), 1, stderr)
        self.assertEqual(os.listdir(self.dir), [])


class Accepted(ToolTest):
    """Odd but valid forms: the echo lines show how they were read."""

    def test_accepted_command_lines(self):
        # Windows allows no file named "|" or ">": there the launch that
        # follows the parse fails to open it.
        odd_file_status = 1 if WINDOWS else 0
        cases = [
            (P1 + ["|"] + P2, lhs(P1_TEXT) + rhs(P2_TEXT), 0),
            (P1 + ["<x", "||", "", "a b", "|"] + P2,
             lhs(P1_TEXT + ' <x || "" "a b"') + rhs(P2_TEXT), 0),
            (P1 + [">", "x", "|"] + P2, lhs(P1_TEXT + " > x") + rhs(P2_TEXT), 0),
            (P1 + ["|"] + P2 + ["<", "y", "|", "z"],
             lhs(P1_TEXT) + rhs(P2_TEXT + " < y | z"), 0),
            # The lines show each command line as its program gets it.
            (P1 + ["a\tb", 'say "hi"', "back\\", 'x\\"y', "%PATH%", "|"] + P2,
             lhs(P1_TEXT + ' "a^Ib" "say \\"hi\\"" back\\ "x\\\\\\"y" %PATH%') +
             rhs(P2_TEXT), 0),
            (P1 + ["|"] + P2 + ["a b\\", "a;b", "^", ">", "out"],
             lhs(P1_TEXT) + rhs(P2_TEXT + ' "a b\\\\" a;b ^ > out'), 0),
            (P1 + ["<", "|", "|"] + P2, lhs(P1_TEXT + " < |") + rhs(P2_TEXT),
             odd_file_status),
            (P1 + ["|"] + P2 + [">", ">"], lhs(P1_TEXT) + rhs(P2_TEXT + " > >"),
             odd_file_status),
        ]
        if not WINDOWS:
            self.write("|", "")
        for args, lines, status in cases:
            with self.subTest(args=args):
                # The harness's copy of the quoting, which other tests use,
                # holds to these rows too.
                self.assertEqual(echo(args), lines)
                result = run(args, cwd=self.dir)
                self.assertEqual(result.status, status)
                self.assertTrue(result.stderr.startswith(console(lines)), result.stderr)

    def test_an_empty_argument_is_an_empty_quoted_word(self):
        result = run(P1 + [""] + ["|"] + P2, cwd=self.dir)
        self.assertTrue(result.stderr.startswith(console(lhs(P1_TEXT + ' ""'))))
        self.assertEqual(result.status, 0)

    @unittest.skipIf(WINDOWS, "the tool's own command line holds no more")
    def test_command_lines_of_the_longest_length_are_accepted(self):
        # Each padded to the limit with words of the most a word may hold.
        sides = []
        for program, word in ((P1[0], "x"), (P2[0], "y")):
            words = [program]
            while len(" ".join(words)) < COMMAND_LINE_LIMIT:
                room = COMMAND_LINE_LIMIT - len(" ".join(words)) - 1
                words.append(word * min(room, 100000))
            sides.append(words)
        args = sides[0] + ["|"] + sides[1]
        result = run(args, cwd=self.dir)
        self.assertEqual(len(" ".join(sides[0])), COMMAND_LINE_LIMIT)
        self.assertTrue(result.stderr.startswith(console(lhs(" ".join(sides[0])) +
                                                         rhs(" ".join(sides[1])))),
                        result.stderr[:200])
        self.assertEqual(result.status, 0)


class Information(ToolTest):
    """The four words, each as the one argument, answer on standard output."""

    def text(self, result):
        """Standard output with the line endings of the platform checked."""
        self.assertEqual((result.status, result.stderr), (0, b""))
        text = result.stdout
        if WINDOWS:
            self.assertNotIn(b"\n", text.replace(b"\r\n", b""))
            text = text.replace(b"\r\n", b"\n")
        return text.decode()

    def test_help(self):
        help_text = self.text(run(["--help"], cwd=self.dir))
        self.assertTrue(help_text.startswith(USAGE + "\n"), help_text)
        for needed in ("(^<  ^|  ^>)", "('<'  '|'  '>')", "  --help, -h, /?  ",
                       "  --version  ", "Exit status: 0 once program2 has ended",
                       "Each word reaches its program as given",
                       "32,766 characters on\nWindows, 262,143 elsewhere."):
            self.assertIn(needed, help_text)
        # It ends with the exit statuses and where the reference is.
        self.assertTrue(help_text.endswith(
            "\nExit status: 0 once program2 has ended, whatever either program returned;\n"
            "1 after the usage text alone, a refused command line or a failed operation.\n"
            "\nThe manual: \"man pipepair\"; in the Windows .zip, README.txt.\n"), help_text)
        for word in ("-h", "/?"):
            with self.subTest(word=word):
                self.assertEqual(self.text(run([word], cwd=self.dir)), help_text)
        self.assertEqual(os.listdir(self.dir), [])

    def test_version(self):
        self.assertEqual(self.text(run(["--version"], cwd=self.dir)),
                         "pipepair %s\nCopyright (c) 2026 the pipepair developers. "
                         "MIT License.\n" % VERSION)

    @unittest.skipIf(WINDOWS, "no /dev/full")
    def test_a_text_that_cannot_be_written_ends_with_status_1(self):
        for word in ("--help", "--version"):
            with self.subTest(word=word), open("/dev/full", "wb") as full:
                result = subprocess.run(command(TOOL, [word]), stdin=subprocess.DEVNULL,
                                        stdout=full, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (1, b""))


@unittest.skipUnless(WINDOWS, "on POSIX the shell expands wildcards")
class Wildcards(ToolTest):
    def test_the_run_time_expands_wildcards_that_match(self):
        self.write("a1.txt", "")
        self.write("a2.txt", "")
        result = run(P1 + ["a*.txt", "zz*.none", "|"] + P2, cwd=self.dir)
        first_line = result.stderr.split(b"\r\n")[0].decode()
        words = first_line[len("LHS of Pipe: " + P1_TEXT):].split()
        self.assertEqual(sorted(words[:2]), ["a1.txt", "a2.txt"])
        self.assertEqual(words[2:], ["zz*.none"])
        self.assertEqual(result.status, 0, result.stderr)

    def test_a_wildcard_out_file_that_matches_two_files_is_refused(self):
        self.write("b.log", "keep b\n")
        self.write("c.log", "keep c\n")
        result = run(P1 + ["|"] + P2 + [">", "*.log"], cwd=self.dir)
        self.assertRun(result, 1, lhs(P1_TEXT) + improper(len(P1 + P2) + 4))
        self.assertEqual((self.read("b.log"), self.read("c.log")), (b"keep b\n", b"keep c\n"))


if __name__ == "__main__":
    unittest.main()
