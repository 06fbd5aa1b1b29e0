// Waiting for a child, and closing its handles.

#include "support.h"

#include "platform/services.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

using namespace posix_test;

// The child holds the pipe's write end as its output; the test tries the handles of one start in
// turn.
TEST_F(PosixServices, WaitReturnsOnceTheChildHasEnded)
{
    PROCESS_INFORMATION info = {};
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    ASSERT_TRUE(
        startChild(helperCommand("sleep 100"), GetStdHandle(STD_INPUT_HANDLE), writeEnd, &info));
    const pid_t pid = static_cast<pid_t>(info.dwProcessId);
    EXPECT_EQ(kill(pid, 0), 0);
    // Only the process handle can be waited for. The thread handle and a pipe end fail at once,
    // even with INFINITE.
    EXPECT_EQ(WaitForSingleObject(info.hThread, INFINITE), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(writeEnd, INFINITE), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    // Ended and collected: the id no longer names a process of ours.
    EXPECT_EQ(kill(pid, 0), -1);
    // The first wait has already collected the child, so this one must answer from what the layer
    // remembers, not from a new waitpid.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_FALSE(CloseHandle(info.hProcess));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_FAILED);
    EXPECT_TRUE(CloseHandle(info.hThread));
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
}

TEST_F(PosixServices, ClosingAProcessHandleLeavesTheProcessRunning)
{
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(startChild(helperCommand("cat"), readEnd, GetStdHandle(STD_OUTPUT_HANDLE), &info));
    const pid_t pid = static_cast<pid_t>(info.dwProcessId);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_EQ(kill(pid, 0), 0);
    // Its slot is free for the next start, which does not wait for it.
    EXPECT_EQ(runHelper("args next"), "[next]\n");
    EXPECT_EQ(kill(pid, 0), 0);
    // The child reads until its input ends; then collect it ourselves.
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
}
