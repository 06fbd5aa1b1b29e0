"""Load: many pipelines at once, each with data of its own, and one very large
transfer; everything arrives whole and nothing is left running."""

import os
import subprocess
import time
import unittest
import zlib

from harness import RUNNER, TOOL, WINDOWS, ToolTest, command, console, helper, started_ids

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


class Load(ToolTest):
    def expected_stderr(self, args, stderr):
        pipe = args.index("|")
        rhs = args[pipe + 1:]
        lines = "LHS of Pipe: %s\nRHS of Pipe: %s\n" % (" ".join(args[:pipe]), " ".join(rhs))
        lines += "".join("  Started process %d\n" % pid for pid in started_ids(stderr))
        return console(lines + "  Pipe done.\n")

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
                self.assertEqual(stderr, self.expected_stderr(args, stderr))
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
        self.assertEqual(stderr, self.expected_stderr(args, stderr))
        if not WINDOWS:
            self.assertNoneLeft({process.pid})


if __name__ == "__main__":
    unittest.main()
