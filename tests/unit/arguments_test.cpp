/*
 * Checks runsThroughCommandShell against a table of file names. On Windows each row's own flag is
 * the expected answer; on other platforms every name must give false.
 */
#include "platform/arguments.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* name;
    // The answer expected on Windows, where upper and lower case count alike and the extension
    // must stand last.
    bool batchOnWindows;
};

const NameCase names[] = {
    {"hello.bat", true},
    {"HELLO.CMD", true},
    {"C:\\Tools\\Run Me.Bat", true},
    // Windows drops trailing dots and blanks from a file name.
    {"hello.bat.", true},
    {"hello.cmd . .", true},
    {".bat", true},
    {"hello.exe", false},
    {"hello", false},
    {"hello.bat.exe", false},
    {"hello.batch", false},
    {"hellobat", false},
    {"bat", false},
    {"", false},
};

} // namespace

TEST(RunsThroughCommandShell, BatchFilesByTheirExtensionOnWindowsOnly)
{
#ifdef _WIN32
    const bool windows = true;
#else
    const bool windows = false;
#endif
    for (const NameCase& expected : names) {
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(runsThroughCommandShell(expected.name), windows && expected.batchOnWindows);
    }
}
