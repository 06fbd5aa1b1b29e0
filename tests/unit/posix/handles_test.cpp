// Handles: private to the tool, valid until closed.

#include "support.h"

#include "platform/posix/descriptors.h"
#include "platform/posix/handle_values.h"
#include "platform/posix/process_handles.h"
#include "platform/services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

using namespace posix_test;

TEST_F(PosixServices, HandlesStayPrivateAndValidUntilClosed)
{
    writeFile(path("in"), "x");
    const HANDLE file = openForReading(path("in"));
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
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

    const int lowest = lowestFreeDescriptor();
    std::vector<HANDLE> opened;
    for (int k = 0; k < room; ++k) {
        opened.push_back(openForReading("/dev/null"));
        ASSERT_NE(opened.back(), INVALID_HANDLE_VALUE) << k;
    }
    const int lowestWhenFull = lowestFreeDescriptor();
    EXPECT_EQ(openForReading("/dev/null"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EMFILE));
    EXPECT_EQ(lowestFreeDescriptor(), lowestWhenFull);
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    // No room for either end, then room for one.
    for (int left = 0; left < 2; ++left) {
        SCOPED_TRACE(left);
        if (left == 1) {
            EXPECT_TRUE(CloseHandle(opened.back()));
            opened.pop_back();
        }
        const int lowestNow = lowestFreeDescriptor();
        EXPECT_FALSE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EMFILE));
        EXPECT_EQ(lowestFreeDescriptor(), lowestNow);
    }
    for (HANDLE handle : opened) {
        EXPECT_TRUE(CloseHandle(handle));
    }
    EXPECT_EQ(lowestFreeDescriptor(), lowest);
    EXPECT_EQ(layer::MAX_DESCRIPTORS - layer::recordCount(), room);
}

// A handle value past the last child slot names nothing, whatever lies
// beyond the slots; a held-back start is there to make that memory look used.
TEST_F(PosixServices, AHandlePastTheLastChildNamesNothing)
{
    Start start;
    start.commandLine = helperCommand("exit 0");
    start.flags = CREATE_SUSPENDED;
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(startWith(start, &info));
    const HANDLE pastLast = layer::makeHandle(layer::KIND_PROCESS, layer::MAX_CHILDREN);
    EXPECT_EQ(GetProcessId(pastLast), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_TRUE(CloseHandle(info.hThread));
}
