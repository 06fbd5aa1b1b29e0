// Handle lists: what a child given one keeps.

#include "support.h"

#include "platform/services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace posix_test;

// Takes an attribute list through its whole life: ask for the size, initialise, set the handles,
// start the helper's "fds" listing with it, delete. All three files are marked inheritable, so
// when "unlisted" is absent from the child's output, only the list can have kept it out. The same
// memory is then initialised again for two lists that must be refused at the start.
TEST_F(PosixServices, AHandleListGivesTheChildOnlyTheListedMarkedHandles)
{
    // The sizing call is meant to fail: it has no memory to fill and answers through size alone.
    SIZE_T size = 0;
    EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 1, 0, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(size, 0u);
    // The extra byte lets the list begin at data() + 1 and still have size bytes behind it.
    std::vector<unsigned char> memory(size + 1);
    // The caller's memory need not be aligned.
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory.data() + 1);
    ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));

    const HANDLE listing = openForWriting(path("listing"));
    const HANDLE listed = openForWriting(path("listed"));
    const HANDLE unlisted = openForWriting(path("unlisted"));
    for (HANDLE handle : {listing, listed, unlisted}) {
        ASSERT_TRUE(SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    }
    // The child's standard output is in the list too, while "listed" is no standard handle and can
    // reach the child only as a listed one.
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
    // The first and the last match are the same place, so the child holds the file once, as
    // standard output, and not again under its own number.
    EXPECT_EQ(text.find(" " + path("listing")), text.rfind(" " + path("listing"))) << text;
    DeleteProcThreadAttributeList(list);

    // A list naming a handle twice, or one the tool has closed, starts nothing.
    const HANDLE twice[] = {listing, listing};
    // The array keeps the handle's value after the close below, which is what makes it a stale
    // entry.
    const HANDLE closed[] = {listing, unlisted};
    CloseHandle(unlisted);
    const struct {
        const HANDLE* handles;
        size_t bytes;
        int code;
    } refused[] = {{twice, sizeof(twice), EINVAL}, {closed, sizeof(closed), EBADF}};
    for (const auto& expected : refused) {
        // The list was deleted after its last use, so each round builds it anew; start.list still
        // points at this memory.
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
