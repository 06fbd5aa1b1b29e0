// Console control routines and the signals behind them.

#include "support.h"

#include "platform/services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace posix_test;

namespace {

// What each routine saw, in the order asked: 'A' or 'B' and the event.
char ctrlLog[16];
size_t ctrlLogLength;

void logCtrl(char routine, DWORD ctrlType)
{
    if (ctrlLogLength + 2 < sizeof(ctrlLog)) {
        ctrlLog[ctrlLogLength++] = routine;
        ctrlLog[ctrlLogLength++] = static_cast<char>('0' + ctrlType);
    }
}

BOOL WINAPI handlesEverything(DWORD ctrlType)
{
    logCtrl('A', ctrlType);
    return TRUE;
}

BOOL WINAPI handlesNothing(DWORD ctrlType)
{
    logCtrl('B', ctrlType);
    return FALSE;
}

std::string takeCtrlLog()
{
    const std::string log(ctrlLog, ctrlLogLength);
    ctrlLogLength = 0;
    return log;
}

// How a child that adds the routine and then gets the signal ends: its
// exit code, or 1000 plus the signal that ended it.
int endOfChildWith(PHANDLER_ROUTINE routine, int signalNumber)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // A quit's core dump is of no use here.
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (!SetConsoleCtrlHandler(routine, TRUE)) {
            _exit(2);
        }
        raise(signalNumber);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : WEXITSTATUS(status);
}

} // namespace

TEST_F(PosixServices, InterruptAndQuitGoToTheRoutinesTheLastAddedFirst)
{
    ASSERT_TRUE(SetConsoleCtrlHandler(handlesEverything, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(handlesNothing, TRUE));
    raise(SIGINT);
    raise(SIGQUIT);
    EXPECT_EQ(takeCtrlLog(), "B0A0B1A1");
    ASSERT_TRUE(SetConsoleCtrlHandler(handlesNothing, FALSE));
    raise(SIGINT);
    EXPECT_EQ(takeCtrlLog(), "A0");
    // Only routines that were added can be removed, and only routines added.
    EXPECT_FALSE(SetConsoleCtrlHandler(handlesNothing, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    ASSERT_TRUE(SetConsoleCtrlHandler(handlesEverything, FALSE));
    // Hang-up and termination are no console events of the layer's.
    struct sigaction action;
    for (int signalNumber : {SIGHUP, SIGTERM}) {
        ASSERT_EQ(sigaction(signalNumber, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << signalNumber;
    }
}

TEST_F(PosixServices, AnEventNoRoutineHandlesTakesTheSignalsDefault)
{
    EXPECT_EQ(endOfChildWith(handlesEverything, SIGINT), 0);
    EXPECT_EQ(endOfChildWith(handlesNothing, SIGINT), 1000 + SIGINT);
    EXPECT_EQ(endOfChildWith(handlesNothing, SIGQUIT), 1000 + SIGQUIT);
    takeCtrlLog();
}

TEST_F(PosixServices, AnIgnoredInterruptStaysIgnoredAndNoRoutineSeesIt)
{
    const auto previous = signal(SIGINT, SIG_IGN);
    ASSERT_TRUE(SetConsoleCtrlHandler(handlesEverything, TRUE));
    raise(SIGINT);
    EXPECT_EQ(takeCtrlLog(), "");
    struct sigaction action;
    ASSERT_EQ(sigaction(SIGINT, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    // So a child started now ignores it too.
    char expected[64];
    snprintf(expected, sizeof(expected), "ignored: %d\nblocked:\n", SIGINT);
    EXPECT_EQ(runHelper("signals"), expected);
    ASSERT_TRUE(SetConsoleCtrlHandler(handlesEverything, FALSE));
    signal(SIGINT, previous);
}
