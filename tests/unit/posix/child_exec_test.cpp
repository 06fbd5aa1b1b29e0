// What a child gets of the tool's signals.

#include "support.h"

#include "platform/posix/start/child_exec.h"
#include "platform/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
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

// The signals that a child of the layer still catches once it has made
// itself ready for its program: a child of this process whose exec fails,
// so that it is left to tell.
std::vector<int> caughtByAChild()
{
    static layer::LaunchPlan plan;
    char* words[] = {const_cast<char*>("pipepair-no-such-program"), nullptr};
    plan.program = "/pipepair-no-such-program";
    plan.sources[0] = 0;
    plan.sources[1] = 1;
    plan.sources[2] = 2;
    plan.keptCount = 0;
    plan.argv = words;
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const int code = layer::placeAndExec(plan);
        for (int signalNumber : caughtSignals()) {
            const ssize_t written = write(ends[1], &signalNumber, sizeof(signalNumber));
            (void)written;
        }
        _exit(code == ENOENT ? 0 : 1);
    }
    close(ends[1]);
    std::vector<int> caught;
    int signalNumber = 0;
    while (read(ends[0], &signalNumber, sizeof(signalNumber)) == sizeof(signalNumber)) {
        caught.push_back(signalNumber);
    }
    close(ends[0]);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's exec did not fail";
    return caught;
}

bool among(const std::vector<int>& signals, int signalNumber)
{
    return std::find(signals.begin(), signals.end(), signalNumber) != signals.end();
}

} // namespace

// A handler the tool installs without telling the children would run in a
// child that shares the tool's memory.
TEST_F(PosixServices, EverySignalTheToolCatchesIsResetInItsChildren)
{
    ASSERT_TRUE(SetConsoleCtrlHandler(swallowsEvent, TRUE));
    runHelper("signals");
    const std::vector<int> caught = caughtSignals();
    const std::vector<int> caughtInTheChild = caughtByAChild();
    for (int signalNumber : caughtInTheChild) {
        EXPECT_TRUE(among(caughtBeforeTheTool, signalNumber)) << signalNumber;
    }
    EXPECT_TRUE(among(caught, SIGINT));
    EXPECT_FALSE(among(caughtInTheChild, SIGINT));
    ASSERT_TRUE(SetConsoleCtrlHandler(swallowsEvent, FALSE));
}
