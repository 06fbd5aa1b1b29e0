"""pipepair in a CMake project's build, with the Ninja and the Unix Makefiles
generators: the manual page's form (a CMake script that starts the tool without
a shell) gives the output, the operators written into the custom command
itself reach the shell instead, and a failing pipeline fails the step."""

import os
import shutil
import subprocess
import unittest

from harness import RUNNER, TOOL, ToolTest, helper

PROJECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cmake_caller")
GENERATORS = [("Ninja", "ninja"), ("Unix Makefiles", "make")]


class CMakeProject(ToolTest):
    def build(self, binary, *args):
        return subprocess.run(["cmake", "--build", binary] + list(args), cwd=binary,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=300)

    def test_each_generator(self):
        for generator, program in GENERATORS:
            with self.subTest(generator=generator):
                if shutil.which(program) is None:
                    self.skipTest("%s is not installed" % program)
                # Beside the scratch directory, so that the helper's
                # relative name holds in the build directory too.
                binary = os.path.join(self.dir, os.pardir, program)
                configure = subprocess.run(
                    ["cmake", "-S", PROJECT, "-B", binary, "-G", generator,
                     "-DPIPEPAIR=" + TOOL, "-DRUNNER=" + (RUNNER or ""),
                     "-DHELPER=" + helper()[0]],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                    timeout=300)
                self.assertEqual(configure.returncode, 0, configure.stdout)
                built = self.build(binary)
                self.assertEqual(built.returncode, 0, built.stdout)
                with open(os.path.join(binary, "joined.txt"), "rb") as file:
                    self.assertEqual(file.read(), b"[one]\n[two]\n")
                if not RUNNER:
                    # The shell ran a pipeline of its own: the step
                    # "succeeds" with nothing in the file. (Under Wine the
                    # shell cannot run the Windows helper at all.)
                    direct = self.build(binary, "--target", "direct")
                    self.assertEqual(direct.returncode, 0, direct.stdout)
                    with open(os.path.join(binary, "direct.txt"), "rb") as file:
                        self.assertEqual(file.read(), b"")
                refused = self.build(binary, "--target", "refused")
                self.assertNotEqual(refused.returncode, 0, refused.stdout)
                self.assertIn(b"CreateFile(missing.txt) failed", refused.stdout)


if __name__ == "__main__":
    unittest.main()
