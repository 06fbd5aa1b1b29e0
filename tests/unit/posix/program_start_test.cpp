// Starting programs: the standard handles a child gets, the programs that
// cannot start, and the suspended start behind the next one.

#include "support.h"

#include "platform/command_line_limit.h"
#include "platform/posix/handle_values.h"
#include "platform/services.h"
#include "platform/word_split.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace posix_test;

TEST_F(PosixServices, AChildHoldsEachStandardHandleOnceAndTheMarkedOnes)
{
    const std::set<int> byDefault = inheritedByDefault();
    writeFile(path("in"), "x");
    const HANDLE input = openForReading(path("in"));
    const HANDLE listing = openForWriting(path("listing"));
    const HANDLE marked = openForWriting(path("marked"));
    const HANDLE unmarked = openForWriting(path("unmarked"));
    for (HANDLE handle : {input, listing, marked}) {
        ASSERT_TRUE(SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    }
    // A mask without the flag leaves the mark as it is.
    ASSERT_TRUE(SetHandleInformation(marked, 0, 0));
    const HANDLE testInput = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE testError = GetStdHandle(STD_ERROR_HANDLE);
    const struct {
        const char* name;
        HANDLE input;
        HANDLE error;
        std::set<int> alsoHeld;
        const char* inputFile;
    } cases[] = {
        // listing is both standard output and error; a marked handle
        // that is no standard handle keeps its number.
        {"files as sources", input, listing, {layer::descriptorOf(marked)}, "in"},
        // Sources below 3 arrive through copies that are not passed on;
        // in_file, marked but not given, keeps its number.
        {"standard sources swapped",
         testError,
         testInput,
         {layer::descriptorOf(marked), layer::descriptorOf(input)},
         nullptr},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        runToEnd("fds", expected.input, listing, expected.error);
        const std::string text = readFile(path("listing"));
        std::set<int> numbers = byDefault;
        numbers.insert({0, 1, 2});
        numbers.insert(expected.alsoHeld.begin(), expected.alsoHeld.end());
        EXPECT_EQ(descriptorNumbers(text), numbers) << text;
        EXPECT_NE(text.find("1 " + path("listing") + "\n"), std::string::npos) << text;
        if (expected.inputFile != nullptr) {
            EXPECT_NE(text.find("0 " + path(expected.inputFile) + "\n"), std::string::npos) << text;
        }
        EXPECT_EQ(text.find(path("unmarked")), std::string::npos) << text;
        ASSERT_EQ(ftruncate(layer::descriptorOf(listing), 0), 0);
        ASSERT_EQ(lseek(layer::descriptorOf(listing), 0, SEEK_SET), 0);
    }
    // The tool's own copies are untouched.
    EXPECT_TRUE(isOpen(input));
    EXPECT_TRUE(isOpen(listing));
    for (HANDLE handle : {input, listing, marked, unmarked}) {
        CloseHandle(handle);
    }
}

TEST_F(PosixServices, AProgramThatCannotStartFailsAtOnceWithItsCode)
{
    writeUnstartablePrograms();
    std::vector<Unstartable> cases = unstartablePrograms();
    cases.push_back({"", ENOENT});
    cases.push_back({"   ", ENOENT});
    cases.push_back({"\"\"", ENOENT});
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.commandLine);
        PROCESS_INFORMATION info = {};
        EXPECT_FALSE(startChild(expected.commandLine, GetStdHandle(STD_INPUT_HANDLE),
                                GetStdHandle(STD_OUTPUT_HANDLE), &info));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(expected.code));
    }
    // No child was left behind.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// An extended start-up record too small for its attribute list is
// refused, never read past.
TEST_F(PosixServices, AnExtendedStartOfAPlainRecordsSizeIsRefused)
{
    STARTUPINFOEXA startup = {};
    startup.StartupInfo.cb = sizeof(STARTUPINFOA);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string line = helperCommand("exit 0");
    PROCESS_INFORMATION info = {};
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                                NORMAL_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                nullptr, &startup.StartupInfo, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// Each command line gets the room its length asks for: the longest ones, of
// the most words, of one long word, and of a program found on PATH after
// the most words, reach the program whole.
TEST_F(PosixServices, TheLongestCommandLinesReachTheProgramWhole)
{
    const std::string helper = PP_HELPER;
    const std::string folder = helper.substr(0, helper.rfind('/'));
    const std::string name = helper.substr(helper.rfind('/') + 1);
    // PATH for this test only, put back however it ends.
    struct PathForTest {
        std::string saved = getenv("PATH") != nullptr ? getenv("PATH") : "";
        ~PathForTest() { setenv("PATH", saved.c_str(), 1); }
    } restore;
    ASSERT_EQ(setenv("PATH", ("/nonexistent:" + folder).c_str(), 1), 0);
    const std::string args = helperCommand("args");
    constexpr size_t LINE_ROOM = COMMAND_LINE_LIMIT + 1;
    const struct {
        const char* name;
        std::string start;
        std::string word;
    } cases[] = {
        {"most words", args, "a"},
        // Two words as long as execve takes one.
        {"long words", args, std::string((LINE_ROOM - 2 - args.size()) / 2 - 1, 'w')},
        {"program found on PATH", name + " args", "a"},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        std::string commandLine = expected.start;
        std::string words;
        while (commandLine.size() + 1 + expected.word.size() < LINE_ROOM) {
            commandLine += " " + expected.word;
            words += "[" + expected.word + "]\n";
        }
        ASSERT_GE(commandLine.size(), LINE_ROOM - 3);
        EXPECT_EQ(runCommand(commandLine), words);
    }
}

namespace {

// The launch's order: program1 created suspended, then program2 started
// at once, behind which program1 runs.
class SuspendedStart : public ScratchDir {
protected:
    // program1, held back with its output into `output`; its handles in lhs.
    BOOL startSuspended(const std::string& commandLine,
                        HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE))
    {
        Start first;
        first.commandLine = commandLine;
        first.output = output;
        first.flags = CREATE_SUSPENDED;
        return startWith(first, &lhs);
    }
    // program2, started at once; its handles in rhs.
    BOOL startBehind(const std::string& commandLine, HANDLE input = GetStdHandle(STD_INPUT_HANDLE),
                     HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE))
    {
        Start second;
        second.commandLine = commandLine;
        second.input = input;
        second.output = output;
        return startWith(second, &rhs);
    }
    // The pipe from program1 to program2.
    void openPipe() { ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0)); }

    PROCESS_INFORMATION lhs = {};
    PROCESS_INFORMATION rhs = {};
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
};

} // namespace

TEST_F(SuspendedStart, ASuspendedProgramRunsOnlyOnceTheNextOneHasStarted)
{
    writeUnstartablePrograms();
    for (const auto& expected : unstartablePrograms()) {
        SCOPED_TRACE(expected.commandLine);
        // program1 would write its argument into "trace" at once.
        const HANDLE trace = openForWriting(path("trace"));
        ASSERT_TRUE(startSuspended(helperCommand("args ran"), trace));
        EXPECT_TRUE(CloseHandle(trace));
        EXPECT_FALSE(startBehind(expected.commandLine));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(expected.code));
        // It has a process, as a suspended one on Windows has, which ends
        // on its own: a program1 that ran would end after its word.
        EXPECT_NE(GetProcessId(lhs.hProcess), 0u);
        EXPECT_EQ(WaitForSingleObject(lhs.hProcess, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(TerminateProcess(lhs.hProcess, 1));
        EXPECT_EQ(ResumeThread(lhs.hThread), static_cast<DWORD>(-1));
        EXPECT_TRUE(CloseHandle(lhs.hProcess));
        EXPECT_TRUE(CloseHandle(lhs.hThread));
        EXPECT_EQ(readFile(path("trace")), "");
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(SuspendedStart, ASuspendedProgramHoldsItsHandlesAndRunsBehindTheNextOne)
{
    const int openBefore = openDescriptorCount();
    openPipe();
    const HANDLE out = openForWriting(path("out"));
    ASSERT_TRUE(startSuspended(helperCommand("args one two"), writeEnd));
    // The tool's copy is gone; the suspended program keeps its own.
    EXPECT_TRUE(CloseHandle(writeEnd));
    EXPECT_FALSE(CloseHandle(writeEnd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    ASSERT_TRUE(startBehind(helperCommand("cat"), readEnd, out));
    EXPECT_TRUE(CloseHandle(readEnd));
    EXPECT_TRUE(CloseHandle(out));
    EXPECT_NE(GetProcessId(lhs.hProcess), 0u);
    EXPECT_EQ(GetProcessId(rhs.hProcess), rhs.dwProcessId);
    EXPECT_EQ(ResumeThread(lhs.hThread), 1u);
    EXPECT_EQ(ResumeThread(lhs.hThread), 0u);
    endAndClose(rhs);
    EXPECT_EQ(readFile(path("out")), "[one]\n[two]\n");
    endAndClose(lhs);
    // The gate kept nothing of its own open.
    EXPECT_EQ(openDescriptorCount(), openBefore);
}

TEST_F(SuspendedStart, ASuspendedProgramStartsAloneWhenResumedFirst)
{
    openPipe();
    ASSERT_TRUE(startSuspended(helperCommand("args alone"), writeEnd));
    EXPECT_TRUE(CloseHandle(writeEnd));
    EXPECT_EQ(GetProcessId(lhs.hProcess), 0u);
    EXPECT_EQ(ResumeThread(lhs.hThread), 1u);
    EXPECT_NE(GetProcessId(lhs.hProcess), 0u);
    EXPECT_EQ(readToEnd(readEnd), "[alone]\n");
    CloseHandle(readEnd);
    endAndClose(lhs);
}

TEST_F(SuspendedStart, AProgramWhoseExecFailsLateReportsItsCodeOnResume)
{
    writeFile(path("not-a-program"), "just text\n");
    ASSERT_EQ(chmod(path("not-a-program").c_str(), 0755), 0);
    openPipe();
    ASSERT_TRUE(startSuspended(programWord("not-a-program"), writeEnd));
    CloseHandle(writeEnd);
    const HANDLE out = openForWriting(path("out"));
    ASSERT_TRUE(startBehind(helperCommand("sum"), readEnd, out));
    CloseHandle(readEnd);
    CloseHandle(out);
    EXPECT_EQ(ResumeThread(lhs.hThread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOEXEC));
    EXPECT_TRUE(TerminateProcess(lhs.hProcess, 1));
    // Its process has ended, and the code stays what a resume reports.
    EXPECT_EQ(WaitForSingleObject(lhs.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(lhs.hThread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOEXEC));
    endAndClose(lhs);
    // program2 read nothing: the pipe's only writer never ran.
    endAndClose(rhs);
    EXPECT_EQ(readFile(path("out")).substr(0, 2), "0 ");
}

TEST_F(SuspendedStart, ASuspendedStartFindsItsProgramAtOnce)
{
    writeFile(path("not-executable"), "#!/bin/sh\necho hi\n");
    ASSERT_EQ(mkdir(path("a-directory").c_str(), 0755), 0);
    const struct {
        std::string commandLine;
        int code;
    } cases[] = {
        {programWord("missing"), ENOENT},
        {"pipepair-no-such-program", ENOENT},
        {programWord("not-executable"), EACCES},
        {programWord("a-directory"), EACCES},
        {"", ENOENT},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.commandLine);
        EXPECT_FALSE(startSuspended(expected.commandLine));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(expected.code));
    }
}

TEST_F(SuspendedStart, TerminateEndsARunningChildAndDropsASuspendedOne)
{
    PROCESS_INFORMATION running = {};
    Start start;
    start.commandLine = helperCommand("sleep 100000");
    ASSERT_TRUE(startWith(start, &running));
    EXPECT_TRUE(TerminateProcess(running.hProcess, 1));
    endAndClose(running);

    // A wait for the held-back start, which has no process, fails at once
    // and collects no other child.
    PROCESS_INFORMATION ended = {};
    start.commandLine = helperCommand("exit 0");
    ASSERT_TRUE(startWith(start, &ended));
    ASSERT_TRUE(startSuspended(start.commandLine));
    EXPECT_EQ(GetProcessId(lhs.hProcess), 0u);
    EXPECT_EQ(WaitForSingleObject(lhs.hProcess, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EDEADLK));
    endAndClose(ended);
    EXPECT_TRUE(TerminateProcess(lhs.hProcess, 1));
    EXPECT_EQ(ResumeThread(lhs.hThread), static_cast<DWORD>(-1));
    endAndClose(lhs);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    DWORD attached[2] = {};
    EXPECT_EQ(GetConsoleProcessList(attached, 2), 1u);
    EXPECT_EQ(attached[0], static_cast<DWORD>(getpid()));
}

TEST_F(SuspendedStart, OneStartIsHeldBackAtATimeAndOneClosedUnresumedLetsGo)
{
    const int openBefore = openDescriptorCount();
    openPipe();
    ASSERT_TRUE(startSuspended(helperCommand("args one"), writeEnd));
    EXPECT_TRUE(CloseHandle(writeEnd));
    PROCESS_INFORMATION second = {};
    Start again;
    again.commandLine = helperCommand("args two");
    again.flags = CREATE_SUSPENDED;
    EXPECT_FALSE(startWith(again, &second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EAGAIN));
    // Closed before anything resumed it, it never runs, and the pipe's only
    // write end goes with it.
    EXPECT_TRUE(CloseHandle(lhs.hProcess));
    EXPECT_TRUE(CloseHandle(lhs.hThread));
    ASSERT_FALSE(isOpen(writeEnd));
    EXPECT_EQ(readToEnd(readEnd), "");
    EXPECT_TRUE(CloseHandle(readEnd));
    EXPECT_EQ(openDescriptorCount(), openBefore);
    ASSERT_TRUE(startWith(again, &second));
    EXPECT_TRUE(CloseHandle(second.hProcess));
    EXPECT_TRUE(CloseHandle(second.hThread));
}

// The tool's copy of a handle is gone once it closes it, even while a
// held-back start still holds the descriptor: a start naming it is refused,
// and the held-back program never runs.
TEST_F(SuspendedStart, AStandardHandleTheToolClosedIsRefusedWhileHeldBack)
{
    openPipe();
    ASSERT_TRUE(startSuspended(helperCommand("args one"), writeEnd));
    EXPECT_TRUE(CloseHandle(writeEnd));
    EXPECT_FALSE(startBehind(helperCommand("args two"), GetStdHandle(STD_INPUT_HANDLE), writeEnd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    EXPECT_EQ(readToEnd(readEnd), "");
    EXPECT_TRUE(CloseHandle(readEnd));
    EXPECT_TRUE(TerminateProcess(lhs.hProcess, 1));
    endAndClose(lhs);
}
