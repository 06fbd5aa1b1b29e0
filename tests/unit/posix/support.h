#pragma once

// What the POSIX layer's tests share: a scratch folder, files, and starts
// of the helper program.

#include "platform/services.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace posix_test {

constexpr unsigned HANG_SECONDS = 10;

// A program word and the code its start fails on.
struct Unstartable {
    std::string commandLine;
    int code;
};

// Each test of the layer runs in a scratch folder of its own, and within
// HANG_SECONDS: a start, read or wait that never returns ends the run there,
// after the test's "[ RUN ]" line and a "[  HUNG    ]" one, in seconds
// rather than at the test's timeout.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const char* name) const { return dir + "/" + name; }
    // The path as a command line names the program: quoted, as the scratch
    // folder may hold a blank.
    std::string programWord(const char* name) const { return "\"" + path(name) + "\""; }
    // A script without the execute bit, an executable text that is no
    // program, and a directory.
    void writeUnstartablePrograms() const;
    // Those three, a missing file and a name that PATH does not hold.
    std::vector<Unstartable> unstartablePrograms() const;

    std::string dir;
    int watchdog = -1;
};

using PosixServices = ScratchDir;

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
HANDLE openForReading(const std::string& path);
HANDLE openForWriting(const std::string& path);
bool isOpen(HANDLE handle);
// How many descriptors this process has open.
int openDescriptorCount();
bool closeOnExec(HANDLE handle);

// Starts "commandLine" with the given standard handles; standard error is
// the test's own unless given.
BOOL startChild(const std::string& commandLine, HANDLE input, HANDLE output,
                PROCESS_INFORMATION* info, HANDLE error = GetStdHandle(STD_ERROR_HANDLE));

// A start with every choice of the launch: creation flags and a handle
// list besides the standard handles.
struct Start {
    std::string commandLine;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD flags = 0;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
};

BOOL startWith(const Start& start, PROCESS_INFORMATION* info);
void endAndClose(const PROCESS_INFORMATION& info);
std::string helperCommand(const char* arguments);
std::string readToEnd(HANDLE readEnd);
// Runs the helper to its end and returns what it wrote to its output.
std::string runHelper(const char* arguments, HANDLE input = GetStdHandle(STD_INPUT_HANDLE));
// Runs the command line to its end and returns what it wrote to its output.
std::string runCommand(const std::string& commandLine,
                       HANDLE input = GetStdHandle(STD_INPUT_HANDLE));
// Runs the helper with the given standard handles to its end.
void runToEnd(const char* arguments, HANDLE input, HANDLE output, HANDLE error);
// Descriptors of this process that a child inherits without being asked.
std::set<int> inheritedByDefault();
std::set<int> descriptorNumbers(const std::string& listing);

} // namespace posix_test
