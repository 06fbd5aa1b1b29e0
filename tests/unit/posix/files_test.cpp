// Opening files: sharing, devices, and what cannot be opened.

#include "support.h"

#include "platform/services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>

using namespace posix_test;

// Holds a file open with no sharing and tries it again by its own path, a hard link, a symbolic
// link and two other spellings. Every try must fail with EBUSY, so the hold has to follow the file
// itself and not the name it was opened by.
TEST_F(PosixServices, AFileHeldWithoutSharingCannotBeOpenedAgainByAnyName)
{
    writeFile(path("data"), "keep me\n");
    ASSERT_EQ(link(path("data").c_str(), path("hard").c_str()), 0);
    ASSERT_EQ(symlink(path("data").c_str(), path("soft").c_str()), 0);
    const HANDLE held = openForReading(path("data"));
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const std::string others[] = {path("data"), path("hard"), path("soft"), dir + "/./data",
                                  dir + "//hard"};
    for (const std::string& other : others) {
        SCOPED_TRACE(other);
        EXPECT_EQ(openForReading(other), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));
        EXPECT_EQ(openForWriting(other), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));
    }
    // openForWriting asks for CREATE_ALWAYS, which empties a file, so the refusals must come
    // before anything is cut off.
    EXPECT_EQ(readFile(path("data")), "keep me\n");
    EXPECT_TRUE(CloseHandle(held));

    // With the hold gone the hard link opens, and emptying it empties "data", as both names lead
    // to one file.
    const HANDLE again = openForWriting(path("hard"));
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(readFile(path("data")), "");
    EXPECT_TRUE(CloseHandle(again));
}

// All three handles are open at once with a share mode of 0, which on an ordinary file would give
// EBUSY from the second one on.
TEST_F(PosixServices, DevicesAreSharedAndNeverEmptied)
{
    const HANDLE first = openForWriting("/dev/null");
    const HANDLE second = openForWriting("/dev/null");
    const HANDLE third = openForReading("/dev/null");
    EXPECT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_NE(third, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(third));
}

TEST_F(PosixServices, RefusesDirectoriesAndMissingFiles)
{
    EXPECT_EQ(openForReading(dir), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EISDIR));
    EXPECT_EQ(openForWriting(dir), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EISDIR));
    EXPECT_EQ(openForReading(path("missing")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    // CREATE_ALWAYS creates the file but not the folder it would lie in.
    EXPECT_EQ(openForWriting(path("missing/out")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}
