// What the POSIX layer's tests share: a scratch folder, files, and starts
// of the helper program.

#include "support.h"

#include "platform/posix/handle_values.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace posix_test {

namespace {

// Ends this process once HANG_SECONDS have passed, saying why, unless the
// write end returned is closed first. The watchdog is no child of the
// test's (the tests count those) but a child's that ends at once; it waits
// for the end of a pipe whose only write end the test holds, so that it
// ends with the test however the test ends. Neither a blocked signal nor a
// blocked read keeps it from ending a test that hangs.
int startWatchdog()
{
    // Close-on-exec matters here: a program started by the test would otherwise inherit the write
    // end and keep the pipe open after the test has gone.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t test = getpid();
    // Two forks: the middle process exits at once and is collected below, so the watchdog itself
    // belongs to another parent and a test's waitpid(-1) can still end in ECHILD.
    const pid_t middle = fork();
    if (middle == 0) {
        if (fork() == 0) {
            // The watchdog must drop its own copy of the write end, or its poll would never see
            // the pipe's end.
            close(ends[1]);
            pollfd ended = {ends[0], POLLIN, 0};
            // Only a return of 0, the timeout, leads to the kill. The hang-up that comes when the
            // test closes its end or dies gives 1, and the watchdog just leaves.
            if (poll(&ended, 1, static_cast<int>(HANG_SECONDS) * 1000) == 0) {
                char text[96];
                const int length = snprintf(text, sizeof(text),
                                            "\n[  HUNG    ] still running after %u seconds: "
                                            "the test's process is ended\n",
                                            HANG_SECONDS);
                const ssize_t written = write(2, text, static_cast<size_t>(length));
                (void)written;
                kill(test, SIGKILL);
            }
        }
        // _exit, not exit: the copied process must not flush the test's buffered output again or
        // run its exit handlers.
        _exit(0);
    }
    close(ends[0]);
    // After a failed fork middle is -1, which waitpid would take to mean any child.
    if (middle > 0) {
        waitpid(middle, nullptr, 0);
    }
    return ends[1];
}

} // namespace

void ScratchDir::SetUp()
{
    watchdog = startWatchdog();
    ASSERT_GE(watchdog, 0);
    // The scratch folder's parent comes from the environment, as for any
    // program that needs one.
    const char* parent = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so the pattern has
    // to be a writable string.
    std::string pattern = std::string(parent != nullptr && parent[0] != '\0' ? parent : "/tmp") +
                          "/pipepair-unit-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir = pattern;
}

void ScratchDir::TearDown()
{
    const std::string command = "rm -rf '" + dir + "'";
    // This hang-up dismisses the watchdog, so the time taken to remove the folder is not counted
    // against the test.
    close(watchdog);
    ASSERT_EQ(system(command.c_str()), 0);
}

void ScratchDir::writeUnstartablePrograms() const
{
    // fopen creates files without execute permission, hence EACCES for this one. The next file
    // gets the permission but has neither a #! line nor a binary header, hence ENOEXEC.
    writeFile(path("not-executable"), "#!/bin/sh\necho hi\n");
    writeFile(path("not-a-program"), "just text\n");
    ASSERT_EQ(chmod(path("not-a-program").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("a-directory").c_str(), 0755), 0);
}

// The codes hold only after writeUnstartablePrograms has run in this folder. "missing" is never
// created there, and the name without a slash is looked up on PATH.
std::vector<Unstartable> ScratchDir::unstartablePrograms() const
{
    return {
        {"pipepair-no-such-program", ENOENT},    {programWord("missing"), ENOENT},
        {programWord("not-executable"), EACCES}, {programWord("not-a-program"), ENOEXEC},
        {programWord("a-directory"), EACCES},
    };
}

void writeFile(const std::string& path, const std::string& content)
{
    FILE* file = fopen(path.c_str(), "wb");
    // A fatal assertion returns from this function only; the calling test goes on, with the
    // failure recorded.
    ASSERT_NE(file, nullptr);
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
}

std::string readFile(const std::string& path)
{
    std::string content;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // Distinct from "", so that a test expecting an empty file fails when the file was never
        // created.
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

HANDLE openForReading(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

HANDLE openForWriting(const std::string& path)
{
    // CREATE_ALWAYS empties a file that exists, so a test can reuse one name in each round of a
    // loop.
    return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool closeOnExec(HANDLE handle)
{
    // Ask this of open handles only: for a closed one F_GETFD gives -1, which has the flag's bit
    // set too.
    return (fcntl(layer::descriptorOf(handle), F_GETFD) & FD_CLOEXEC) != 0;
}

BOOL startChild(const std::string& commandLine, HANDLE input, HANDLE output,
                PROCESS_INFORMATION* info, HANDLE error)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    // CreateProcessA may write to the line, as Windows' may.
    std::string line = commandLine;
    // With no application name given, the program is the line's first word. TRUE lets the child
    // inherit the handles marked for it.
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                          nullptr, nullptr, &startup, info);
}

BOOL startWith(const Start& start, PROCESS_INFORMATION* info)
{
    STARTUPINFOEXA startup = {};
    // The size must be the extended record's, to match EXTENDED_STARTUPINFO_PRESENT below; the
    // plain record's size is refused with EINVAL.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = start.input;
    startup.StartupInfo.hStdOutput = start.output;
    startup.StartupInfo.hStdError = start.error;
    startup.lpAttributeList = start.list;
    // CreateProcessA may write to the line, as Windows' may.
    std::string line = start.commandLine;
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                          NORMAL_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT | start.flags,
                          nullptr, nullptr, &startup.StartupInfo, info);
}

void endAndClose(const PROCESS_INFORMATION& info)
{
    // The wait has no limit of its own; the watchdog bounds it. A child writing to a pipe must
    // have its output read first, or it may block on a full pipe and never end.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_TRUE(CloseHandle(info.hThread));
}

std::string helperCommand(const char* arguments)
{
    // Quoted: the build tree's path may hold a blank.
    return "\"" + std::string(PP_HELPER) + "\" " + arguments;
}

std::string readToEnd(HANDLE readEnd)
{
    std::string output;
    char chunk[4096];
    ssize_t count;
    // The end comes only when no process holds the write end any more, so the caller closes its
    // own copy first. A read error ends the loop just as the end does.
    while ((count = read(layer::descriptorOf(readEnd), chunk, sizeof(chunk))) > 0) {
        output.append(chunk, static_cast<size_t>(count));
    }
    return output;
}

std::string runHelper(const char* arguments, HANDLE input)
{
    return runCommand(helperCommand(arguments), input);
}

std::string runCommand(const std::string& commandLine, HANDLE input)
{
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    PROCESS_INFORMATION info = {};
    const BOOL started = startChild(commandLine, input, writeEnd, &info);
    EXPECT_TRUE(started) << GetLastError();
    // The child has its own copy by now. Keeping this one open would leave readToEnd waiting
    // forever.
    CloseHandle(writeEnd);
    // Read before waiting, since a child with more output than the pipe holds ends only once it is
    // drained. After a failed start no writer is left and this gives "".
    const std::string output = readToEnd(readEnd);
    CloseHandle(readEnd);
    if (started) {
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(info.hProcess));
        EXPECT_TRUE(CloseHandle(info.hThread));
    }
    return output;
}

std::set<int> inheritedByDefault()
{
    std::set<int> inherited;
    DIR* dir = opendir("/proc/self/fd");
    const int own = dirfd(dir);
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        // "." and ".." must be skipped by name, as atoi would turn them into descriptor 0. The
        // listing's own descriptor is left out as well.
        if (entry->d_name[0] != '.' && fd != own && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) {
            inherited.insert(fd);
        }
    }
    closedir(dir);
    return inherited;
}

std::set<int> descriptorNumbers(const std::string& listing)
{
    std::set<int> numbers;
    // "0 /x\n1 /y\n" is read at 0 and 5, then the step reaches 10, its size, and stops. atoi ends
    // at the blank after each number. The last line needs its newline too.
    for (size_t start = 0; start < listing.size(); start = listing.find('\n', start) + 1) {
        numbers.insert(atoi(listing.c_str() + start));
    }
    return numbers;
}

bool isOpen(HANDLE handle)
{
    // The question goes to the kernel, and F_GETFD changes nothing: it gives -1 once the
    // descriptor is closed.
    return fcntl(layer::descriptorOf(handle), F_GETFD) >= 0;
}

int openDescriptorCount()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    // Less the listing's own.
    return count - 1;
}

void runToEnd(const char* arguments, HANDLE input, HANDLE output, HANDLE error)
{
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(startChild(helperCommand(arguments), input, output, &info, error));
    // Nothing reads the output meanwhile, so it should go to a file or another place that cannot
    // fill up and block the child.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_TRUE(CloseHandle(info.hThread));
}

} // namespace posix_test
