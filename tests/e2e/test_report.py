"""The fatal report: header, code, the system's text, status 1."""

import unittest

from harness import REPORT_PROBE, RUNNER, WINDOWS, ToolTest, run, shown

if WINDOWS and not RUNNER:
    SYSTEM_TEXTS = {0: "The operation completed successfully.\n",
                    2: "The system cannot find the file specified.\n", 0xFFFFFFFF: "\n"}
elif WINDOWS:
    # Wine's texts, their "\r\n" replaced by the tool's own line break; for
    # a code without one the header's line is ended.
    SYSTEM_TEXTS = {0: "Success.\n", 2: "File not found.\n", 0xFFFFFFFF: "\n"}
else:
    SYSTEM_TEXTS = {0: "Success\n", 2: "No such file or directory\n",
                    0xFFFFFFFF: "Unknown error -1\n"}

CASES = [
    # code, description, the number as written, the description as written
    (0, "CreatePipe()", "0", "CreatePipe()"),
    (2, "CreateFile(50%done %s %d %n.txt)", "2", "CreateFile(50%done %s %d %n.txt)"),
    (0xFFFFFFFF, "WaitForSingleObject()", "-1", "WaitForSingleObject()"),
    # A name's control characters in caret notation: no forged line, no
    # control sequence for the terminal.
    (2, "CreateFile(a\n  Started process 1\x1b[2J\x7f)", "2",
     "CreateFile(a^J  Started process 1^[[2J^?)"),
]


class Report(ToolTest):
    def test_reports_the_code_and_the_system_text(self):
        for code, description, number, shown_text in CASES:
            with self.subTest(description=description):
                # The harness's copy of the rule holds to these rows too.
                self.assertEqual(shown(description), shown_text)
                result = run([str(code), description], tool=REPORT_PROBE)
                expected = "\n%s failed on error %s: %s" % (shown_text, number, SYSTEM_TEXTS[code])
                self.assertRun(result, 1, expected)


if __name__ == "__main__":
    unittest.main()
