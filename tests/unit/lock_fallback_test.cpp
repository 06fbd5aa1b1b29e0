// Linked with the C library's flock wrapped (-Wl,--wrap=flock), so that a
// test can play a file system that takes no lock, or a holder elsewhere.

#include "platform/services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int __real_flock(int fd, int operation);

namespace {

// The errno the next flock fails with; 0 lets the real one run.
int flockFailure;

} // namespace

extern "C" int __wrap_flock(int fd, int operation)
{
    if (flockFailure == 0) {
        return __real_flock(fd, operation);
    }
    errno = flockFailure;
    return -1;
}

namespace {

HANDLE openFile(const std::string& path, bool forWriting)
{
    return CreateFileA(path.c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ, 0, nullptr,
                       forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string content(const std::string& path)
{
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "<missing>";
    }
    for (int c = fgetc(file); c != EOF; c = fgetc(file)) {
        text += static_cast<char>(c);
    }
    fclose(file);
    return text;
}

TEST(LockFallback, AFileSystemWithoutTheLockSharesTheFileAndAHolderElsewhereRefusesIt)
{
    char pattern[] = "/tmp/pipepair-lock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/data";
    struct Case {
        bool forWriting;
        int flockErrno;
        bool opens;
    };
    const Case cases[] = {
        {false, EBADF, true},       // NFS refuses a read-only descriptor's lock
        {true, ENOLCK, true},       // no locks on this file system
        {false, EOPNOTSUPP, true},  // nor on this one
        {true, EWOULDBLOCK, false}, // held by someone else
        {false, EWOULDBLOCK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "writing " << c.forWriting << " errno " << c.flockErrno);
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fputs("old\n", file);
        fclose(file);
        flockFailure = c.flockErrno;
        const HANDLE handle = openFile(path, c.forWriting);
        flockFailure = 0;
        if (c.opens) {
            EXPECT_NE(handle, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(CloseHandle(handle));
            EXPECT_EQ(content(path), c.forWriting ? "" : "old\n");
        } else {
            EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));
            // A file in use keeps its content.
            EXPECT_EQ(content(path), "old\n");
        }
    }
    unlink(path.c_str());
    rmdir(pattern);
}

} // namespace
