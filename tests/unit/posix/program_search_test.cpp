// Finding a program on PATH.

#include "support.h"

#include "platform/services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace posix_test;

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
        EXPECT_EQ(chdir(savedFolder.c_str()), 0);
        ScratchDir::TearDown();
    }
    void makeDirectory(const char* name) { ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0); }
    void writeProgram(const std::string& name, const std::string& text, mode_t mode)
    {
        writeFile(path(name.c_str()), text);
        ASSERT_EQ(chmod(path(name.c_str()).c_str(), mode), 0);
    }
    std::string saved;
    std::string savedFolder;
};

TEST_F(SearchPath, FindsTheFirstProgramThatCanRunAndNeverAShell)
{
    for (const char* name : {"dir", "text", "plain", "script", "none", "here"}) {
        makeDirectory(name);
    }
    ASSERT_EQ(mkdir(path("dir/prog").c_str(), 0755), 0);
    writeProgram("text/prog", "#!/bin/sh\necho text\n", 0644);
    writeProgram("plain/prog", "echo plain\n", 0755);
    writeProgram("script/prog", "#!/bin/sh\necho script\n", 0755);
    writeFile(path("file"), "a file, not a folder\n");
    ASSERT_EQ(symlink(path("loop").c_str(), path("loop").c_str()), 0);
    // The current folder holds a prog of its own.
    writeProgram("here/prog", "#!/bin/sh\necho here\n", 0755);
    ASSERT_EQ(chdir(path("here").c_str()), 0);
    const struct {
        const char* entries;
        const char* output;
        int code;
    } cases[] = {
        // A directory and a file it may not execute are passed over.
        {"none:dir:text:script", "script\n", 0},
        {"none:dir:text", nullptr, EACCES},
        {"text:none", nullptr, EACCES},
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
        // An entry that can name no program is passed over, as the shells
        // pass it over: longer than any path, too long a path with the
        // program's name, a folder name longer than any, a loop of links.
        // A search that finds nothing says what execvp says of the last
        // entry it tries; one longer than any path it never tries.
        {"too-long:script", "script\n", 0},
        {"nearly-too-long:script", "script\n", 0},
        {"long-name:script", "script\n", 0},
        {"loop:script", "script\n", 0},
        {"nearly-too-long:long-name:loop", nullptr, ELOOP},
        {"none:long-name:too-long", nullptr, ENAMETOOLONG},
        {"dir:long-name", nullptr, EACCES},
        // A path that just fits is tried: here it leads nowhere.
        {"just-fits:script", "script\n", 0},
    };
    // An entry of short missing folders, just long enough that the path to
    // prog in it and its terminator fill PATH_MAX.
    std::string justFits;
    while (justFits.size() < PATH_MAX - sizeof("/prog")) {
        justFits += justFits.size() % 64 == 0 ? '/' : 'x';
    }
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.entries);
        std::string entries;
        for (const char* entry = expected.entries;; ++entry) {
            const char* end = strchrnul(entry, ':');
            const std::string name(entry, end);
            entries += name.empty()                ? std::string()
                       : name == "too-long"        ? "/" + std::string(PATH_MAX - 1, 'x')
                       : name == "nearly-too-long" ? "/" + std::string(PATH_MAX - 2, 'x')
                       : name == "long-name"       ? "/" + std::string(NAME_MAX + 1, 'x')
                       : name == "just-fits"       ? justFits
                                                   : path(name.c_str());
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
        start.commandLine = "prog";
        start.output = writeEnd;
        PROCESS_INFORMATION info = {};
        const BOOL started = startWith(start, &info);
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
