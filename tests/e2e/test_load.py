"""Load: many pipelines at once, each with data of its own, and one very large
transfer; everything arrives whole and nothing is left running."""

import fcntl
import os
import pwd
import shutil
import subprocess
import time
import unittest
import zlib

from harness import (HELPER, RUNNER, TOOL, WINDOWS, ToolTest, command, console, helper,
                     started_ids)

BLOCK = 64 * 1024
MIB = 1024 * 1024
# The tool under Wine or valgrind starts slowly and costs much memory.
PIPELINES = 20 if RUNNER else 200
PIPELINE_BYTES = 8 * MIB
LARGE_BYTES = 2048 * MIB

# pp_helper's pattern: within the aligned 64 KiB block number b, the byte at
# k is (k * 131 + b + seed) mod 256.
BASE_BLOCK = bytes((k * 131) & 0xFF for k in range(BLOCK))
SHIFTED_BLOCKS = [BASE_BLOCK.translate(bytes((v + shift) & 0xFF for v in range(256)))
                  for shift in range(256)]


def pattern_crc(total, seed):
    """The CRC-32 of what `pp_helper produce total seed` writes."""
    crc = 0
    for block, offset in enumerate(range(0, total, BLOCK)):
        chunk = SHIFTED_BLOCKS[(block + seed) & 0xFF]
        crc = zlib.crc32(chunk[:min(BLOCK, total - offset)], crc)
    return crc


def crc_line(total, seed):
    return b"%d %08x\n" % (total, pattern_crc(total, seed))


def sessions_alive(session_ids):
    """Processes still in any of the given sessions (a tool's children stay
    in the tool's session)."""
    alive = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as file:
                fields = file.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[3]) in session_ids:
            alive.append(int(entry))
    return alive


def expected_stderr(args, stderr):
    pipe = args.index("|")
    rhs = args[pipe + 1:]
    lines = "LHS of Pipe: %s\nRHS of Pipe: %s\n" % (" ".join(args[:pipe]), " ".join(rhs))
    lines += "".join("  Started process %d\n" % pid for pid in started_ids(stderr))
    return console(lines + "  Pipe done.\n")


class Load(ToolTest):
    def test_many_pipelines_at_once_each_arrive_whole(self):
        own_descriptors = len(os.listdir("/proc/self/fd")) if not WINDOWS else 0
        runs = []
        for seed in range(PIPELINES):
            out_name = "out%03d.txt" % seed
            args = (helper("produce", str(PIPELINE_BYTES), str(seed)) + ["|"]
                    + helper("crc") + [">", out_name])
            process = subprocess.Popen(command(TOOL, args),
                                       cwd=self.dir, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       start_new_session=not WINDOWS)
            runs.append((seed, args, out_name, process))
        for seed, args, out_name, process in runs:
            stdout, stderr = process.communicate(timeout=600)
            with self.subTest(seed=seed):
                self.assertEqual((process.returncode, stdout), (0, b""), stderr)
                self.assertEqual(stderr, expected_stderr(args, stderr))
                self.assertEqual(len(started_ids(stderr)), 2)
                self.assertEqual(self.read(out_name), crc_line(PIPELINE_BYTES, seed))
        if not WINDOWS:
            self.assertEqual(len(os.listdir("/proc/self/fd")), own_descriptors)
            self.assertNoneLeft({process.pid for _, _, _, process in runs})

    def assertNoneLeft(self, session_ids):
        deadline = time.monotonic() + 10
        while sessions_alive(session_ids) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(sessions_alive(session_ids), [])

    def test_two_gibibytes_arrive_whole(self):
        args = helper("produce", str(LARGE_BYTES), "7") + ["|"] + helper("crc")
        process = subprocess.Popen(command(TOOL, args),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=not WINDOWS)
        stdout, stderr = process.communicate(timeout=600)
        self.assertEqual((process.returncode, stdout), (0, crc_line(LARGE_BYTES, 7)), stderr)
        self.assertEqual(stderr, expected_stderr(args, stderr))
        if not WINDOWS:
            self.assertNoneLeft({process.pid})


# The capacities the tool gives its pipe: for a user that the kernel's pipe
# limits do not bind, and for every other user on a kernel whose limits are
# at least a stock kernel's.
EXEMPT_CAPACITY = 1024 * 1024
SUBJECT_CAPACITY = 256 * 1024
# The build with only POSIX calls leaves every pipe at the system's size.
GENERIC_POSIX = os.environ.get("PIPEPAIR_GENERIC_POSIX") == "1"
if GENERIC_POSIX and not WINDOWS:
    EXEMPT_CAPACITY = SUBJECT_CAPACITY = 16 * os.sysconf("SC_PAGE_SIZE")
STOCK_SOFT_LIMIT_PAGES = 16384
INITIAL_USER_NAMESPACE = 0xEFFFFFFD
CAP_SYS_ADMIN = 21


def unprivileged_prefix():
    """What runs a command as a user the pipe limits bind: nobody when the
    tests run as root, else the tests' own user. None where that cannot be."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        return None
    nobody = pwd.getpwnam("nobody")
    return ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
            "--clear-groups"]


def exempt_from_pipe_limits():
    """Whether the tool counts this process as exempt from the kernel's pipe
    limits: root holding CAP_SYS_ADMIN where the kernel asks, in the initial
    user namespace."""
    if os.geteuid() != 0 or os.stat("/proc/self/ns/user").st_ino != INITIAL_USER_NAMESPACE:
        return False
    with open("/proc/self/status") as status:
        effective = next(int(line.split()[1], 16) for line in status
                         if line.startswith("CapEff:"))
    return bool(effective & 1 << CAP_SYS_ADMIN)


def user_namespace_prefix():
    """What runs a command as root inside a user namespace of its own, or
    None where the system allows none."""
    prefix = ["unshare", "--map-root-user"]
    if shutil.which("unshare") is None:
        return None
    probe = subprocess.run(prefix + ["true"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return prefix if probe.returncode == 0 else None


def pipe_limit_pages(kind):
    try:
        with open("/proc/sys/fs/pipe-user-pages-%s" % kind) as limit:
            return int(limit.read())
    except OSError:
        return None


def limits_at_least_stock():
    return all(pages in (0, None) or pages >= STOCK_SOFT_LIMIT_PAGES
               for pages in (pipe_limit_pages("soft"), pipe_limit_pages("hard")))


@unittest.skipIf(WINDOWS, "the capacity of a POSIX pipe")
class PipeCapacity(ToolTest):
    """The tool's pipe is large, but never so large that a user's many
    pipelines cut that user's other pipes short."""

    def setUp(self):
        super().setUp()
        # The kernel counts a user's pipes machine-wide: two of these tests at
        # once (a parallel ctest, or several builds' suites) would cut each
        # other's pipes short. One at a time on the machine, then.
        # (/tmp itself: each suite may have a temporary directory of its own.)
        lock = os.open("/tmp/pipepair-pipe-capacity.lock", os.O_RDONLY | os.O_CREAT, 0o644)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        # Whatever happens, no held program is left waiting.
        self.addCleanup(self.write, "go", "")
        self.unprivileged = unprivileged_prefix()
        if self.unprivileged is None:
            self.skipTest("no way to run as an unprivileged user")
        if not limits_at_least_stock():
            self.skipTest("pipe limits below a stock kernel's")
        if self.unprivileged:
            nobody = pwd.getpwnam("nobody")
            # The scratch directory's parent is private to its maker.
            os.chmod(os.path.dirname(os.path.abspath(self.dir)), 0o711)
            os.chown(self.dir, nobody.pw_uid, nobody.pw_gid)
            for path in filter(None, [RUNNER, TOOL, HELPER, self.dir]):
                if subprocess.run(self.unprivileged + ["test", "-x", path]).returncode:
                    self.skipTest("%s is out of the unprivileged user's reach" % path)

    def new_pipe_capacity(self):
        """The capacity of a pipe the unprivileged user makes now."""
        return subprocess.run(self.unprivileged + helper("newpipe"), check=True,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              timeout=60).stdout

    def start_held(self, prefix, seed, total):
        """A pipeline whose program2 reports its pipe's capacity at once and
        reads only once the file "go" exists."""
        args = (helper("produce", str(total), str(seed)) + ["|"] + helper("held", "go")
                + [">", "out%03d.txt" % seed])
        # The temporary files of a runner (valgrind's) go where every user
        # of these tests may write.
        environment = dict(os.environ, TMPDIR=os.path.abspath(self.dir))
        process = subprocess.Popen(prefix + command(TOOL, args), cwd=self.dir, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        return seed, args, process

    def await_held(self, runs):
        """Waits until every program2 has reported, so every pipe exists."""
        deadline = time.monotonic() + 300
        for seed, _, process in runs:
            out_name = self.path("out%03d.txt" % seed)
            while not (os.path.exists(out_name) and os.path.getsize(out_name) > 0):
                if process.poll() is not None or time.monotonic() > deadline:
                    return
                time.sleep(0.01)

    def release_held(self, runs, total, capacity):
        self.write("go", "")
        for seed, args, process in runs:
            stdout, stderr = process.communicate(timeout=600)
            with self.subTest(seed=seed):
                self.assertEqual((process.returncode, stdout), (0, b""), stderr)
                self.assertEqual(stderr, expected_stderr(args, stderr))
                self.assertEqual(self.read("out%03d.txt" % seed),
                                 b"pipe %d\n" % capacity + crc_line(total, seed))
        os.unlink(self.path("go"))

    def test_programs_get_the_large_pipe(self):
        total = 3 * EXEMPT_CAPACITY
        own = EXEMPT_CAPACITY if exempt_from_pipe_limits() else SUBJECT_CAPACITY
        cases = [("the tests' user", [], own),
                 ("unprivileged user", self.unprivileged, SUBJECT_CAPACITY)]
        for seed, (name, prefix, capacity) in enumerate(cases):
            with self.subTest(user=name):
                runs = [self.start_held(prefix, seed, total)]
                self.await_held(runs)
                self.release_held(runs, total, capacity)

    def test_root_in_a_user_namespace_is_bound_like_any_user(self):
        # Its capabilities count only inside its own namespace, where the
        # kernel does not ask.
        prefix = user_namespace_prefix()
        if prefix is None:
            self.skipTest("this system allows no user namespace (unshare --map-root-user)")
        # The namespace's root may not override the scratch directory's owner.
        os.chmod(self.dir, 0o777)
        total = 3 * EXEMPT_CAPACITY
        runs = [self.start_held(prefix, 0, total)]
        self.await_held(runs)
        self.release_held(runs, total, SUBJECT_CAPACITY)

    def test_many_pipelines_leave_the_users_new_pipes_their_default_size(self):
        default = self.new_pipe_capacity()
        if default != b"pipe %d\n" % (16 * os.sysconf("SC_PAGE_SIZE")):
            self.skipTest("the unprivileged user's pipes are already cut short")
        total = 2 * SUBJECT_CAPACITY
        runs = [self.start_held(self.unprivileged, seed, total) for seed in range(PIPELINES)]
        self.await_held(runs)
        during = self.new_pipe_capacity()
        self.release_held(runs, total, SUBJECT_CAPACITY)
        self.assertEqual(during, default)


if __name__ == "__main__":
    unittest.main()
