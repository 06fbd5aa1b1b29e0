/*
 * Checks the POSIX layer's Windows-style calls (files, pipes, process starts, waits, console
 * events, handle lists) against real descriptors, children and signals. A test works in a scratch
 * folder, starts a program through startChild or startWith, and compares what the helper program
 * reports through a pipe or a file with what it should have received. All tests may run in one
 * process, so signal settings, PATH, the current folder and the log of console events have to be
 * put back before the next test. Children must be collected as well, since several tests end by
 * checking that none is left.
 */
#include "platform/posix/child_exec.h"
#include "platform/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test a new folder of its own, so that names such as "out" or "listing" can recur from
// test to test without clashing.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and is copied into dir only afterwards.
        char pattern[] = "/tmp/pipepair-unit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string path(const char* name) const { return dir + "/" + name; }
    // A script without the execute bit, an executable text that is no
    // program, and a directory.
    void writeUnstartablePrograms() const;

    std::string dir;
};

// Declared ahead of its definition because writeUnstartablePrograms below already calls it.
void writeFile(const std::string& path, const std::string& content);

// Leaves three paths that exist and still cannot be executed. Tests expect EACCES for the first,
// ENOEXEC for the second and EACCES for the directory.
void ScratchDir::writeUnstartablePrograms() const
{
    // fopen never sets an execute bit, so the mode alone stops this script; its first line would
    // be good enough to run it.
    writeFile(path("not-executable"), "#!/bin/sh\necho hi\n");
    writeFile(path("not-a-program"), "just text\n");
    // The execute bit lets the file pass a permission check, so that only exec itself finds out
    // that the content is no program.
    ASSERT_EQ(chmod(path("not-a-program").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("a-directory").c_str(), 0755), 0);
}

// Replaces what the file held. A failed ASSERT leaves only this function: the failure is recorded,
// but the calling test goes on.
void writeFile(const std::string& path, const std::string& content)
{
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
}

std::string readFile(const std::string& path)
{
    std::string content;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // A marker instead of an empty string, so that a comparison with "" succeeds only for a
        // file that exists and is empty.
        return "<missing>";
    }
    char chunk[4096];
    size_t count;
    while ((count = fread(chunk, 1, sizeof(chunk), file)) > 0) {
        content.append(chunk, count);
    }
    fclose(file);
    return content;
}

// The share mode of 0 asks for the file to be held alone; the EBUSY cases below rest on it.
HANDLE openForReading(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// CREATE_ALWAYS creates a missing file and empties an existing one, so a successful call destroys
// the old content.
HANDLE openForWriting(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The descriptor a layer handle names: the bits above its two kind bits.
int descriptor(HANDLE handle)
{
    // Descriptor 5, for example, is named by the values 20 to 23, depending on the kind bits: 20
    // >> 2 and 23 >> 2 are both 5.
    return static_cast<int>(reinterpret_cast<uintptr_t>(handle) >> 2);
}

// Asks the system for the descriptor's flag, not the layer for its own inherit mark. The handle
// must be open.
bool closeOnExec(HANDLE handle)
{
    return (fcntl(descriptor(handle), F_GETFD) & FD_CLOEXEC) != 0;
}

// Starts "commandLine" with the given standard handles; standard error is
// the test's own unless given.
BOOL startChild(const std::string& commandLine, HANDLE input, HANDLE output,
                PROCESS_INFORMATION* info, HANDLE error = GetStdHandle(STD_ERROR_HANDLE))
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    // This flag makes the start take the three handles set below.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    // CreateProcessA takes a command line it may write to, so the text is copied into a local
    // buffer. It holds 511 characters and the terminator; snprintf cuts off what goes beyond.
    char line[512];
    snprintf(line, sizeof(line), "%s", commandLine.c_str());
    // With no application name given, the program is the first word of the line. TRUE lets marked
    // handles pass to the child.
    return CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                          nullptr, &startup, info);
}

// A start with every choice of the launch: creation flags and a handle
// list besides the standard handles.
struct Start {
    std::string commandLine;
    // The three defaults are looked up anew for each Start, so a test sets only the handles it
    // wants to replace.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // Added to the flags that startWith passes in any case.
    DWORD flags = 0;
    // Borrowed, not owned: the list must stay initialized until the start has returned. Null means
    // that no list narrows what the child gets.
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
};

// Differs from startChild in passing the extended start-up record, which is what carries the
// handle list.
BOOL startWith(const Start& start, PROCESS_INFORMATION* info)
{
    STARTUPINFOEXA startup = {};
    // The size of the whole extended record, not of the StartupInfo inside it; together with
    // EXTENDED_STARTUPINFO_PRESENT it announces the list member.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = start.input;
    startup.StartupInfo.hStdOutput = start.output;
    startup.StartupInfo.hStdError = start.error;
    startup.lpAttributeList = start.list;
    char line[512];
    snprintf(line, sizeof(line), "%s", start.commandLine.c_str());
    return CreateProcessA(nullptr, line, nullptr, nullptr, TRUE,
                          NORMAL_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT | start.flags,
                          nullptr, nullptr, &startup.StartupInfo, info);
}

// The wait comes first because it collects the child; closing the handles alone would leave it for
// a later waitpid(-1) to find. EXPECT rather than ASSERT lets both closes happen even when the
// wait fails.
void endAndClose(const PROCESS_INFORMATION& info)
{
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_TRUE(CloseHandle(info.hThread));
}

std::string helperCommand(const char* arguments)
{
    // Quoted: the build tree's path may hold a blank.
    return "\"" + std::string(PP_HELPER) + "\" " + arguments;
}

// Reads the raw descriptor until no write end of the pipe is open in any process. A caller must
// therefore close its own write end first, or this blocks for good.
std::string readToEnd(HANDLE readEnd)
{
    std::string output;
    char chunk[4096];
    ssize_t count;
    while ((count = read(descriptor(readEnd), chunk, sizeof(chunk))) > 0) {
        output.append(chunk, static_cast<size_t>(count));
    }
    return output;
}

// Runs the helper to its end and returns what it wrote to its output.
std::string runHelper(const char* arguments, HANDLE input = GetStdHandle(STD_INPUT_HANDLE))
{
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    PROCESS_INFORMATION info = {};
    const BOOL started = startChild(helperCommand(arguments), input, writeEnd, &info);
    EXPECT_TRUE(started);
    // Without this the test would itself keep the pipe open and readToEnd would never return. It
    // also ends the read at once when the start has failed.
    CloseHandle(writeEnd);
    // Read before waiting: a child that writes more than the pipe holds blocks until someone
    // reads, and a wait placed first would then never end.
    const std::string output = readToEnd(readEnd);
    CloseHandle(readEnd);
    // After a failed start there is no child to wait for and info holds no handles to close.
    if (started) {
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(info.hProcess));
        EXPECT_TRUE(CloseHandle(info.hThread));
    }
    return output;
}

// Descriptors of this process that a child inherits without being asked.
std::set<int> inheritedByDefault()
{
    std::set<int> inherited;
    DIR* dir = opendir("/proc/self/fd");
    // Listing the folder takes a descriptor too, which must not be counted as one the process held
    // before.
    const int own = dirfd(dir);
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        // atoi turns "." and ".." into 0, so without the check of the first character they would
        // pass for descriptor 0.
        if (entry->d_name[0] != '.' && fd != own && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) {
            inherited.insert(fd);
        }
    }
    closedir(dir);
    return inherited;
}

// Takes the number at the start of each line; atoi stops at the blank before the path. The text
// has to end in a newline, since the loop steps from one to the next.
std::set<int> descriptorNumbers(const std::string& listing)
{
    std::set<int> numbers;
    // For "0 /a\n1 /b\n" start is 0, then 4 + 1 = 5, then 9 + 1 = 10, which is the size and ends
    // the loop. An empty text gives an empty set.
    for (size_t start = 0; start < listing.size(); start = listing.find('\n', start) + 1) {
        numbers.insert(atoi(listing.c_str() + start));
    }
    return numbers;
}

} // namespace

using PosixServices = ScratchDir;

// The hold belongs to the file, not to the spelling of its path: a hard link, a symbolic link and
// paths with extra "." or "/" parts all have to meet it.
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
    // The refused opens for writing must not have emptied the file, so the layer has to check the
    // hold before it cuts the content.
    EXPECT_EQ(readFile(path("data")), "keep me\n");
    EXPECT_TRUE(CloseHandle(held));

    // Closing the only handle ends the hold. The open goes through the hard link, and the emptied
    // content shows under the first name.
    const HANDLE again = openForWriting(path("hard"));
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(readFile(path("data")), "");
    EXPECT_TRUE(CloseHandle(again));
}

// Three handles to one device are open at the same time, where a regular file would refuse the
// second with EBUSY.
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
    // A plain read-only open of a directory succeeds on POSIX, so this refusal has to come from
    // the layer.
    EXPECT_EQ(openForReading(dir), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EISDIR));
    EXPECT_EQ(openForWriting(dir), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EISDIR));
    EXPECT_EQ(openForReading(path("missing")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    // Opening for writing creates the file but not the folder above it, hence ENOENT.
    EXPECT_EQ(openForWriting(path("missing/out")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}

// Asks only whether the number is in use. After a close it must be called before anything else is
// opened, since the system gives the lowest free number out again.
bool isOpen(HANDLE handle)
{
    return fcntl(descriptor(handle), F_GETFD) >= 0;
}

TEST_F(PosixServices, HandlesStayPrivateAndValidUntilClosed)
{
    writeFile(path("in"), "x");
    const HANDLE file = openForReading(path("in"));
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    // Numbers 0 to 2 are the standard descriptors; the layer's own must stay clear of them.
    EXPECT_GE(descriptor(file), 3);
    EXPECT_GE(descriptor(readEnd), 3);
    // Whatever is marked, nothing reaches a program that the layer does not
    // start itself.
    EXPECT_TRUE(SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    // The write end was just marked as inheritable and is still close-on-exec: the mark lives in
    // the layer and takes effect only in the starts it makes.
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
    // A closed handle stays invalid: closing or marking it again reports EBADF.
    EXPECT_FALSE(CloseHandle(writeEnd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    EXPECT_FALSE(SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    // Neither of the two values that stand for "no handle" can be closed.
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(CloseHandle(nullptr));
}

// Runs the helper with the given standard handles to its end.
void runToEnd(const char* arguments, HANDLE input, HANDLE output, HANDLE error)
{
    PROCESS_INFORMATION info = {};
    // Returns here if the start fails, as info then names nothing to wait for. The caller's
    // handles stay open and remain the caller's to close.
    ASSERT_TRUE(startChild(helperCommand(arguments), input, output, &info, error));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_TRUE(CloseHandle(info.hThread));
}

// The helper lists the descriptors it finds open, and the test compares the numbers and some of
// the paths with what the launch should have passed on.
TEST_F(PosixServices, AChildHoldsEachStandardHandleOnceAndTheMarkedOnes)
{
    // What the test runner itself left inheritable reaches the child as well, so it belongs to the
    // expected set.
    const std::set<int> byDefault = inheritedByDefault();
    writeFile(path("in"), "x");
    const HANDLE input = openForReading(path("in"));
    const HANDLE listing = openForWriting(path("listing"));
    const HANDLE marked = openForWriting(path("marked"));
    const HANDLE unmarked = openForWriting(path("unmarked"));
    // "unmarked" is left out on purpose: its path must not turn up in the child's listing.
    for (HANDLE handle : {input, listing, marked}) {
        ASSERT_TRUE(SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    }
    const HANDLE testInput = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE testError = GetStdHandle(STD_ERROR_HANDLE);
    // alsoHeld names the descriptors expected besides 0, 1 and 2. A null inputFile skips the check
    // of what descriptor 0 refers to.
    const struct {
        const char* name;
        HANDLE input;
        HANDLE error;
        std::set<int> alsoHeld;
        const char* inputFile;
    } cases[] = {
        // listing is both standard output and error; a marked handle
        // that is no standard handle keeps its number.
        {"files as sources", input, listing, {descriptor(marked)}, "in"},
        // Sources below 3 arrive through copies that are not passed on;
        // in_file, marked but not given, keeps its number.
        {"standard sources swapped",
         testError,
         testInput,
         {descriptor(marked), descriptor(input)},
         nullptr},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        runToEnd("fds", expected.input, listing, expected.error);
        const std::string text = readFile(path("listing"));
        // If marked were descriptor 6 and nothing came by default, the first case would expect {0,
        // 1, 2, 6}. input and listing are marked too, but were given as standard handles and so
        // appear only under those numbers.
        std::set<int> numbers = byDefault;
        numbers.insert({0, 1, 2});
        numbers.insert(expected.alsoHeld.begin(), expected.alsoHeld.end());
        EXPECT_EQ(descriptorNumbers(text), numbers) << text;
        EXPECT_NE(text.find("1 " + path("listing") + "\n"), std::string::npos) << text;
        if (expected.inputFile != nullptr) {
            EXPECT_NE(text.find("0 " + path(expected.inputFile) + "\n"), std::string::npos) << text;
        }
        EXPECT_EQ(text.find(path("unmarked")), std::string::npos) << text;
        // Both cases write through the same open file, whose position the child moves along.
        // Cutting the file without going back to the start would put a gap of zero bytes before
        // the second listing.
        ASSERT_EQ(ftruncate(descriptor(listing), 0), 0);
        ASSERT_EQ(lseek(descriptor(listing), 0, SEEK_SET), 0);
    }
    // The tool's own copies are untouched.
    EXPECT_TRUE(isOpen(input));
    EXPECT_TRUE(isOpen(listing));
    for (HANDLE handle : {input, listing, marked, unmarked}) {
        CloseHandle(handle);
    }
}

// Ignored signals and the signal mask both survive an exec, so whatever the child should not take
// over has to be reset by the layer.
TEST_F(PosixServices, AChildKeepsTheIgnoredSignalsButGetsSigpipeAtDefault)
{
    sigset_t blocked;
    sigset_t previous;
    // Two signals are blocked here, yet the expected text lists none after "blocked:", so the
    // child must start with an empty mask.
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &previous), 0);
    const auto previousHup = signal(SIGHUP, SIG_IGN);
    const auto previousInt = signal(SIGINT, SIG_IGN);
    // The layer itself ignores SIGPIPE in this process.
    char expected[64];
    // With SIGHUP 1 and SIGINT 2 the text is "ignored: 1 2". A SIGPIPE still ignored in the child
    // would add its number and fail the comparison.
    snprintf(expected, sizeof(expected), "ignored: %d %d\nblocked:\n", SIGHUP, SIGINT);
    EXPECT_EQ(runHelper("signals"), expected);
    // Dispositions and mask belong to the whole process; left as they are, they would change the
    // signal tests that follow.
    signal(SIGINT, previousInt);
    signal(SIGHUP, previousHup);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

TEST_F(PosixServices, AProgramThatCannotStartFailsAtOnceWithItsCode)
{
    writeUnstartablePrograms();
    // A name without a slash is looked up through PATH, while the scratch paths are taken as they
    // are. An empty or blank line has no program word and counts as not found.
    const struct {
        std::string commandLine;
        int code;
    } cases[] = {
        {"pipepair-no-such-program", ENOENT},
        {path("missing"), ENOENT},
        {path("not-executable"), EACCES},
        {path("not-a-program"), ENOEXEC},
        {path("a-directory"), EACCES},
        {"", ENOENT},
        {"   ", ENOENT},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.commandLine);
        PROCESS_INFORMATION info = {};
        // The error has to come back from the start itself, not later as the exit code of a child.
        EXPECT_FALSE(startChild(expected.commandLine, GetStdHandle(STD_INPUT_HANDLE),
                                GetStdHandle(STD_OUTPUT_HANDLE), &info));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(expected.code));
    }
    // No child was left behind.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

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
    // A thread handle and a pipe end are refused at once, even with INFINITE; only the process
    // handle can be waited for.
    EXPECT_EQ(WaitForSingleObject(info.hThread, INFINITE), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(writeEnd, INFINITE), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    // Ended and collected: the id no longer names a process of ours.
    EXPECT_EQ(kill(pid, 0), -1);
    // The child is already collected, so the layer must have kept the fact that it ended; the
    // system could no longer tell.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    // Once closed, the handle is refused by a second close and by a wait alike.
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
    // Signal 0 delivers nothing and only checks that the process exists. The id cannot have been
    // reused, since the child is not collected yet.
    EXPECT_EQ(kill(pid, 0), 0);
    // The child reads until its input ends; then collect it ourselves.
    CloseHandle(readEnd);
    // The child's input ends only when the last write end is gone, so this close has to come
    // before waitpid.
    CloseHandle(writeEnd);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
}

TEST_F(PosixServices, MessagesAreTheSystemTextEndingItsLine)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a new buffer's address here, which is
    // why the address of the pointer is passed under a cast. LocalFree gives the buffer back.
    char* text = nullptr;
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                             ENOENT, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr),
              0u);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), std::string(strerror(ENOENT)) + "\n");
    LocalFree(text);
}

namespace {

// What each routine saw, in the order asked: 'A' or 'B' and the event.
char ctrlLog[16];
// The number of characters in use. Only takeCtrlLog sets it back to 0, so a test that leaves
// events in the log passes them on to the next.
size_t ctrlLogLength;

// Writes into a fixed array and allocates nothing, as a routine may run inside a signal handler.
void logCtrl(char routine, DWORD ctrlType)
{
    // An event takes two characters. At 12 used, 14 < 16 still lets one in; at 14 the test fails,
    // so seven events fit and further ones are dropped.
    if (ctrlLogLength + 2 < sizeof(ctrlLog)) {
        ctrlLog[ctrlLogLength++] = routine;
        // One digit is enough: CTRL_C_EVENT is 0 and CTRL_BREAK_EVENT is 1.
        ctrlLog[ctrlLogLength++] = static_cast<char>('0' + ctrlType);
    }
}

BOOL WINAPI handlesEverything(DWORD ctrlType)
{
    logCtrl('A', ctrlType);
    // TRUE ends the search, so routines added before this one are not asked.
    return TRUE;
}

BOOL WINAPI handlesNothing(DWORD ctrlType)
{
    logCtrl('B', ctrlType);
    // FALSE hands the event on to the routine added before this one, or to the signal's default
    // when there is none.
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
    // The signal may end the process that raises it, so this happens in a forked copy. What the
    // routine logs there stays in the copy.
    const pid_t pid = fork();
    if (pid == 0) {
        // A quit's core dump is of no use here.
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (!SetConsoleCtrlHandler(routine, TRUE)) {
            // A code of its own, so that a failure to add the routine is not taken for a handled
            // signal.
            _exit(2);
        }
        raise(signalNumber);
        // Reached only if the signal did not end the process. _exit leaves out the exit handlers
        // and buffered output copied from the test.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // SIGINT, which is 2, gives 1002. Exit codes go no higher than 255, so the two kinds of result
    // cannot be confused.
    return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : WEXITSTATUS(status);
}

} // namespace

TEST_F(PosixServices, InterruptAndQuitGoToTheRoutinesTheLastAddedFirst)
{
    // This routine has to be there before the first raise: an event that nobody handles would end
    // the test program itself.
    ASSERT_TRUE(SetConsoleCtrlHandler(handlesEverything, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(handlesNothing, TRUE));
    raise(SIGINT);
    raise(SIGQUIT);
    // B was added last, is asked first and declines, so A follows: "B0A0" for the interrupt and
    // "B1A1" for the quit.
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
    // A handled interrupt lets the child run on to its _exit(0); the two declined signals below
    // end it.
    EXPECT_EQ(endOfChildWith(handlesEverything, SIGINT), 0);
    EXPECT_EQ(endOfChildWith(handlesNothing, SIGINT), 1000 + SIGINT);
    EXPECT_EQ(endOfChildWith(handlesNothing, SIGQUIT), 1000 + SIGQUIT);
    // The children logged into their own copies. This leaves the log of the test process empty for
    // the next test.
    takeCtrlLog();
}

TEST_F(PosixServices, AnIgnoredInterruptStaysIgnoredAndNoRoutineSeesIt)
{
    // Ignored before the routine is added, since the point is that adding one does not replace
    // SIG_IGN.
    const auto previous = signal(SIGINT, SIG_IGN);
    ASSERT_TRUE(SetConsoleCtrlHandler(handlesEverything, TRUE));
    raise(SIGINT);
    EXPECT_EQ(takeCtrlLog(), "");
    struct sigaction action;
    ASSERT_EQ(sigaction(SIGINT, nullptr, &action), 0);
    // Adding the routine has left the disposition alone, which is also why the raise above neither
    // ended the process nor reached the log.
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    // So a child started now ignores it too.
    char expected[64];
    snprintf(expected, sizeof(expected), "ignored: %d\nblocked:\n", SIGINT);
    EXPECT_EQ(runHelper("signals"), expected);
    ASSERT_TRUE(SetConsoleCtrlHandler(handlesEverything, FALSE));
    signal(SIGINT, previous);
}

namespace {

// The signals this process catches with a handler.
std::vector<int> caughtSignals()
{
    std::vector<int> caught;
    // Signal numbers start at 1. A null new action makes sigaction only report, and numbers it
    // refuses are skipped.
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        struct sigaction action;
        // SA_SIGINFO is tested first because such a handler sits in sa_sigaction, and sa_handler
        // then says nothing reliable.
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

} // namespace

// A handler the tool installs without telling the children would run in a
// child that shares the tool's memory.
TEST_F(PosixServices, EverySignalTheToolCatchesIsResetInItsChildren)
{
    // Makes sure that at least SIGINT is caught by the layer while the signals are examined.
    ASSERT_TRUE(SetConsoleCtrlHandler(handlesEverything, TRUE));
    // A start is made before looking, so that a handler installed only in the course of a start is
    // counted as well.
    runHelper("signals");
    for (int signalNumber : caughtSignals()) {
        // Signals that were caught before the layer was set up are let pass; any other has to be
        // known to resetsInChildren.
        const bool before = std::find(caughtBeforeTheTool.begin(), caughtBeforeTheTool.end(),
                                      signalNumber) != caughtBeforeTheTool.end();
        EXPECT_TRUE(before || layer::resetsInChildren(signalNumber)) << signalNumber;
    }
    // Asked by name, so the test cannot pass merely because the loop found nothing to check.
    EXPECT_TRUE(layer::resetsInChildren(SIGINT));
    ASSERT_TRUE(SetConsoleCtrlHandler(handlesEverything, FALSE));
}

TEST_F(PosixServices, ASuspendedProgramRunsOnlyOnceTheNextOneHasStarted)
{
    writeUnstartablePrograms();
    const struct {
        std::string program2;
        int code;
    } cases[] = {
        {path("missing"), ENOENT},        {"pipepair-no-such-program", ENOENT},
        {path("not-executable"), EACCES}, {path("not-a-program"), ENOEXEC},
        {path("a-directory"), EACCES},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.program2);
        // program1 would write its argument into "trace" at once.
        const HANDLE trace = openForWriting(path("trace"));
        Start first;
        first.commandLine = helperCommand("args ran");
        first.output = trace;
        // The start succeeds, but the program's own code must not run yet; each case then fails
        // the second start.
        first.flags = CREATE_SUSPENDED;
        PROCESS_INFORMATION lhs = {};
        ASSERT_TRUE(startWith(first, &lhs));
        EXPECT_TRUE(CloseHandle(trace));
        Start second;
        second.commandLine = expected.program2;
        PROCESS_INFORMATION rhs = {};
        // The second program's own error must come through, although the first one is waiting at
        // that moment.
        EXPECT_FALSE(startWith(second, &rhs));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(expected.code));
        // It has a process, as a suspended one on Windows has, which ends
        // on its own: a program1 that ran would end after its word.
        EXPECT_NE(GetProcessId(lhs.hProcess), 0u);
        EXPECT_EQ(WaitForSingleObject(lhs.hProcess, INFINITE), WAIT_OBJECT_0);
        // Terminating a process that has already ended still succeeds, while resuming it below
        // does not.
        EXPECT_TRUE(TerminateProcess(lhs.hProcess, 1));
        EXPECT_EQ(ResumeThread(lhs.hThread), static_cast<DWORD>(-1));
        EXPECT_TRUE(CloseHandle(lhs.hProcess));
        EXPECT_TRUE(CloseHandle(lhs.hThread));
        // An empty text, not "<missing>": opening the trace created the file, and the first
        // program never wrote its word into it.
        EXPECT_EQ(readFile(path("trace")), "");
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Builds a pipeline by hand: the suspended first program writes into the pipe, and the second
// copies it from there into "out".
TEST_F(PosixServices, ASuspendedProgramHoldsItsHandlesAndRunsBehindTheNextOne)
{
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    const HANDLE out = openForWriting(path("out"));
    Start first;
    first.commandLine = helperCommand("args one two");
    first.output = writeEnd;
    first.flags = CREATE_SUSPENDED;
    PROCESS_INFORMATION lhs = {};
    ASSERT_TRUE(startWith(first, &lhs));
    // The tool's copy is gone; the suspended program keeps its own.
    EXPECT_TRUE(CloseHandle(writeEnd));
    // The value is invalid for the test from the first close on, even though the suspended program
    // still holds the pipe's write end.
    EXPECT_FALSE(CloseHandle(writeEnd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    Start second;
    second.commandLine = helperCommand("cat");
    second.input = readEnd;
    second.output = out;
    PROCESS_INFORMATION rhs = {};
    ASSERT_TRUE(startWith(second, &rhs));
    EXPECT_TRUE(CloseHandle(readEnd));
    EXPECT_TRUE(CloseHandle(out));
    // Starting the second program has already given the first one its process, before any resume.
    EXPECT_NE(GetProcessId(lhs.hProcess), 0u);
    EXPECT_EQ(GetProcessId(rhs.hProcess), rhs.dwProcessId);
    // ResumeThread returns the suspend count from before the call: 1 for the suspended program,
    // then 0 because it is already running.
    EXPECT_EQ(ResumeThread(lhs.hThread), 1u);
    EXPECT_EQ(ResumeThread(lhs.hThread), 0u);
    // The second program ends only after the pipe has run dry and closed, so "out" is complete
    // once this wait returns.
    endAndClose(rhs);
    EXPECT_EQ(readFile(path("out")), "[one]\n[two]\n");
    endAndClose(lhs);
}

TEST_F(PosixServices, ASuspendedProgramStartsAloneWhenResumedFirst)
{
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    Start first;
    first.commandLine = helperCommand("args alone");
    first.output = writeEnd;
    first.flags = CREATE_SUSPENDED;
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(startWith(first, &info));
    EXPECT_TRUE(CloseHandle(writeEnd));
    // With no later start to set it going, the program has no process yet and its id reads 0. The
    // resume below creates one.
    EXPECT_EQ(GetProcessId(info.hProcess), 0u);
    EXPECT_EQ(ResumeThread(info.hThread), 1u);
    EXPECT_NE(GetProcessId(info.hProcess), 0u);
    // Ends because the test closed its write end above; the child then holds the last one and
    // drops it on ending.
    EXPECT_EQ(readToEnd(readEnd), "[alone]\n");
    CloseHandle(readEnd);
    endAndClose(info);
}

TEST_F(PosixServices, AProgramWhoseExecFailsLateReportsItsCodeOnResume)
{
    writeFile(path("not-a-program"), "just text\n");
    // Being executable, the file passes the checks of a suspended start. That it is no program
    // shows only when exec is tried.
    ASSERT_EQ(chmod(path("not-a-program").c_str(), 0755), 0);
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    Start first;
    first.commandLine = path("not-a-program");
    first.output = writeEnd;
    first.flags = CREATE_SUSPENDED;
    PROCESS_INFORMATION lhs = {};
    ASSERT_TRUE(startWith(first, &lhs));
    CloseHandle(writeEnd);
    const HANDLE out = openForWriting(path("out"));
    Start second;
    second.commandLine = helperCommand("sum");
    second.input = readEnd;
    second.output = out;
    PROCESS_INFORMATION rhs = {};
    // This start succeeds even though the first program cannot run; the failure is kept for the
    // first one's own resume.
    ASSERT_TRUE(startWith(second, &rhs));
    CloseHandle(readEnd);
    CloseHandle(out);
    // The error value of ResumeThread, with the code from the failed exec rather than a general
    // one.
    EXPECT_EQ(ResumeThread(lhs.hThread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOEXEC));
    EXPECT_TRUE(TerminateProcess(lhs.hProcess, 1));
    endAndClose(lhs);
    // program2 read nothing: the pipe's only writer never ran.
    endAndClose(rhs);
    // Only the first field of the output is compared; what follows the blank is left open.
    EXPECT_EQ(readFile(path("out")).substr(0, 2), "0 ");
}

// A missing file, a missing right or a directory is reported by the suspended start itself and
// does not wait for the resume. An executable text is absent here, as the test above shows it
// failing later.
TEST_F(PosixServices, ASuspendedStartFindsItsProgramAtOnce)
{
    writeFile(path("not-executable"), "#!/bin/sh\necho hi\n");
    ASSERT_EQ(mkdir(path("a-directory").c_str(), 0755), 0);
    const struct {
        std::string commandLine;
        int code;
    } cases[] = {
        {path("missing"), ENOENT},
        {"pipepair-no-such-program", ENOENT},
        {path("not-executable"), EACCES},
        {path("a-directory"), EACCES},
        {"", ENOENT},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.commandLine);
        Start start;
        start.commandLine = expected.commandLine;
        start.flags = CREATE_SUSPENDED;
        PROCESS_INFORMATION info = {};
        EXPECT_FALSE(startWith(start, &info));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(expected.code));
    }
}

// PATH and the current folder for one test, restored after it.
class SearchPath : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        const char* path = getenv("PATH");
        saved = path != nullptr ? path : "";
        char folder[PATH_MAX];
        ASSERT_NE(getcwd(folder, sizeof(folder)), nullptr);
        savedFolder = folder;
    }
    void TearDown() override
    {
        setenv("PATH", saved.c_str(), 1);
        // Back to the old folder before the base class deletes the scratch folder, which the test
        // may have made the current one.
        EXPECT_EQ(chdir(savedFolder.c_str()), 0);
        ScratchDir::TearDown();
    }
    void makeDirectory(const char* name) { ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0); }
    void writeProgram(const std::string& name, const std::string& text, mode_t mode)
    {
        writeFile(path(name.c_str()), text);
        // chmod sets exactly the given mode, whatever the umask took away when the file was
        // created.
        ASSERT_EQ(chmod(path(name.c_str()).c_str(), mode), 0);
    }
    std::string saved;
    std::string savedFolder;
};

// Each folder holds a different kind of "prog", or none, so the output or the error code tells
// which PATH entry decided the search.
TEST_F(SearchPath, FindsTheFirstProgramThatCanRunAndNeverAShell)
{
    for (const char* name : {"dir", "text", "plain", "script", "none", "here"}) {
        makeDirectory(name);
    }
    ASSERT_EQ(mkdir(path("dir/prog").c_str(), 0755), 0);
    writeProgram("text/prog", "#!/bin/sh\necho text\n", 0644);
    // Executable but without a "#!" line. execvp would hand such a file to a shell; here the start
    // must fail with ENOEXEC.
    writeProgram("plain/prog", "echo plain\n", 0755);
    writeProgram("script/prog", "#!/bin/sh\necho script\n", 0755);
    writeFile(path("file"), "a file, not a folder\n");
    // The current folder holds a prog of its own.
    writeProgram("here/prog", "#!/bin/sh\necho here\n", 0755);
    ASSERT_EQ(chdir(path("here").c_str()), 0);
    // entries lists folder names that the loop turns into a PATH. A null output means that the
    // start has to fail with code.
    const struct {
        const char* entries;
        const char* output;
        int code;
    } cases[] = {
        // A directory and a file it may not execute are passed over.
        {"none:dir:text:script", "script\n", 0},
        {"none:dir:text", nullptr, EACCES},
        {"none", nullptr, ENOENT},
        // Without a refusal, the last entry's code, as execvp leaves it.
        {"none:script/prog", nullptr, ENOTDIR},
        // A file that is no program stops the search, and runs no shell.
        {"plain:script", nullptr, ENOEXEC},
        // The current folder is searched only where PATH names it, as an
        // empty entry.
        {"script", "script\n", 0},
        {"none::script", "here\n", 0},
        {"none:", "here\n", 0},
        // An entry that is a file holds no programs.
        {"file:script", "script\n", 0},
        // An entry longer than any path is passed over; a shorter one is
        // tried, even where no path to the program in it fits.
        {"too-long:script", "script\n", 0},
        {"nearly-too-long:script", nullptr, ENAMETOOLONG},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.entries);
        std::string entries;
        // Splits at the colons and keeps empty entries. strchrnul gives the closing zero when no
        // colon is left, and ++entry steps over the colon found. "none::script" yields "none", ""
        // and "script", so the empty middle entry stays in PATH.
        for (const char* entry = expected.entries;; ++entry) {
            const char* end = strchrnul(entry, ':');
            const std::string name(entry, end);
            // PATH_MAX counts the terminator. A slash and PATH_MAX - 1 letters are one character
            // too many for a path; with PATH_MAX - 2 letters the entry just fits, but not with
            // "/prog" behind it.
            entries += name.empty()                ? std::string()
                       : name == "too-long"        ? "/" + std::string(PATH_MAX - 1, 'x')
                       : name == "nearly-too-long" ? "/" + std::string(PATH_MAX - 2, 'x')
                                                   : path(name.c_str());
            // Leaves before a colon is added, so that no empty entry appears at the end unless the
            // case asked for one.
            if (*end == '\0') {
                break;
            }
            entries += ":";
            entry = end;
        }
        setenv("PATH", entries.c_str(), 1);
        HANDLE readEnd = INVALID_HANDLE_VALUE;
        HANDLE writeEnd = INVALID_HANDLE_VALUE;
        ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
        Start start;
        // Without a slash, so the name is searched for in PATH.
        start.commandLine = "prog";
        start.output = writeEnd;
        PROCESS_INFORMATION info = {};
        const BOOL started = startWith(start, &info);
        // Must be closed before the read below, which otherwise would not see the end of the
        // output.
        CloseHandle(writeEnd);
        if (expected.output != nullptr) {
            ASSERT_TRUE(started);
            EXPECT_EQ(readToEnd(readEnd), expected.output);
            endAndClose(info);
        } else {
            EXPECT_FALSE(started);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(expected.code));
        }
        CloseHandle(readEnd);
    }
}

TEST_F(PosixServices, AHandleListGivesTheChildOnlyTheListedMarkedHandles)
{
    SIZE_T size = 0;
    // Called without memory, it fails by design and only reports the size needed.
    EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 1, 0, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(size, 0u);
    // One byte more than needed, so that the list can begin at an odd address inside the buffer.
    std::vector<unsigned char> memory(size + 1);
    // The caller's memory need not be aligned.
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory.data() + 1);
    ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));

    const HANDLE listing = openForWriting(path("listing"));
    const HANDLE listed = openForWriting(path("listed"));
    const HANDLE unlisted = openForWriting(path("unlisted"));
    // All three are marked, so only the handle list can keep "unlisted" out of the child.
    for (HANDLE handle : {listing, listed, unlisted}) {
        ASSERT_TRUE(SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    }
    // The standard handles of the start are listed too, next to the one extra handle.
    const HANDLE handles[] = {GetStdHandle(STD_INPUT_HANDLE), listing,
                              GetStdHandle(STD_ERROR_HANDLE), listed};
    ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                          const_cast<HANDLE*>(handles), sizeof(handles), nullptr,
                                          nullptr));
    // One list a record.
    EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                           const_cast<HANDLE*>(handles), sizeof(handles), nullptr,
                                           nullptr));
    Start start;
    start.commandLine = helperCommand("fds");
    start.output = listing;
    start.list = list;
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(startWith(start, &info));
    endAndClose(info);
    const std::string text = readFile(path("listing"));
    EXPECT_NE(text.find(path("listed")), std::string::npos) << text;
    EXPECT_EQ(text.find(path("unlisted")), std::string::npos) << text;
    // The first and the last match are the same, so the listing file is held under one number
    // only: its original descriptor did not come along besides standard output.
    EXPECT_EQ(text.find(" " + path("listing")), text.rfind(" " + path("listing"))) << text;
    DeleteProcThreadAttributeList(list);

    // A list naming a handle twice, or one the tool has closed, starts nothing.
    const HANDLE twice[] = {listing, listing};
    const HANDLE closed[] = {listing, unlisted};
    // The array above has already copied the handle's value, which now names nothing.
    CloseHandle(unlisted);
    const struct {
        const HANDLE* handles;
        size_t bytes;
        int code;
    } refused[] = {{twice, sizeof(twice), EINVAL}, {closed, sizeof(closed), EBADF}};
    for (const auto& expected : refused) {
        // The same memory and size serve again, after the earlier list was deleted. start still
        // points to it, so each start below uses the newly filled list.
        ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
        ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                              const_cast<HANDLE*>(expected.handles), expected.bytes,
                                              nullptr, nullptr));
        EXPECT_FALSE(startWith(start, &info));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(expected.code));
        DeleteProcThreadAttributeList(list);
    }
    CloseHandle(listing);
    CloseHandle(listed);
}

TEST_F(PosixServices, TerminateEndsARunningChildAndDropsASuspendedOne)
{
    PROCESS_INFORMATION running = {};
    Start start;
    // A long sleep, so that an early end can only come from TerminateProcess.
    start.commandLine = helperCommand("sleep 100000");
    ASSERT_TRUE(startWith(start, &running));
    EXPECT_TRUE(TerminateProcess(running.hProcess, 1));
    endAndClose(running);

    PROCESS_INFORMATION suspended = {};
    start.flags = CREATE_SUSPENDED;
    ASSERT_TRUE(startWith(start, &suspended));
    EXPECT_EQ(GetProcessId(suspended.hProcess), 0u);
    // There is no process to wait for yet. Failing at once keeps an INFINITE wait from hanging.
    EXPECT_EQ(WaitForSingleObject(suspended.hProcess, INFINITE), WAIT_FAILED);
    EXPECT_TRUE(TerminateProcess(suspended.hProcess, 1));
    EXPECT_EQ(ResumeThread(suspended.hThread), static_cast<DWORD>(-1));
    // A dropped start counts as ended, so the wait that failed above now succeeds and both handles
    // close as usual.
    endAndClose(suspended);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // Room for two ids, though only the test process itself is expected, now that both children
    // are gone.
    DWORD attached[2] = {};
    EXPECT_EQ(GetConsoleProcessList(attached, 2), 1u);
    EXPECT_EQ(attached[0], static_cast<DWORD>(getpid()));
}
