"""Configures the project as a user, a distribution and a builder who opts
out would, and checks the flags each build would compile and link the tool
with: warnings never errors unless asked for, the hardening added only
where the builder's own flags do not choose it, and never a lower
fortification level than the one given; and the tests configure after the
native set-up alone, which does not install valgrind.

    python3 check_build_flags.py SOURCE_DIR SCRATCH_DIR
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR, SCRATCH = sys.argv[1], sys.argv[2]
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")

DEBIAN_CXXFLAGS = ("-g -O2 -flto=auto -ffat-lto-objects -fstack-protector-strong -Wformat "
                   "-Werror=format-security -D_FORTIFY_SOURCE=3")
DEBIAN_LDFLAGS = "-Wl,-z,relro -Wl,-z,now -flto=auto -ffat-lto-objects"


def configure(name, *options, cxxflags="", ldflags=""):
    """The compile flags of src/pipeline.cpp and the link flags of the tool,
    each as a list of words."""
    build = os.path.join(SCRATCH, name)
    shutil.rmtree(build, ignore_errors=True)
    environment = dict(os.environ, CXXFLAGS=cxxflags, LDFLAGS=ldflags)
    environment.pop("CXX", None)
    result = subprocess.run([CMAKE, "-S", SOURCE_DIR, "-B", build, "-G", "Ninja",
                             "-DBUILD_TESTING=OFF"] + list(options), env=environment,
                            stdin=subprocess.DEVNULL, capture_output=True, check=False)
    if result.returncode != 0:
        raise AssertionError("configure failed:\n" + result.stderr.decode(errors="replace"))
    with open(os.path.join(build, "compile_commands.json")) as file:
        commands = json.load(file)
    compile_words = next(shlex.split(entry["command"]) for entry in commands
                         if entry["file"].endswith(os.path.join("src", "pipeline.cpp")))
    with open(os.path.join(build, "build.ninja")) as file:
        ninja = file.read()
    link = re.search(r"^build pipepair: .*?^  LINK_FLAGS = (.*)$", ninja, re.M | re.S)
    return compile_words, link.group(1).split()


def fortify(words):
    return [word for word in words if "_FORTIFY_SOURCE" in word]


class BuildFlags(unittest.TestCase):
    def test_a_users_release_build_warns_without_stopping(self):
        words, link = configure("release", "-DCMAKE_BUILD_TYPE=Release")
        self.assertIn("-Wall", words)
        self.assertNotIn("-Werror", words)
        self.assertEqual(fortify(words), ["-D_FORTIFY_SOURCE=2"])
        self.assertEqual(words.count("-fstack-protector-strong"), 1)
        self.assertIn("-Wl,-z,relro", link)
        self.assertIn("-Wl,-z,now", link)

    def test_warnings_stop_the_build_when_asked(self):
        words, _ = configure("werror", "-DPIPEPAIR_WERROR=ON")
        self.assertIn("-Werror", words)

    def test_a_distributions_flags_are_kept(self):
        words, link = configure("debian", "-DCMAKE_BUILD_TYPE=None", cxxflags=DEBIAN_CXXFLAGS,
                                ldflags=DEBIAN_LDFLAGS)
        self.assertEqual(fortify(words), ["-D_FORTIFY_SOURCE=3"])
        self.assertEqual(words.count("-fstack-protector-strong"), 1)
        self.assertIn("-flto=auto", words)
        self.assertEqual(link.count("-Wl,-z,relro"), 1)
        self.assertEqual(link.count("-Wl,-z,now"), 1)

    def test_a_builder_who_opts_out_is_not_overruled(self):
        words, link = configure("opt-out", "-DCMAKE_BUILD_TYPE=Release",
                                cxxflags="-fno-stack-protector -U_FORTIFY_SOURCE",
                                ldflags="-Wl,-z,norelro -Wl,-z,lazy")
        self.assertEqual(fortify(words), ["-U_FORTIFY_SOURCE"])
        self.assertNotIn("-fstack-protector-strong", words)
        self.assertNotIn("-Wl,-z,relro", link)
        self.assertNotIn("-Wl,-z,now", link)

    def test_no_fortification_without_the_optimiser(self):
        for build_type in ("Debug", "None"):
            with self.subTest(build_type=build_type):
                words, _ = configure("unoptimised", "-DCMAKE_BUILD_TYPE=" + build_type)
                self.assertEqual(fortify(words), [])
                self.assertIn("-fstack-protector-strong", words)


class NativeSetUp(unittest.TestCase):
    def test_the_tests_configure_without_valgrind_and_skip_memcheck(self):
        build = os.path.join(SCRATCH, "no-valgrind")
        shutil.rmtree(build, ignore_errors=True)
        # The system's programs but valgrind, and no search beyond them.
        programs = os.path.join(SCRATCH, "no-valgrind-bin")
        shutil.rmtree(programs, ignore_errors=True)
        os.makedirs(programs)
        system = ["/usr/local/bin", "/usr/bin", "/bin"]
        for directory in system:
            for name in os.listdir(directory):
                link = os.path.join(programs, name)
                if not name.startswith("valgrind") and not os.path.lexists(link):
                    os.symlink(os.path.join(directory, name), link)
        configured = subprocess.run([CMAKE, "-S", SOURCE_DIR, "-B", build, "-G", "Ninja",
                                     "-DBUILD_TESTING=ON",
                                     "-DCMAKE_SYSTEM_IGNORE_PATH=" + ";".join(system)],
                                    env=dict(os.environ, PATH=programs), stdin=subprocess.DEVNULL,
                                    capture_output=True, check=False)
        self.assertEqual(configured.returncode, 0, configured.stderr.decode(errors="replace"))
        self.assertIn(b"valgrind not found: the memcheck tests are skipped", configured.stdout)
        ctest = os.path.join(os.path.dirname(CMAKE), "ctest")
        result = subprocess.run([ctest, "--test-dir", build, "-R", "^memcheck_e2e_grammar$"],
                                stdin=subprocess.DEVNULL, capture_output=True, check=False)
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
        self.assertIn(b"memcheck_e2e_grammar (Skipped)", result.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
