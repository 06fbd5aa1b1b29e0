// What a child gets of the tool's signals.

#include "support.h"

#include "platform/posix/start/child_exec.h"
#include "platform/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

using namespace posix_test;

TEST_F(PosixServices, AChildKeepsTheIgnoredSignalsButGetsSigpipeAtDefault)
{
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &previous), 0);
    const auto previousHup = signal(SIGHUP, SIG_IGN);
    const auto previousInt = signal(SIGINT, SIG_IGN);
    // The layer itself ignores SIGPIPE in this process.
    char expected[64];
    snprintf(expected, sizeof(expected), "ignored: %d %d\nblocked:\n", SIGHUP, SIGINT);
    EXPECT_EQ(runHelper("signals"), expected);
    signal(SIGINT, previousInt);
    signal(SIGHUP, previousHup);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

namespace {

// The signals this process catches with a handler.
std::vector<int> caughtSignals()
{
    std::vector<int> caught;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        struct sigaction action;
        if (sigaction(signalNumber, nullptr, &action) == 0 &&
            ((action.sa_flags & SA_SIGINFO) != 0 ||
             (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN))) {
            caught.push_back(signalNumber);
        }
    }
    return caught;
}

// Taken before the layer's own start-up, which runs after this file's: what
// a sanitizer's run-time catches is none of the tool's.
const std::vector<int> caughtBeforeTheTool = caughtSignals();

BOOL WINAPI swallowsEvent(DWORD)
{
    return TRUE;
}

} // namespace

// A handler the tool installs without telling the children would run in a
// child that shares the tool's memory.
TEST_F(PosixServices, EverySignalTheToolCatchesIsResetInItsChildren)
{
    ASSERT_TRUE(SetConsoleCtrlHandler(swallowsEvent, TRUE));
    runHelper("signals");
    for (int signalNumber : caughtSignals()) {
        const bool before = std::find(caughtBeforeTheTool.begin(), caughtBeforeTheTool.end(),
                                      signalNumber) != caughtBeforeTheTool.end();
        EXPECT_TRUE(before || layer::resetsInChildren(signalNumber)) << signalNumber;
    }
    EXPECT_TRUE(layer::resetsInChildren(SIGINT));
    ASSERT_TRUE(SetConsoleCtrlHandler(swallowsEvent, FALSE));
}
