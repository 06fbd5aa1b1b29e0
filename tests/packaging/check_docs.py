"""The documents as a user meets them: a README read in two minutes that
points to the manual page and repeats nothing that could part from it, and
--help that ends where the README's exit statuses and the manual are.

The build gives PIPEPAIR_TOOL, CMAKE_COMMAND and PIPEPAIR_SOURCE_DIR.
"""

import os
import re
import subprocess
import tempfile
import unittest

SOURCE = os.environ["PIPEPAIR_SOURCE_DIR"]
TOOL = os.environ["PIPEPAIR_TOOL"]
CMAKE = os.environ["CMAKE_COMMAND"]


def read(*names):
    with open(os.path.join(SOURCE, *names), encoding="utf-8") as file:
        return file.read()


def code_blocks(markdown):
    """Each fenced block's lines, by the heading of the section it is in."""
    blocks = {}
    section = ""
    for part in re.split(r"^(## .*)$", markdown, flags=re.MULTILINE):
        if part.startswith("## "):
            section = part[3:]
            continue
        for block in re.findall(r"^```[a-z]*\n(.*?)^```", part, re.DOTALL | re.MULTILINE):
            blocks.setdefault(section, []).append(block.splitlines())
    return blocks


def rendered_manual():
    """The manual page as the .zip's README.txt holds it, line ends LF."""
    with tempfile.TemporaryDirectory() as scratch:
        template = os.path.join(scratch, "template.txt")
        with open(template, "w") as file:
            file.write("@PIPEPAIR_MANUAL@\n")
        output = os.path.join(scratch, "manual.txt")
        subprocess.run([CMAKE, "-DTEMPLATE=" + template,
                        "-DMANUAL=" + os.path.join(SOURCE, "doc", "pipepair.1"),
                        "-DLICENSE=" + os.path.join(SOURCE, "LICENSE"), "-DVERSION=0",
                        "-DOUTPUT=" + output, "-P",
                        os.path.join(SOURCE, "cmake", "manual-text.cmake")],
                       check=True, timeout=120)
        with open(output, newline="") as file:
            return file.read().replace("\r\n", "\n")


def section(text, heading):
    """A section of the rendered manual, from its heading to the next."""
    found = re.search(r"^%s\n(.*?)(?=^\S)" % re.escape(heading), text + "END\n",
                      re.DOTALL | re.MULTILINE)
    return found.group(1)


class Readme(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.readme = read("README.md")
        cls.lines = cls.readme.splitlines()
        cls.manual = rendered_manual()

    def test_short_with_the_quick_start_first(self):
        self.assertLessEqual(len(self.lines), 200)
        start = self.lines.index("## Quick start (fresh Debian machine)")
        self.assertLess(start, 40)
        (block,) = code_blocks(self.readme)["Quick start (fresh Debian machine)"]
        self.assertEqual([line.split(" #")[0].strip() for line in block],
                         ["scripts/build", "scripts/test"])
        for script in ("build", "test"):
            self.assertTrue(os.access(os.path.join(SOURCE, "scripts", script), os.X_OK))
        examples = self.lines.index("## Examples")
        self.assertLess(examples, 50)

    def test_examples_are_the_manuals(self):
        examples = section(self.manual, "EXAMPLES")
        shown = [line.strip() for line in examples.splitlines()]
        blocks = code_blocks(self.readme)["Examples"]
        self.assertEqual(len(blocks), 3)
        for block in blocks:
            for line in block:
                with self.subTest(line=line):
                    self.assertIn(line.strip(), shown)

    def test_exit_statuses_are_the_helps(self):
        help_text = subprocess.run([TOOL, "--help"], capture_output=True, check=True,
                                   timeout=60).stdout.decode()
        statuses = re.search(r"^Exit status: .*?\n\n", help_text, re.DOTALL | re.MULTILINE)
        self.assertIn("\n" + statuses.group(0), self.readme)
        self.assertTrue(help_text.endswith(
            '\nThe manual: "man pipepair"; in the Windows .zip, README.txt.\n'))

    def test_points_to_the_manual_and_repeats_none_of_its_reference(self):
        for pointer in ("`man pipepair`", "`README.txt`", "doc/pipepair.1"):
            self.assertTrue(pointer in self.readme, pointer)
        # No diagnostic, limit or platform rule of the manual's is restated:
        # neither a refusal's text nor an operation a failure report names.
        page = read("doc", "pipepair.1")
        diagnostics = page[page.index(".SH DIAGNOSTICS\n"):page.index(".SH ENVIRONMENT\n")]
        tags = " ".join(re.findall(r"^\.TP\n(.*)$", diagnostics, re.MULTILINE))
        entries = set(re.findall(r"[A-Z][a-z-]+ [a-z -]+ at index", tags))
        entries |= set(re.findall(r"\b[A-Za-z]+\(", tags))
        self.assertGreater(len(entries), 12, entries)
        for entry in sorted(entries):
            with self.subTest(entry=entry):
                self.assertFalse(entry in self.readme, entry)
        for rule in ("99 characters", "99 bytes", "32766", "32,766", "262143", "262,143",
                     "PATHEXT", "caret notation", "flock", "SIGINT", "MAX_PATH"):
            with self.subTest(rule=rule):
                self.assertFalse(rule in self.readme, rule)

    def test_install_says_how_to_verify_and_what_each_package_holds(self):
        install = self.readme[self.readme.index("## Install\n"):]
        install = install[:install.index("\n## ", 1)]
        for needed in ("sha256sum -c SHA256SUMS", "pipepair_VERSION_amd64.deb",
                       "pipepair-VERSION-win64.zip", "README.txt", "/usr/bin/pipepair",
                       "cmake --install build/release --strip", "share/zsh/site-functions",
                       "XDG_DATA_DIRS", "fpath"):
            with self.subTest(needed=needed):
                self.assertTrue(needed in install, needed)

    def test_contributors_material_lives_elsewhere(self):
        for moved in ("ctest", "lintian", "clang-tidy", "valgrind", "yamllint", "callgrind",
                      "F_SETPIPE_SZ", "SOURCE_DATE_EPOCH", "preset"):
            with self.subTest(moved=moved):
                self.assertFalse(moved in self.readme, moved)
        contributing = read("CONTRIBUTING.md")
        for kept in ("SOURCE_DATE_EPOCH", "lintian --pedantic", "--preset i386",
                     "release.yml", "sha256sum -c SHA256SUMS"):
            self.assertTrue(kept in contributing, kept)
        self.assertIn("F_SETPIPE_SZ", read("bench", "RESULTS.md"))
        self.assertIn("`tests/packaging/`", read("src", "README.md"))


# What names a file of the source tree: a path below one of its folders, or
# one of its own documents and scripts by name.
SOURCE_FILE = re.compile(r"(?<![\w/.~-])(?:(?:scripts|bench|src|tests|doc|cmake|completion)/"
                         r"[\w./-]*|[A-Z]+\.md|LICENSE\b(?!\.txt))")


class PackagedDocuments(unittest.TestCase):
    """The .deb carries README.md, NEWS.md and the changelog, the .zip NEWS.md
    as NEWS.txt: none sends its reader to a file only the sources hold,
    unless it says that the file is in the sources."""

    def test_release_notes_name_no_file_of_the_sources(self):
        for name in ("NEWS.md", os.path.join("doc", "changelog")):
            with self.subTest(document=name):
                self.assertEqual(SOURCE_FILE.findall(read(name)), [])

    def test_readme_names_files_of_the_sources_as_such(self):
        readme = read("README.md")
        for part in re.split(r"^(?=## )", readme, flags=re.MULTILINE):
            heading = part.splitlines()[0]
            if heading in ("## Quick start (fresh Debian machine)", "## In the sources"):
                # Whole sections for a clone, which say so first.
                self.assertRegex(part, r"\n(In a clone of the sources:|These come with a clone)")
                continue
            for paragraph in re.split(r"\n\s*\n", part):
                named = [found for found in SOURCE_FILE.findall(paragraph)
                         if found not in ("README.md", "NEWS.md")]
                if named:
                    with self.subTest(paragraph=paragraph[:60]):
                        self.assertRegex(paragraph, r"in the sources|in a clone")


if __name__ == "__main__":
    unittest.main()
