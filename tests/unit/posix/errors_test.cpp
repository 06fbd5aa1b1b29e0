// Error codes and their texts.

#include "support.h"

#include "platform/services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace posix_test;

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store the address of its own buffer in text, hence
// the cast from a pointer to a pointer; the caller frees it with LocalFree.
TEST_F(PosixServices, MessagesAreTheSystemTextEndingItsLine)
{
    char* text = nullptr;
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                             ENOENT, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr),
              0u);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), std::string(strerror(ENOENT)) + "\n");
    LocalFree(text);
}
