"""Installs the tool and builds its packages from the build tree, then
checks what they hold and runs what they install.

The build tells the tests what to use through the environment:
PIPEPAIR_BUILD_DIR, PIPEPAIR_VERSION, PIPEPAIR_PLATFORM (posix or windows),
CMAKE_COMMAND, CPACK_COMMAND and, for the Windows build, PIPEPAIR_HELPER,
PIPEPAIR_OBJDUMP (empty without one), in an MSVC build PIPEPAIR_DUMPBIN, and,
cross-built, PIPEPAIR_RUNNER (the Wine launcher).
"""

import glob
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

BUILD_DIR = os.environ["PIPEPAIR_BUILD_DIR"]
VERSION = os.environ["PIPEPAIR_VERSION"]
WINDOWS = os.environ["PIPEPAIR_PLATFORM"] == "windows"
CMAKE = os.environ["CMAKE_COMMAND"]
CPACK = os.environ["CPACK_COMMAND"]

if WINDOWS:
    INSTALLED = ["LICENSE.txt", "NEWS.txt", "README.txt", "pipepair.exe"]
    TEXTS = ["LICENSE.txt", "NEWS.txt", "README.txt"]
else:
    STATIC = os.environ["PIPEPAIR_STATIC"] == "ON"
    # The Linux release's tool is linked with musl; otherwise with the
    # system's C library (glibc here).
    MUSL = os.environ["PIPEPAIR_LIBC"] == "musl"
    # cmake --install installs nothing that only Debian wants.
    INSTALLED = [
        "bin/pipepair",
        "share/bash-completion/completions/pipepair",
        "share/doc/pipepair/LICENSE",
        "share/doc/pipepair/NEWS.gz",
        "share/doc/pipepair/README.md.gz",
        "share/doc/pipepair/changelog.gz",
        "share/fish/vendor_completions.d/pipepair.fish",
        "share/man/man1/pipepair.1.gz",
        "share/zsh/site-functions/_pipepair",
    ]
    # The .deb has Debian's copyright file instead of the licence, the
    # static binary's lintian override, and zsh's completion where Debian's
    # zsh reads packages' functions: the site-functions of an installation
    # from source lie under /usr/local for Debian's zsh.
    IN_DEB = sorted([name for name in INSTALLED
                     if not name.endswith("/LICENSE") and "/site-functions/" not in name]
                    + ["share/doc/pipepair/copyright", "share/zsh/vendor-completions/_pipepair"]
                    + (["share/lintian/overrides/pipepair"] if STATIC else []))

# Where Debian keeps the programs for the system's administration.
SYSTEM_PROGRAMS = ["/usr/sbin", "/sbin"]
# Debian's PATH for a user who is not root.
USER_PATH = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPTS = os.path.join(SOURCE, "scripts")

# What a run of "sort | cat" writes on standard error, process ids aside.
PIPELINE_REPORT = re.compile(
    r"LHS of Pipe: sort\n"
    r"RHS of Pipe: cat\n"
    r"  Started process ([1-9][0-9]*)\n"
    r"  Started process ([1-9][0-9]*)\n"
    r"  Pipe done\.\n\Z")


def files_under(root):
    """Every file below root, as sorted paths relative to it."""
    found = []
    for directory, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def run(command, **options):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          check=False, timeout=300, **options)


def check_run(command, **options):
    result = run(command, **options)
    if result.returncode != 0:
        raise AssertionError("%s failed with status %d:\n%s%s" % (
            command, result.returncode, result.stdout.decode(errors="replace"),
            result.stderr.decode(errors="replace")))
    return result


# The time every package build takes for its files, as scripts/package sets it.
SOURCE_DATE_EPOCH = "1700000000"


def build_package(generator, directory):
    """Runs CPack on the build tree; returns the one package it made."""
    check_run([CPACK, "-G", generator, "-B", directory], cwd=BUILD_DIR,
              env=dict(os.environ, SOURCE_DATE_EPOCH=SOURCE_DATE_EPOCH))
    suffix = {"DEB": ".deb", "ZIP": ".zip"}[generator]
    made = [name for name in os.listdir(directory) if name.endswith(suffix)]
    if len(made) != 1:
        raise AssertionError("CPack made %s" % made)
    return os.path.join(directory, made[0])


class ScratchTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="pipepair-packaging-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.scratch, *names)


class PackageTest(ScratchTest):
    """Builds the package once for all the tests of the class."""

    GENERATOR = None

    @classmethod
    def setUpClass(cls):
        cls.packages = tempfile.mkdtemp(prefix="pipepair-package-")
        cls.addClassCleanup(shutil.rmtree, cls.packages, ignore_errors=True)
        cls.package = build_package(cls.GENERATOR, cls.packages)


class Install(ScratchTest):
    """cmake --install honours --prefix and DESTDIR."""

    def install(self, prefix, destdir=None):
        environment = dict(os.environ)
        environment.pop("DESTDIR", None)
        if destdir is not None:
            environment["DESTDIR"] = destdir
        check_run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], env=environment)

    def test_prefix_and_destdir(self):
        self.install("/opt/pipepair", destdir=self.path("stage"))
        self.assertEqual(files_under(self.path("stage")),
                         ["opt/pipepair/" + name for name in INSTALLED])

    def test_prefix_alone(self):
        self.install(self.path("prefix"))
        self.assertEqual(files_under(self.path("prefix")), INSTALLED)
        if not WINDOWS:
            usage = run([self.path("prefix", "bin", "pipepair")])
            self.assertEqual(usage.returncode, 1)
            self.assertTrue(usage.stderr.startswith(b"Usage:\n"), usage.stderr)


@unittest.skipIf(WINDOWS, "the .deb is built natively")
class DebPackage(PackageTest):
    """The .deb holds the tool, its manual page and its documents, passes
    lintian, and installs into a root of its own, runs and is removed."""

    GENERATOR = "DEB"

    def setUp(self):
        super().setUp()
        self.deb = self.package
        self.root = self.path("root")
        for directory in ("info", "updates"):
            os.makedirs(os.path.join(self.root, "var", "lib", "dpkg", directory))
        open(os.path.join(self.root, "var", "lib", "dpkg", "status"), "w").close()

    def dpkg(self, *args):
        # The scratch root holds no libc6, and a host configuration that
        # leaves out manual pages or documents must not apply to it. dpkg
        # wants ldconfig and start-stop-daemon on PATH, which a user's PATH
        # leaves out.
        path = os.environ.get("PATH", os.defpath).split(os.pathsep)
        path += [directory for directory in SYSTEM_PROGRAMS if directory not in path]
        return check_run(["dpkg", "--root=" + self.root, "--log=/dev/null", "--force-depends",
                          "--force-not-root", "--path-include=*"] + list(args),
                         env=dict(os.environ, PATH=os.pathsep.join(path)))

    def field(self, name):
        return check_run(["dpkg-deb", "--field", self.deb, name]).stdout.decode().strip()

    def test_control_fields(self):
        self.assertEqual(os.path.basename(self.deb), "pipepair_%s_amd64.deb" % VERSION)
        self.assertEqual(self.field("Package"), "pipepair")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Section"), "utils")
        needed = check_run(["objdump", "-p", os.path.join(BUILD_DIR, "pipepair")]).stdout
        if b"NEEDED" in needed:
            self.assertRegex(self.field("Depends"), r"(^|, )libc6 \(>= [0-9.]+\)")

    def test_changelog_names_the_version(self):
        if shutil.which("dpkg-parsechangelog") is None:
            self.skipTest("dpkg-parsechangelog not found")
        changelog = os.path.join(os.path.dirname(__file__), "..", "..", "doc", "changelog")
        version = check_run(["dpkg-parsechangelog", "-l", changelog, "-S", "Version"])
        self.assertEqual(version.stdout.decode().strip(), VERSION)
        # The manual page is dated with the release, as its changelog entry.
        stamp = check_run(["dpkg-parsechangelog", "-l", changelog, "-S", "Timestamp"])
        day = time.strftime("%Y-%m-%d", time.gmtime(int(stamp.stdout)))
        with open(os.path.join(os.path.dirname(changelog), "pipepair.1")) as page:
            self.assertRegex(page.read(), r'\n\.TH PIPEPAIR 1 %s "pipepair ' % day)

    def test_lintian_finds_nothing(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian not found")
        # Every tag, even an informational one; the override file justifies
        # the only one left.
        result = run(["lintian", "--pedantic", "-I", "-E", "--fail-on", "error,warning,info,"
                      "pedantic", self.deb])
        tags = [line for line in result.stdout.decode().splitlines() if line[:2] != "N:"]
        if os.environ["PIPEPAIR_BUILD_TYPE"] == "Debug":
            # The checked string functions need the optimiser.
            tags.remove("I: pipepair: hardening-no-fortify-functions [usr/bin/pipepair]")
            self.assertEqual(tags, [])
        else:
            self.assertEqual((result.returncode, tags), (0, []), result.stderr.decode())

    def test_documents_are_compressed_and_whole(self):
        self.dpkg("--install", self.deb)
        doc = os.path.join(self.root, "usr", "share", "doc", "pipepair")
        for name in os.listdir(doc):
            if os.path.getsize(os.path.join(doc, name)) > 4096:
                self.assertTrue(name.endswith(".gz"), name)
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        for packed, original in (("README.md.gz", "README.md"), ("NEWS.gz", "NEWS.md"),
                                 ("changelog.gz", os.path.join("doc", "changelog"))):
            with self.subTest(document=packed):
                with gzip.open(os.path.join(doc, packed)) as compressed, \
                        open(os.path.join(source, original), "rb") as plain:
                    self.assertEqual(compressed.read(), plain.read())
                with open(os.path.join(doc, packed), "rb") as file:
                    # No file name or time in the header: the same bytes
                    # from every build.
                    self.assertEqual(file.read(8)[3:8], b"\0\0\0\0\0")

    def test_copyright_is_machine_readable_and_names_the_c_library(self):
        self.dpkg("--install", self.deb)
        with open(os.path.join(self.root, "usr", "share", "doc", "pipepair", "copyright")) as file:
            copyright = file.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        licences = re.findall(r"^License: (.+)$", copyright, re.MULTILINE)
        self.assertIn("Expat", licences)
        if MUSL:
            self.assertEqual(licences, ["Expat", "Expat", "Expat"])
            self.assertIn(" linked statically with musl ", copyright)
        elif STATIC:
            self.assertIn("LGPL-2.1+", licences)
            self.assertIn("Expat and LGPL-2.1+", licences)
        if STATIC:
            libc = check_run(["dpkg-query", "-W", "-f=${source:Package} (= ${source:Version})",
                              "musl-dev" if MUSL else "libc6-dev"]).stdout.decode()
            self.assertEqual(self.field("Built-Using"), libc)
        else:
            self.assertEqual(self.field("Built-Using"), "")

    def test_binary_is_hardened(self):
        self.dpkg("--install", self.deb)
        tool = os.path.join(self.root, "usr", "bin", "pipepair")
        header = check_run(["readelf", "-hlWd", tool]).stdout.decode()
        self.assertRegex(header, r"Type: +DYN \(Position-Independent Executable file\)")
        self.assertRegex(header, r"\n +GNU_RELRO ")
        self.assertRegex(header, r"\(FLAGS_1\) +Flags: NOW PIE")
        if STATIC:
            self.assertNotIn("INTERP", header)
            self.assertNotIn("(NEEDED)", header)
        # musl's start files carry no GNU ABI note, and its start-up reads
        # no tunables; glibc's static start-up does both.
        notes = check_run(["readelf", "-nW", tool]).stdout.decode()
        with open(tool, "rb") as file:
            glibc_startup = b"GLIBC_TUNABLES" in file.read()
        if MUSL:
            self.assertNotIn("NT_GNU_ABI_TAG", notes)
            self.assertFalse(glibc_startup)
        elif STATIC:
            self.assertIn("NT_GNU_ABI_TAG", notes)
            self.assertTrue(glibc_startup)
        # The tool's own code calls the stack protector and, optimised, the
        # checked forms of the C library's string functions. readelf reads
        # the objects' own symbols, where nm would show the link-time
        # optimiser's of an -flto build.
        if MUSL:
            # Only the tool is built with musl; the tests' library is not.
            objects = glob.glob(os.path.join(BUILD_DIR, "CMakeFiles", "pipepair.dir", "**", "*.o"),
                                recursive=True)
        else:
            objects = [os.path.join(BUILD_DIR, "libpipepair_core.a")]
        symbols = check_run(["readelf", "-sW"] + objects)
        undefined = set(re.findall(rb" UND (\S+)$", symbols.stdout, re.MULTILINE))
        self.assertIn(b"__stack_chk_fail", undefined)
        # musl has no checked forms.
        if os.environ["PIPEPAIR_BUILD_TYPE"] == "Debug" or MUSL:
            return
        if os.environ.get("PIPEPAIR_COMPILER") == "Clang":
            # clang checks only calls whose sizes it cannot settle at compile
            # time, and none of the tool's variadic ones: the level asked for
            # is what shows.
            with open(os.path.join(BUILD_DIR, "compile_commands.json")) as file:
                self.assertIn("-D_FORTIFY_SOURCE=", file.read())
        else:
            self.assertTrue(any(name.endswith(b"_chk") and name != b"__stack_chk_fail"
                                for name in undefined), undefined)

    def test_install_run_remove(self):
        self.dpkg("--install", self.deb)
        self.assertEqual(files_under(os.path.join(self.root, "usr")), IN_DEB)
        listed = self.dpkg("--listfiles", "pipepair").stdout.decode().split()
        for name in IN_DEB:
            self.assertIn("/usr/" + name, listed)

        tool = os.path.join(self.root, "usr", "bin", "pipepair")
        result = subprocess.run([tool, "sort", "|", "cat"], input=b"b\na\n",
                                capture_output=True, check=False, timeout=60)
        self.assertEqual(result.stdout, b"a\nb\n")
        report = PIPELINE_REPORT.match(result.stderr.decode())
        self.assertIsNotNone(report, result.stderr)
        self.assertNotEqual(report.group(1), report.group(2))
        self.assertEqual(result.returncode, 0)

        page = os.path.join(self.root, "usr", "share", "man", "man1", "pipepair.1.gz")
        with gzip.open(page) as compressed:
            source = compressed.read()
        if shutil.which("groff") is not None:
            rendered = subprocess.run(["groff", "-ww", "-man", "-Tutf8"], input=source,
                                      capture_output=True, check=False, timeout=60)
            self.assertEqual(rendered.stderr, b"")
            self.assertIn(b"pipepair", rendered.stdout)

        self.dpkg("--remove", "pipepair")
        self.assertEqual(files_under(os.path.join(self.root, "usr")), [])
        status = run(["dpkg", "--root=" + self.root, "--status", "pipepair"])
        self.assertNotIn(b"install ok installed", status.stdout)


def as_a_user(command):
    """The command run as a user who is not root: as nobody when the tests
    run as root."""
    if os.getuid() != 0:
        return command
    if shutil.which("setpriv") is None:
        raise unittest.SkipTest("setpriv not found")
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command


@unittest.skipIf(WINDOWS, "the Debian packages are the build machine's")
class InstallDeps(ScratchTest):
    """scripts/install-deps run by a user who is not root: with everything
    there it needs neither root nor sudo; otherwise it names the missing
    packages and the command that installs them, and ends with status 3
    unless only the tools of checks that skip themselves are missing."""

    def setUp(self):
        # In a folder the user can reach: the tests' own temporary folder may
        # be a root's own, closed to others.
        parent = tempfile.gettempdir()
        if run(as_a_user(["test", "-x", parent])).returncode != 0:
            parent = "/tmp"
        self.scratch = tempfile.mkdtemp(prefix="pipepair-packaging-", dir=parent)
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        os.chmod(self.scratch, 0o755)
        self.bin = self.path("bin")
        os.mkdir(self.bin)
        # dpkg-query that knows every package but lintian and valgrind.
        self.tool("dpkg-query", 'case "$3" in lintian|valgrind) exit 1 ;; esac\n'
                                "printf 'install ok installed'\n")
        for program in ("sh", "grep", "id", "cat"):
            os.symlink(shutil.which(program, path=USER_PATH), os.path.join(self.bin, program))
        script = os.path.realpath(os.path.join(SCRIPTS, "install-deps"))
        self.command = as_a_user(["/usr/bin/env", "PATH=" + self.bin, script])
        if run(as_a_user(["test", "-x", script])).returncode != 0:
            self.skipTest("the user cannot reach " + script)
        self.script = script

    def tool(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as file:
            file.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)

    def test_nothing_missing_needs_neither_root_nor_sudo(self):
        self.tool("sudo", "echo sudo was run >&2; exit 1\n")
        result = run(self.command + ["native"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def test_without_dpkg_checks_the_commands(self):
        """Off Debian the commands stand for their packages: with all there
        it goes on; otherwise it names the missing ones and stops, unless
        only those of checks that skip themselves are missing."""
        os.remove(os.path.join(self.bin, "dpkg-query"))
        build = ["cmake", "ninja", "g++", "musl-gcc"]
        checks = ["groff", "mandoc", "clang-format", "clang-tidy", "dpkg-shlibdeps", "lintian",
                  "yamllint", "npm"]
        everything = (build + ["python3", "x86_64-w64-mingw32-g++-posix", "wine"] + checks
                      + ["bash", "zsh", "fish", "clang++", "valgrind"])
        cases = [
            ("build", build, 0, ""),
            ("all", everything, 0, ""),
            ("build", ["cmake", "g++"], 3,
             "%s: no dpkg-query, and missing: ninja musl-gcc\n"
             "Install them with the system's own package manager, as these Debian\n"
             "packages would: ninja-build musl-tools\n"),
            ("all", [name for name in everything if name not in ("mandoc", "valgrind")], 0,
             "%s: no dpkg-query, and missing: mandoc valgrind\n"
             "Install them with the system's own package manager, as these Debian\n"
             "packages would: mandoc valgrind\n"
             "The checks that need them are skipped until then.\n"),
        ]
        for wanted, present, status, message in cases:
            with self.subTest(wanted=wanted, present=present):
                for name in everything:
                    if os.path.lexists(os.path.join(self.bin, name)):
                        os.remove(os.path.join(self.bin, name))
                for name in present:
                    self.tool(name, "exit 0\n")
                result = run(self.command + [wanted])
                expected = message % self.script if message else ""
                self.assertEqual(result.stderr.decode(), expected)
                self.assertEqual((result.returncode, result.stdout), (status, b""))

    def test_only_the_tools_of_checks_that_skip_missing(self):
        self.tool("dpkg-query", 'case "$3" in yamllint|mandoc) exit 1 ;; esac\n'
                                "printf 'install ok installed'\n")
        result = run(self.command + ["all"])
        self.assertEqual(result.stderr.decode(), (
            "%s: missing Debian packages: mandoc yamllint\n"
            "Install them as root with:\n    su -c 'apt-get update -q && apt-get install -y -q "
            "--no-install-recommends mandoc yamllint'\n"
            "The checks that need them are skipped until then.\n" % self.script))
        self.assertEqual((result.returncode, result.stdout), (0, b""))

    def test_missing_packages_and_the_command_that_installs_them(self):
        install = ("apt-get update -q && apt-get install -y -q --no-install-recommends "
                   "lintian valgrind")
        for sudo, as_root in ((False, "su -c '%s'" % install),
                              (True, "sudo sh -c '%s'" % install)):
            with self.subTest(sudo=sudo):
                if sudo:
                    self.tool("sudo", "echo sudo was run >&2; exit 1\n")
                result = run(self.command + ["all"])
                self.assertEqual(result.stderr.decode(), (
                    "%s: missing Debian packages: lintian valgrind\n"
                    "Install them as root with:\n    %s\n" % (self.script, as_root)))
                self.assertEqual((result.returncode, result.stdout), (3, b""))


@unittest.skipIf(WINDOWS, "scripts/build makes the Linux binary")
class BuildScript(ScratchTest):
    """scripts/build on a system without Debian's package manager: it checks
    for the build tools itself, names what is missing, and builds and runs
    the demonstration with make where Ninja is not there, with neither
    Python nor GoogleTest."""

    HIDDEN = ("dpkg", "dpkg-query", "apt", "apt-get", "ninja", "python3")

    def setUp(self):
        super().setUp()
        source = os.path.realpath(os.path.join(SCRIPTS, ".."))
        self.tree = self.path("tree")
        # The source without the clone's history and build trees.
        shutil.copytree(source, self.tree, symlinks=True,
                        ignore=lambda directory, names: [".git", "build"]
                        if directory == source else [])

    def path_without(self, *names):
        """A directory of links to every program on PATH but the named ones
        (and those hidden from every case)."""
        hidden = set(self.HIDDEN + names)
        # Where the programs stand, outside a temporary directory with a
        # blank: CMake's Makefiles call make by its path unquoted, as they
        # would call /usr/bin/make.
        farm = tempfile.mkdtemp(prefix="pipepair-path-",
                                dir="/tmp" if " " in self.scratch else None)
        self.addCleanup(shutil.rmtree, farm, ignore_errors=True)
        for directory in os.environ.get("PATH", os.defpath).split(os.pathsep):
            if not os.path.isdir(directory):
                continue
            for name in os.listdir(directory):
                program = os.path.join(directory, name)
                if (name in hidden or name.startswith("python3.")
                        or os.path.lexists(os.path.join(farm, name))
                        or not os.access(program, os.X_OK)):
                    continue
                os.symlink(program, os.path.join(farm, name))
        return farm

    def build(self, path):
        environment = dict(os.environ, PATH=path)
        environment.pop("CXX", None)
        return run([os.path.join(self.tree, "scripts", "build")], env=environment)

    def test_builds_and_runs_the_demonstration_with_make(self):
        result = self.build(self.path_without())
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        tree = os.path.join(self.tree, "build", "native")
        self.assertTrue(result.stdout.endswith((
            "--- build/demo/out.txt:\nbanana\nmango\n"
            "--- The tool is %s/pipepair\n"
            "Install it into /usr/local (or add --prefix DIR), with its manual page and\n"
            "shell completion:\n"
            "    sudo cmake --install \"%s\" --strip\n"
            "and remove that installation again with the list of files it wrote:\n"
            "    sudo xargs rm -f < \"%s/install_manifest.txt\"\n" % (tree, tree, tree)).encode()),
            result.stdout[-600:])
        self.assertIn(b"RHS of Pipe: grep -i an > build/demo/out.txt\n", result.stderr)
        with open(os.path.join(self.tree, "build", "native", "CMakeCache.txt")) as cache:
            settings = cache.read()
        self.assertIn("CMAKE_GENERATOR:INTERNAL=Unix Makefiles\n", settings)
        self.assertIn("BUILD_TESTING:BOOL=OFF\n", settings)

    def test_names_the_missing_tools(self):
        result = self.build(self.path_without("cmake", "c++", "g++", "clang++", "make"))
        self.assertEqual(result.stderr.decode(), (
            "%s: missing build tools: cmake c++ ninja-or-make\n"
            "Install them with your system's package manager: CMake 3.20 or later, a\n"
            "C++17 compiler (g++ or clang++; or name one in CXX), Ninja or make, and gzip.\n"
            % os.path.join(self.tree, "scripts", "build")))
        self.assertEqual((result.returncode, result.stdout), (3, b""))
        self.assertFalse(os.path.exists(os.path.join(self.tree, "build")))


@unittest.skipIf(WINDOWS, "scripts/package runs on Linux")
class PackageScript(ScratchTest):
    """scripts/package in a clone that git cannot read (one of another user,
    as a CI container's checkout is) stops before it builds and says why:
    the packages take the last commit's time, and any other would give
    other bytes than every rebuild of that commit."""

    def test_a_clone_git_cannot_read_stops_the_build(self):
        source = os.path.realpath(SOURCE)
        if not os.path.exists(os.path.join(source, ".git")):
            self.skipTest("the source is not a git clone")
        script = os.path.join(source, "scripts", "package")
        # git's own switch for the check of the clone's owner.
        environment = dict(os.environ, GIT_TEST_ASSUME_DIFFERENT_OWNER="1")
        environment.pop("SOURCE_DATE_EPOCH", None)
        result = run([script, self.path("out")], env=environment)
        stderr = result.stderr.decode()
        self.assertEqual((result.returncode, result.stdout), (1, b""), stderr)
        self.assertTrue(stderr.startswith(
            "%s: git cannot read this clone, whose last commit's time the packages take. "
            "git says:\nfatal: detected dubious ownership in repository at '%s'\n"
            % (script, source)), stderr)
        self.assertFalse(os.path.exists(self.path("out")))


@unittest.skipUnless(WINDOWS, "the .zip is built for Windows")
class ZipPackage(PackageTest):
    """The .zip holds the static .exe, the README and the licence, and the
    .exe runs from wherever it is unpacked."""

    GENERATOR = "ZIP"

    def test_contents(self):
        self.assertEqual(os.path.basename(self.package), "pipepair-%s-win64.zip" % VERSION)
        with zipfile.ZipFile(self.package) as archive:
            self.assertEqual(sorted(archive.namelist()), INSTALLED)
            for name in TEXTS:
                with self.subTest(text=name):
                    text = archive.read(name)
                    self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
                    self.assertGreater(text.count(b"\r\n"), 10)
            # The release notes as plain text: the version's heading
            # underlined, no Markdown marks left.
            news = archive.read("NEWS.txt").decode().replace("\r\n", "\n")
            self.assertRegex(news, r"\n%s \(\d{4}-\d\d-\d\d\)\n-+\n" % re.escape(VERSION))
            for mark in ("\n#", "`", "](", "**"):
                self.assertNotIn(mark, news)

    def test_readme_is_the_manual_for_windows_users(self):
        with zipfile.ZipFile(self.package) as archive:
            readme = archive.read("README.txt").decode().replace("\r\n", "\n")
        self.assertTrue(readme.startswith("pipepair %s for Windows\n" % VERSION), readme[:80])
        # The usage first, in both of Windows' shells; then the whole manual
        # page as plain text; then the licence, whole.
        usage = readme.index("pipepair sort ^< names.txt ^| findstr /i an ^> out.txt")
        powershell = readme.index("pipepair sort '<' names.txt '|' findstr /i an '>' out.txt")
        manual = readme.index("\nManual\n------\n")
        licence = readme.index("\nLicence\n-------\n")
        self.assertLess(usage, powershell)
        self.assertLess(powershell, manual)
        self.assertLess(manual, licence)
        text = readme[manual:licence]
        # The usage repeats the manual's own lines, so that the two cannot
        # part.
        for line in re.findall(r"^    (\S.*)$", readme[:manual], re.MULTILINE):
            with self.subTest(line=line):
                self.assertTrue("\n" + " " * 11 + line + "\n" in text, line)
        with open(os.path.join(SOURCE, "doc", "pipepair.1")) as file:
            page = file.read()
        # Every section in its order, each heading a line of its own.
        headings = [heading.strip('"') for heading in re.findall(r"^\.SH (.+)$", page,
                                                                 re.MULTILINE)]
        self.assertGreater(len(headings), 10)
        found = [text.index("\n%s\n" % heading) for heading in headings]
        self.assertEqual(found, sorted(found))
        # Each entry of DIAGNOSTICS, and nothing of the page's markup.
        for entry in ("Improper command-line at index N.", "CreateFile(name)",
                      "InitializeProcThreadAttributeList(), UpdateProcThreadAttribute()",
                      "\n       pipepair program1 [arg ...] [< in_file] | program2 [arg ...]\n"):
            self.assertIn(entry, text)
        self.assertIsNone(re.search(r"\\[f(&|e-]|^\.[A-Z]|<:", text, re.MULTILINE), text)
        self.assertLessEqual(max(len(line) for line in text.splitlines()
                                 if not line.lstrip().startswith(("Usage", "pipepair",
                                                                  "COMMAND", "Create"))
                                 and " at index N " not in line), 78)
        with open(os.path.join(SOURCE, "LICENSE")) as file:
            self.assertTrue(readme.endswith("\n" + file.read()))
        # The part of its own speaks to Windows users alone, and nothing
        # points to a document that the .zip does not hold.
        for unwanted in ("Debian", "apt ", ".deb", "scripts/"):
            self.assertFalse(unwanted in readme[:manual], unwanted)
        self.assertFalse("README.md" in readme)

    def test_exe_needs_no_library_beyond_windows_own(self):
        # Windows' own: the kernel's, and the C run-time that every Windows
        # has in its system folder, which MinGW-w64 links; never MSVC's
        # run-time DLLs (VCRUNTIME140.dll, the api-ms-win-crt-* ones).
        with zipfile.ZipFile(self.package) as archive:
            archive.extract("pipepair.exe", self.scratch)
        exe = self.path("pipepair.exe")
        if os.environ["PIPEPAIR_OBJDUMP"]:
            headers = check_run([os.environ["PIPEPAIR_OBJDUMP"], "-p", exe]).stdout.decode()
            names = re.findall(r"DLL Name: (\S+)", headers)
        elif os.environ.get("PIPEPAIR_DUMPBIN"):
            imports = check_run([os.environ["PIPEPAIR_DUMPBIN"], "/imports", exe]).stdout.decode()
            names = re.findall(r"^\s+(\S+\.dll)\s*$", imports, re.MULTILINE | re.IGNORECASE)
        else:
            self.skipTest("neither objdump nor dumpbin beside this compiler")
        imported = set(name.lower() for name in names)
        self.assertIn("kernel32.dll", imported)
        self.assertLessEqual(imported, {"kernel32.dll", "msvcrt.dll"})

    def test_exe_keeps_its_protections(self):
        if not os.environ["PIPEPAIR_OBJDUMP"]:
            self.skipTest("no objdump beside this compiler")
        with zipfile.ZipFile(self.package) as archive:
            archive.extract("pipepair.exe", self.scratch)
        headers = check_run([os.environ["PIPEPAIR_OBJDUMP"], "-p", self.path("pipepair.exe")],
                            env=dict(os.environ, TZ="UTC")).stdout.decode()
        # Loaded anywhere in the 64-bit address space, data not executable.
        flags = headers[headers.index("DllCharacteristics"):headers.index("SizeOfStackReserve")]
        for flag in ("HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT"):
            self.assertIn(flag, flags)
        # The time stamp is SOURCE_DATE_EPOCH's, not the link's or the strip's.
        stamp = re.search(r"^Time/Date\s+(.*)$", headers, re.MULTILINE).group(1)
        self.assertEqual(stamp, "Tue Nov 14 22:13:20 2023")

    def test_exe_carries_its_manifest_and_version(self):
        with zipfile.ZipFile(self.package) as archive:
            exe = archive.read("pipepair.exe")
        for setting in (rb"<activeCodePage [^>]*>UTF-8</activeCodePage>",
                        rb"<longPathAware [^>]*>true</longPathAware>",
                        rb'<supportedOS Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"/>'):
            self.assertRegex(exe, setting)
        # The fixed part of the version resource: its signature, its
        # structure's version, then the file's and the product's version.
        major, minor, patch = (int(part) for part in VERSION.split("."))
        fixed = exe.index(b"\xbd\x04\xef\xfe")
        numbers = [int.from_bytes(exe[fixed + 8 + 4 * k:fixed + 12 + 4 * k], "little")
                   for k in range(4)]
        self.assertEqual(numbers, [major << 16 | minor, patch << 16] * 2)

        def text(key, value):
            """A string entry: its key and value in UTF-16, padded to a
            4-byte boundary between them."""
            return (re.escape((key + "\0").encode("utf-16-le")) + rb"(\0\0)*"
                    + re.escape((value + "\0").encode("utf-16-le")))

        for key, value in (("ProductName", "pipepair"), ("FileVersion", VERSION),
                           ("ProductVersion", VERSION),
                           ("OriginalFilename", "pipepair.exe")):
            self.assertRegex(exe, text(key, value))
        self.assertRegex(exe, re.escape("MIT License".encode("utf-16-le")))

    def test_unpacked_exe_runs_a_pipeline(self):
        with zipfile.ZipFile(self.package) as archive:
            archive.extractall(self.path("unpacked"))
        tool = self.path("unpacked", "pipepair.exe")
        # The helper under a short name in the current directory, as the
        # end-to-end tests name it.
        shutil.copy(os.environ["PIPEPAIR_HELPER"], self.path("pph.exe"))
        helper = ".\\pph.exe"
        runner = [os.environ["PIPEPAIR_RUNNER"]] if "PIPEPAIR_RUNNER" in os.environ else []
        result = run(runner + [tool, helper, "args", "hello", "|", helper, "cat", ">", "out.txt"],
                     cwd=self.scratch)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr.decode(), r"\r\n  Pipe done\.\r\n\Z")
        with open(self.path("out.txt"), "rb") as out:
            self.assertEqual(out.read().replace(b"\r\n", b"\n"), b"[hello]\n")


if __name__ == "__main__":
    unittest.main()
