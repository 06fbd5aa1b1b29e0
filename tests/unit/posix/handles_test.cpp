// Handles: private to the tool, valid until closed.

#include "support.h"

#include "platform/posix/handle_values.h"
#include "platform/services.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace posix_test;

// Follows a file and both ends of a pipe from opening to closing. While open they stay
// close-on-exec, even the one marked inheritable; once closed, a handle is refused with EBADF, and
// null and INVALID_HANDLE_VALUE are refused throughout.
TEST_F(PosixServices, HandlesStayPrivateAndValidUntilClosed)
{
    writeFile(path("in"), "x");
    const HANDLE file = openForReading(path("in"));
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    // Numbers from 3 up stay clear of standard input, output and error.
    EXPECT_GE(layer::descriptorOf(file), 3);
    EXPECT_GE(layer::descriptorOf(readEnd), 3);
    // Whatever is marked, nothing reaches a program that the layer does not
    // start itself.
    EXPECT_TRUE(SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    for (HANDLE handle : {file, readEnd, writeEnd}) {
        EXPECT_TRUE(closeOnExec(handle));
    }
    EXPECT_FALSE(
        SetHandleInformation(INVALID_HANDLE_VALUE, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    EXPECT_FALSE(SetHandleInformation(nullptr, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(CloseHandle(readEnd));
    EXPECT_TRUE(CloseHandle(writeEnd));
    // Nothing may be opened between the close and these checks: a new descriptor could take the
    // freed number, and the old value would then look valid again.
    EXPECT_FALSE(isOpen(writeEnd));
    EXPECT_FALSE(CloseHandle(writeEnd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    EXPECT_FALSE(SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(CloseHandle(nullptr));
}
