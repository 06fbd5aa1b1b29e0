"""Runs the real pipepair binary with real child programs.

The build tells the tests what to run through the environment:
PIPEPAIR_TOOL, PIPEPAIR_HELPER, PIPEPAIR_REPORT_PROBE, PIPEPAIR_SEAM_TOOL
(the tool with the seam around its services), PIPEPAIR_VERSION,
PIPEPAIR_PLATFORM (posix or windows), PIPEPAIR_RUNNER (what runs the
programs: the Wine launcher for a cross-built Windows build, valgrind's
memcheck for the memcheck runs; unset otherwise), and for the Windows build
PIPEPAIR_ANSI_TOOL (the tool without its manifest), PIPEPAIR_LAUNCHER
(tests/helpers/std_launcher.cpp) and PIPEPAIR_GUI_LAUNCHER (the same built
as a GUI program). PIPEPAIR_MEMCHECK is set when PIPEPAIR_RUNNER runs the
tool under memcheck.

Nothing a test gives the tool depends on where the project or the
temporary directory lies, so that no expected line does: each test runs in
a scratch directory of its own, as its current directory, with the helper program beside it under a
short name (helper() names it relatively) and file names relative to it
(ToolTest.path). What the system reports as absolute (a descriptor's
target in /proc) is compared with os.path.abspath of such a name.
"""

import os
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

TOOL = os.environ["PIPEPAIR_TOOL"]
HELPER = os.environ["PIPEPAIR_HELPER"]
REPORT_PROBE = os.environ["PIPEPAIR_REPORT_PROBE"]
PLATFORM = os.environ["PIPEPAIR_PLATFORM"]
RUNNER = os.environ.get("PIPEPAIR_RUNNER")
SEAM_TOOL = os.environ.get("PIPEPAIR_SEAM_TOOL")
ANSI_TOOL = os.environ.get("PIPEPAIR_ANSI_TOOL")
LAUNCHER = os.environ.get("PIPEPAIR_LAUNCHER")
GUI_LAUNCHER = os.environ.get("PIPEPAIR_GUI_LAUNCHER")
WINDOWS = PLATFORM == "windows"
MEMCHECK = bool(os.environ.get("PIPEPAIR_MEMCHECK"))

# The system's code and text for the failures the tests provoke: the POSIX
# layer's errno and strerror, or the Win32 code and the text of Wine or of
# (an English) Windows. The report ends the text's line with the tool's
# own line break.
if WINDOWS and not RUNNER:
    ERRORS = {
        "not found": (2, "The system cannot find the file specified.\n"),
        "path not found": (3, "The system cannot find the path specified.\n"),
        "in use": (32, "The process cannot access the file because it is being used by "
                   "another process.\n"),
        "directory": (5, "Access is denied.\n"),
        "through a file": (3, "The system cannot find the path specified.\n"),
        "component too long": (123, "The filename, directory name, or volume label syntax is "
                               "incorrect.\n"),
        "program is a directory": (2, "The system cannot find the file specified.\n"),
        "not a program": (193, "%1 is not a valid Win32 application.\n"),
    }
elif WINDOWS:
    ERRORS = {
        "not found": (2, "File not found.\n"),
        "path not found": (3, "Path not found.\n"),
        "in use": (32, "Sharing violation.\n"),
        "directory": (5, "Access denied.\n"),
        "through a file": (3, "Path not found.\n"),
        # Wine maps the file system's ENAMETOOLONG to a name not found.
        "component too long": (2, "File not found.\n"),
        "program is a directory": (2, "File not found.\n"),
        "not a program": (193, "Bad EXE format for %1.\n"),
    }
else:
    ERRORS = {
        "not found": (2, "No such file or directory\n"),
        "path not found": (2, "No such file or directory\n"),
        "in use": (16, "Device or resource busy\n"),
        "directory": (21, "Is a directory\n"),
        "through a file": (20, "Not a directory\n"),
        "component too long": (36, "File name too long\n"),
        "program is a directory": (13, "Permission denied\n"),
        "not executable": (13, "Permission denied\n"),
        "not a program": (8, "Exec format error\n"),
    }


# The helper's copy beside each test's scratch directory.
HELPER_COPY = "pph.exe" if WINDOWS else "pph"


def windows_path(path):
    """The name a Windows program under Wine sees for a path of this machine."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def program_name(path):
    """A program's path as the tool's command line names it. A relative one
    gets a directory part, so that it is not searched for on PATH."""
    if os.path.isabs(path):
        return windows_path(path) if WINDOWS and RUNNER else path
    if not os.path.dirname(path):
        path = os.path.join(os.curdir, path)
    return path.replace("/", "\\") if WINDOWS else path


def helper(*args):
    """The helper program and its arguments, as separate tool arguments."""
    return [program_name(os.path.join(os.pardir, HELPER_COPY))] + list(args)


def console(text):
    """What the tool writes for text: the Windows run-time's text mode turns
    every line feed into a carriage return and a line feed."""
    if isinstance(text, str):
        text = text.encode("latin-1")
    return text.replace(b"\n", b"\r\n") if WINDOWS else text


def shown(name):
    """A name as the tool writes it: control characters in caret notation,
    every other byte unchanged. test_bad_input's NoForgedLines and
    test_report's literal rows pin the rule down, for the tool and for this
    copy of it alike."""
    return "".join("^" + chr(ord(c) ^ 0x40) if ord(c) < 0x20 or c == "\x7f" else c
                   for c in os.fsencode(name).decode("latin-1"))


# The tool's own texts, as it writes them before the run-time's text mode
# (console() adds that).
USAGE = ("Usage:\n  pipepair program1 [arg_list] ^< in_file ^| program2 "
         "[arg_list] ^> out_file\n" if WINDOWS else
         "Usage:\n  pipepair program1 [arg_list] '<' in_file '|' program2 "
         "[arg_list] '>' out_file\n")
PIPE_DONE = "  Pipe done.\n"


def lhs(text):
    return "LHS of Pipe: %s\n" % text


def rhs(text):
    return "RHS of Pipe: %s\n" % text


def echo_lines(lhs_text, rhs_text):
    """The LHS and RHS lines for both sides' texts, taken as they stand."""
    return lhs(lhs_text) + rhs(rhs_text)


# What the tool quotes in a command line: test_grammar's literal rows pin
# the rule down, for the tool and for written() and command_text() alike. What cmd.exe acts on is quoted only in a program's name and
# in a name that a wildcard matched.
QUOTED = set(' \t"')
QUOTED_FOR_CMD = set(',;=&|<>^()')


def written(word, program=False, matched=False):
    """A word as its program's command line holds it: in double quotes when
    it is empty or holds a character of QUOTED (or, for a program's name or
    a matched name, of QUOTED_FOR_CMD); inside them an argument's double
    quote and the backslashes before it (or before the closing quote)
    escaped."""
    quoted = QUOTED | QUOTED_FOR_CMD if program or matched else QUOTED
    if word and not quoted.intersection(word):
        return word
    if program:
        return '"%s"' % word
    text = ""
    backslashes = 0
    for character in word:
        if character == "\\":
            backslashes += 1
            continue
        if character == '"':
            text += "\\" * (2 * backslashes) + '\\"'
        else:
            text += "\\" * backslashes + character
        backslashes = 0
    return '"%s%s"' % (text, "\\" * (2 * backslashes))


def command_text(words, matched=()):
    """A program's command line, as the echo lines show it; matched holds
    the words that a wildcard produced."""
    return " ".join([written(words[0], program=True)] +
                    [written(w, matched=w in matched) for w in words[1:]])


def echo(args, matched=()):
    """The LHS and RHS lines for an accepted command line, each argument
    shown as the tool shows it (matched holds the names that a wildcard
    produced); whatever follows out_file is not echoed."""
    lhs_end = next(k for k in range(1, len(args)) if args[k] in ("<", "|"))
    lhs_text = shown(command_text(args[:lhs_end], matched))
    pipe = lhs_end
    if args[lhs_end] == "<":
        lhs_text += " < " + shown(args[lhs_end + 1])
        pipe = lhs_end + 2
    rhs_args = args[pipe + 1:]
    rhs_text = ""
    if ">" in rhs_args[1:]:
        out = rhs_args.index(">", 1)
        rhs_text = " > " + shown(rhs_args[out + 1])
        rhs_args = rhs_args[:out]
    return echo_lines(lhs_text, shown(command_text(rhs_args, matched)) + rhs_text)


def started_lines(ids):
    """The tool's "Started" lines for the programs with these ids."""
    return "".join("  Started process %d\n" % pid for pid in ids)


def progress(stderr):
    """The tool's lines after a run that started both programs, with the
    process ids it wrote. A run that wrote other than two ids gets a text
    that cannot match its own, so that the comparison shows the fault."""
    ids = started_ids(stderr)
    if len(ids) != 2:
        return "(two started programs expected, %d written)\n" % len(ids)
    return started_lines(ids) + PIPE_DONE


def improper(index):
    return "Improper command-line at index %d.\n" % index


# The longest command line the tool gives a program.
COMMAND_LINE_LIMIT = 32766 if WINDOWS else 256 * 1024 - 1


def too_long(index):
    return ("Command-line too long at index %d (a program's command line may hold at "
            "most %d characters).\n" % (index, COMMAND_LINE_LIMIT))


def improper_program_name(index):
    return ("Improper program name at index %d (a program's name cannot hold a double "
            "quote).\n" % index)


def unsafe_argument(index):
    return ("Unsafe argument at index %d (a batch file runs in cmd.exe, which acts on "
            "& | < > ^ %% ! ( ) \" and control characters).\n" % index)


def unsafe_name(index):
    return ("Unsafe name at index %d (a name that a wildcard matched may not hold %% or !, "
            "which cmd.exe expands even inside double quotes).\n" % index)


def unsafe_command(index):
    return ("Unsafe name at index %d (a name that a wildcard matched cannot be an argument of "
            "cmd.exe when it holds a blank or one of , ; = & | < > ^ ( ) @, since cmd.exe reads "
            "its command line again).\n" % index)


def unrepresentable(index):
    return ("Unrepresentable argument at index %d (it holds a character that the active "
            "code page cannot represent).\n" % index)


def report_with(description, code, message):
    """The fatal report for a failed call with the system's code and text."""
    return "\n%s failed on error %d: %s" % (description, code, message)


def report(description, failure):
    """The fatal report for a failure named in ERRORS."""
    return report_with(description, *ERRORS[failure])


def running(pid):
    """Whether the POSIX process with this id runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as file:
            return file.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for_end(pid, seconds=60.0):
    """Whether the process with the id the tool printed has ended within
    seconds. An ended process holds no handle or descriptor any more: a
    check made then needs no second try."""
    if WINDOWS:
        return run(["wait", str(pid), str(int(seconds * 1000))], tool=HELPER,
                   timeout=seconds + HANG_SECONDS).status == 0
    try:
        descriptor = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        ended = select.poll()
        ended.register(descriptor, select.POLLIN)
        return bool(ended.poll(seconds * 1000))
    finally:
        os.close(descriptor)


def wait_until(condition, seconds=20.0):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


class Result:
    def __init__(self, completed):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr


def command(tool, args):
    return ([RUNNER] if RUNNER else []) + [tool] + list(args)


# How long a run of the tool may take before the test counts it as hung: a
# run takes milliseconds natively and a second or two under valgrind or
# Wine, so that a fault that keeps a pipe open or a wait waiting fails its
# case in seconds, not minutes.
HANG_SECONDS = 60 if RUNNER else 10


def run(args, tool=TOOL, cwd=None, stdin=subprocess.DEVNULL, timeout=HANG_SECONDS, **popen):
    """Runs the tool to its end and returns its status and both streams."""
    completed = subprocess.run(command(tool, args), cwd=cwd, stdin=stdin,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=timeout, **popen)
    return Result(completed)


def start(args, tool=TOOL, cwd=None, stdin=subprocess.DEVNULL, **popen):
    """Starts the tool and returns the running process."""
    return subprocess.Popen(command(tool, args), cwd=cwd, stdin=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen)


def first_lines(process, count, seconds=HANG_SECONDS):
    """The first count lines of the started tool's standard error. A tool
    that has not written them within seconds counts as hung and is killed,
    which ends the read."""
    timer = threading.Timer(seconds, process.kill)
    timer.start()
    try:
        return b"".join(process.stderr.readline() for _ in range(count))
    finally:
        timer.cancel()


def processes_in(root):
    """The ids of the processes but this one whose current directory lies in
    root: the programs a test started run in its scratch directory."""
    root = os.path.realpath(root) + os.sep
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            directory = os.readlink("/proc/%s/cwd" % entry)
        except OSError:
            continue
        if (directory + os.sep).startswith(root):
            found.append(int(entry))
    return found


def started_ids(stderr):
    """The process ids in the tool's "  Started process %d" lines."""
    ids = []
    for line in stderr.decode("latin-1").splitlines():
        if line.startswith("  Started process "):
            ids.append(int(line.split()[-1]))
    return ids


def place_helper(directory):
    """Links or, across file systems, copies the helper into directory."""
    copy = os.path.join(directory, HELPER_COPY)
    try:
        os.link(HELPER, copy)
    except OSError:
        shutil.copy2(HELPER, copy)


class ToolTest(unittest.TestCase):
    """A test run in a scratch directory of its own, with the helper beside
    it; self.dir holds only what the test puts there."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pipepair-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)
        if not WINDOWS or RUNNER:
            self.addCleanup(self.end_programs_left)
        place_helper(self.root)
        self.addCleanup(os.chdir, os.getcwd())
        self.directories = 0
        self.new_directory()

    def end_programs_left(self):
        """Ends, before the scratch directory goes, every program still
        running in it once the test's own cleanups have let its programs go:
        they get HANG_SECONDS to end by themselves (a program that waits for
        a go file looks for it every few milliseconds), the rest is killed."""
        if not wait_until(lambda: not processes_in(self.root), seconds=HANG_SECONDS):
            for pid in processes_in(self.root):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass

    def new_directory(self):
        """Moves the test into a fresh scratch directory beside its others,
        with the same way to the helper: a case of a table that writes files
        starts there and sees nothing an earlier case left."""
        self.directories += 1
        self.dir = os.path.join(self.root, "t%d" % self.directories)
        os.mkdir(self.dir)
        os.chdir(self.dir)

    def start_held(self, args, **popen):
        """Starts the tool, as start() does, on programs that wait for the
        go file of the current scratch directory, and ends it however the
        test ends: the cleanup writes the file and gives the tool
        HANG_SECONDS to end before it kills it."""
        go = os.path.join(self.dir, "go")
        process = start(args, cwd=self.dir, **popen)

        def end():
            with open(go, "ab"):
                pass
            try:
                process.communicate(timeout=HANG_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                process.communicate()
        self.addCleanup(end)
        return process

    def path(self, name):
        """A name in the scratch directory, relative to it."""
        return name

    def write(self, name, content):
        with open(os.path.join(self.dir, name), "wb") as file:
            file.write(content if isinstance(content, bytes) else content.encode())
        return self.path(name)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as file:
            return file.read()

    def read_if_there(self, name):
        """The file's content, or None when there is no such file."""
        try:
            return self.read(name)
        except FileNotFoundError:
            return None

    def assertOpens(self, name, holder):
        """Checks that a second pipepair opens the file at once. Called once
        every program that had a right to the file has ended: a holder that
        lets go of it only later is the fault."""
        cat = helper("cat")
        again = run(cat + ["<", name, "|"] + cat, cwd=self.dir)
        if again.status != 0:
            self.fail("%s holds %s: a second pipepair could not open it:\n%s"
                      % (holder, name, again.stderr.decode("latin-1")))

    def assertRun(self, result, status, stderr, stdout=b"", files=None):
        """Checks the exit status, both streams and the named files' contents
        (files maps a name to its bytes) and names every mismatch at once:
        which of them failed together tells more than the first alone."""
        mismatches = []

        def compare(what, actual, expected):
            if actual != expected:
                mismatches.append("%s:\n  got      %r\n  expected %r" % (what, actual, expected))

        compare("exit status", result.status, status)
        compare("standard error", result.stderr, console(stderr))
        compare("standard output", result.stdout, stdout)
        for name, content in (files or {}).items():
            compare("file " + name, self.read_if_there(name), content)
        if mismatches:
            self.fail("\n".join(mismatches))
