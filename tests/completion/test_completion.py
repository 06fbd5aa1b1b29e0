"""The shell completions: bash driven through its completion functions and
through readline in a terminal, zsh loaded by compinit and driven in a
terminal, fish asked through complete -C. Each shell's tests skip when the
shell (or, for bash, the bash-completion package) is not installed.

COMPLETION_DIR names the directory that holds the three files.
"""

import os
import pty
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

COMPLETION_DIR = os.environ["COMPLETION_DIR"]
BASH_FILE = os.path.join(COMPLETION_DIR, "pipepair.bash")
ZSH_FILE = os.path.join(COMPLETION_DIR, "_pipepair")
FISH_FILE = os.path.join(COMPLETION_DIR, "pipepair.fish")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
HERE = os.path.dirname(os.path.abspath(__file__))

# The words typed, the last one being completed, and the candidates offered.
# A command "fakecmd" completes its arguments as alpha and beta, "ppfake1" is
# the one command that begins with "ppfak", and the current directory holds
# in.txt, notes.md and adir.
FILES = {"adir", "in.txt", "notes.md"}
BASH_CASES = [
    (["ppfak"], {"ppfake1"}),
    # The options as the one argument; a name that only the shell knows is
    # no program.
    (["-"], {"--help", "-h", "--version"}),
    (["--v"], {"--version"}),
    (["sourc"], set()),
    (["cat", "'|'", "sourc"], set()),
    (["cat", "'|'", "--"], set()),
    (["fakecmd", "a"], {"alpha"}),
    (["fakecmd", ""], {"alpha", "beta", "'<'", "'|'"}),
    (["cat", ""], FILES | {"'<'", "'|'"}),
    (["cat", "'<'", "i"], {"in.txt"}),
    (["cat", "'<'", "in.txt", ""], {"'|'"}),
    (["cat", "\\<", "in.txt", "'"], {"'|'"}),
    (["cat", "'<'", "'|'", ""], {"'|'"}),
    (["cat", "'|'", "ppfak"], {"ppfake1"}),
    (['"|"', ""], {"'<'", "'|'"} | FILES),
    (["cat", '"|"', "fakecmd", "b"], {"beta"}),
    (["cat", "'|'", "fakecmd", ""], {"alpha", "beta", "'>'"}),
    (["cat", "'|'", "cat", "'>'", "n"], {"notes.md"}),
    # A > among program1's arguments, a < or | among program2's, is plain.
    (["fakecmd", "'>'", ""], {"alpha", "beta", "'<'", "'|'"}),
    (["cat", "'|'", "fakecmd", "'<'", "'|'", ""], {"alpha", "beta", "'>'"}),
    # Where the grammar allows nothing more, nothing is offered.
    (["cat", "'|'", "cat", "'>'", "out", ""], set()),
    (["cat", "'<'", "in.txt", "x", ""], set()),
]
# fish takes its own quoting off and inserts the operators escaped (\<).
FISH_CASES = [
    ("ppfak", {"ppfake1"}),
    ("-", {"--help", "-h", "--version"}),
    ("fakecmd a", {"alpha"}),
    ("fakecmd ", {"alpha", "beta", "<", "|"}),
    ("cat ", {"adir/", "in.txt", "notes.md", "<", "|"}),
    ("cat '<' i", {"in.txt"}),
    ("cat \\< in.txt ", {"|"}),
    ("cat '|' ppfak", {"ppfake1"}),
    ("cat '|' fakecmd ", {"alpha", "beta", ">"}),
    ("cat '|' cat '>' n", {"notes.md"}),
    ("cat '|' cat '>' out ", set()),
]


class CompletionTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="pipepair-completion-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.work = os.path.join(self.scratch, "work")
        bin_dir = os.path.join(self.scratch, "bin")
        os.makedirs(os.path.join(self.work, "adir"))
        os.makedirs(bin_dir)
        for name in ("in.txt", "notes.md"):
            open(os.path.join(self.work, name), "w").close()
        program = os.path.join(bin_dir, "ppfake1")
        with open(program, "w") as file:
            file.write("#!/bin/sh\n")
        os.chmod(program, 0o755)
        self.env = dict(os.environ, HOME=self.scratch, TERM="dumb", PS1="$ ", INPUTRC="/dev/null",
                        PATH=bin_dir + os.pathsep + "/usr/bin:/bin")
        self.env.pop("XDG_CONFIG_HOME", None)

    def candidates(self, command):
        result = subprocess.run(command, cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        # fish adds a description after a tab; it is the shell's, not ours.
        return {line.split("\t")[0] for line in result.stdout.decode().splitlines()} - {""}

    def typed(self, shell, setup, keys):
        """Starts the shell in a terminal, runs the setup lines, types keys
        and returns what the terminal showed up to the line ending in END."""
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(self.work)
                os.execvpe(shell[0], shell, self.env)
            finally:
                os._exit(127)
        # Cleanups run last first: end the shell whatever state its line
        # editor is in, then reap it.
        self.addCleanup(os.waitpid, pid, 0)
        self.addCleanup(os.close, fd)
        self.addCleanup(os.kill, pid, signal.SIGKILL)
        # The typed line echoes "RE''ADY", the shell's answer is READY.
        setup += ["pipepair() { printf '<%s>' \"$@\"; echo END; }", "echo RE''ADY"]
        os.write(fd, ("\n".join(setup) + "\n").encode())
        self.read_until(fd, b"READY\r\n")
        os.write(fd, keys.encode())
        return self.read_until(fd, b"END")

    def read_until(self, fd, marker, timeout=30):
        shown = b""
        deadline = time.monotonic() + timeout
        while marker not in shown:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, shown)
            if select.select([fd], [], [], left)[0]:
                try:
                    shown += os.read(fd, 4096)
                except OSError:
                    break
        return shown


@unittest.skipUnless(shutil.which("bash") and os.path.exists(BASH_COMPLETION),
                     "bash or bash-completion not installed")
class Bash(CompletionTest):
    def test_candidates_follow_the_grammar(self):
        for words, expected in BASH_CASES:
            with self.subTest(words=words):
                command = ["bash", os.path.join(HERE, "complete.bash"), BASH_FILE, "pipepair"]
                self.assertEqual(self.candidates(command + words), expected)

    def test_readline_inserts_a_lone_operator_and_a_file(self):
        setup = ["source " + shlex.quote(BASH_COMPLETION), "source " + shlex.quote(BASH_FILE)]
        shown = self.typed(["bash", "--norc", "--noprofile", "-i"], setup,
                           "pipepair cat '<' in\t\tcat\n")
        self.assertIn(b"<cat><<><in.txt><|><cat>END", shown)


@unittest.skipUnless(shutil.which("zsh"), "zsh not installed")
class Zsh(CompletionTest):
    def setUp(self):
        super().setUp()
        self.setup = ["fpath=(%s $fpath)" % shlex.quote(COMPLETION_DIR), "autoload -Uz compinit",
                      "compinit -u -d %s" % shlex.quote(os.path.join(self.scratch, "zcompdump"))]

    def test_compinit_loads_it_for_pipepair(self):
        script = "; ".join(self.setup + ['print -r -- "$_comps[pipepair]"',
                                         "autoload -Uz +X _pipepair && print loaded"])
        self.assertEqual(self.candidates(["zsh", "-f", "-c", script]), {"_pipepair", "loaded"})

    def test_the_line_editor_inserts_a_lone_operator_and_a_file(self):
        shown = self.typed(["zsh", "-f", "-i"], self.setup, "pipepair cat '<' in\t\tcat\n")
        self.assertIn(b"<cat><<><in.txt><|><cat>END", shown)

    def test_the_line_editor_completes_an_option(self):
        shown = self.typed(["zsh", "-f", "-i"], self.setup, "pipepair --ver\t\n")
        self.assertIn(b"<--version>END", shown)


@unittest.skipUnless(shutil.which("fish"), "fish not installed")
class Fish(CompletionTest):
    def test_candidates_follow_the_grammar(self):
        for line, expected in FISH_CASES:
            with self.subTest(line=line):
                script = ("complete -c fakecmd -f -a 'alpha beta'; source %s; "
                          "complete -C \"pipepair $argv[1]\"" % shlex.quote(FISH_FILE))
                self.assertEqual(self.candidates(["fish", "--no-config", "-c", script, line]),
                                 expected)


if __name__ == "__main__":
    unittest.main()
