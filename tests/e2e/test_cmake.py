"""pipepair in a CMake project's build, with the Ninja and the Unix Makefiles
generators: the manual page's form (a CMake script that starts the tool without
a shell) gives the output, the operators written into the custom command
itself reach the shell instead, and a failing pipeline fails the step. The
manual page's recipe, taken from the page itself, builds as written in a
build folder of its own and in the source folder."""

import os
import shutil
import subprocess
import unittest

from harness import RUNNER, TOOL, WINDOWS, ToolTest, helper

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.join(HERE, "cmake_caller")
MANUAL = os.path.join(HERE, os.pardir, os.pardir, "doc", "pipepair.1")
GENERATORS = [("Ninja", "ninja"), ("Unix Makefiles", "make")]
ROFF_ESCAPES = [("\\-", "-"), ("\\(dq", '"'), ("\\(aq", "'")]


def manual_recipe():
    """The examples of the manual page's CMake entry, as a reader copies
    them: the CMakeLists.txt part and the script."""
    with open(MANUAL, encoding="utf-8") as file:
        page = file.read()
    entry = page[page.index("\n.TP\nCMake\n"):]
    entry = entry[:entry.index("\n.TP\n", 1)]
    examples = [block.split("\n.EE\n")[0] for block in entry.split("\n.EX\n")[1:]]
    texts = []
    for example in examples:
        for escape, character in ROFF_ESCAPES:
            example = example.replace(escape, character)
        texts.append(example + "\n")
    return texts


class CMakeProject(ToolTest):
    def build(self, binary, *args, env=None):
        return subprocess.run(["cmake", "--build", binary] + list(args), cwd=binary, env=env,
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

    @unittest.skipIf(WINDOWS, "the recipe runs sort and grep, and the tool by its name")
    def test_the_manuals_recipe_in_and_out_of_source(self):
        lists, script = manual_recipe()
        self.assertNotIn("\\", lists + script, "a roff escape the test does not know")
        if os.path.basename(TOOL) != "pipepair":
            self.skipTest("the tool is not named pipepair")
        env = dict(os.environ, LC_ALL="C",
                   PATH=os.path.dirname(os.path.abspath(TOOL)) + os.pathsep + os.environ["PATH"])
        for generator, program in GENERATORS:
            if shutil.which(program) is None:
                continue
            for layout in ("out of source", "in source"):
                with self.subTest(generator=generator, layout=layout):
                    source = os.path.join(self.dir, "%s-%s" % (program, layout.split()[0]))
                    binary = source if layout == "in source" else source + "-build"
                    os.mkdir(source)
                    with open(os.path.join(source, "CMakeLists.txt"), "w") as file:
                        file.write("cmake_minimum_required(VERSION 3.20)\n"
                                   "project(recipe NONE)\n" + lists)
                    with open(os.path.join(source, "make-out.cmake"), "w") as file:
                        file.write(script)
                    names = os.path.join(source, "names.txt")
                    with open(names, "w") as file:
                        file.write("bob\nJoan\nDan\nanna\n")
                    configure = subprocess.run(
                        ["cmake", "-S", source, "-B", binary, "-G", generator], env=env,
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT, timeout=300)
                    self.assertEqual(configure.returncode, 0, configure.stdout)
                    built = self.build(binary, env=env)
                    self.assertEqual(built.returncode, 0, built.stdout)
                    out = os.path.join(binary, "out.txt")
                    with open(out, "rb") as file:
                        self.assertEqual(file.read(), b"Dan\nJoan\nanna\n")
                    # A changed names.txt makes out.txt again.
                    with open(names, "a") as file:
                        file.write("Jan\n")
                    made = os.stat(out).st_mtime
                    os.utime(names, (made + 2, made + 2))
                    built = self.build(binary, env=env)
                    self.assertEqual(built.returncode, 0, built.stdout)
                    with open(out, "rb") as file:
                        self.assertEqual(file.read(), b"Dan\nJan\nJoan\nanna\n")


if __name__ == "__main__":
    unittest.main()
