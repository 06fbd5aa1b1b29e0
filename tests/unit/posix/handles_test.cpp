// Handles: private to the tool, valid until closed.

#include "support.h"

#include "platform/posix/descriptors.h"
#include "platform/posix/handle_values.h"
#include "platform/posix/start/process_handles.h"
#include "platform/services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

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

// The layer's table of descriptors has room for MAX_DESCRIPTORS. A caller's
// own descriptors that a held-back start held take none of it once the start
// has run, and an open that finds no room refuses with EMFILE and keeps no
// descriptor.
TEST_F(PosixServices, TheDescriptorTableRefusesWhenFullAndKeepsNothingRefused)
{
    const int room = layer::MAX_DESCRIPTORS - layer::recordCount();
    Start start;
    start.commandLine = helperCommand("exit 0");
    start.flags = CREATE_SUSPENDED;
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(startWith(start, &info));
    EXPECT_EQ(ResumeThread(info.hThread), 1u);
    endAndClose(info);

    const int openBefore = openDescriptorCount();
    std::vector<HANDLE> opened;
    for (int k = 0; k < room; ++k) {
        opened.push_back(openForReading("/dev/null"));
        ASSERT_NE(opened.back(), INVALID_HANDLE_VALUE) << k;
    }
    const int openWhenFull = openDescriptorCount();
    EXPECT_EQ(openForReading("/dev/null"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EMFILE));
    EXPECT_EQ(openDescriptorCount(), openWhenFull);
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    // No room for either end, then room for one.
    for (int left = 0; left < 2; ++left) {
        SCOPED_TRACE(left);
        if (left == 1) {
            EXPECT_TRUE(CloseHandle(opened.back()));
            opened.pop_back();
        }
        const int openNow = openDescriptorCount();
        EXPECT_FALSE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EMFILE));
        EXPECT_EQ(openDescriptorCount(), openNow);
    }
    for (HANDLE handle : opened) {
        EXPECT_TRUE(CloseHandle(handle));
    }
    EXPECT_EQ(openDescriptorCount(), openBefore);
    EXPECT_EQ(layer::MAX_DESCRIPTORS - layer::recordCount(), room);
}

// A handle value past the last child slot names nothing: what lies beyond
// the slots is never read as one (which the sanitizer build would see).
TEST_F(PosixServices, AHandlePastTheLastChildNamesNothing)
{
    for (layer::HandleKind kind : {layer::KIND_PROCESS, layer::KIND_THREAD}) {
        SCOPED_TRACE(kind);
        const HANDLE pastLast = layer::makeHandle(kind, layer::MAX_CHILDREN);
        EXPECT_FALSE(CloseHandle(pastLast));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    }
}
