#include "pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(FormatCallText, KeepsANameThatFits)
{
    char errText[TEXT_BUFFER_SIZE];
    formatCallText(errText, "CreateFile", "50%done.txt");
    EXPECT_STREQ(errText, "CreateFile(50%done.txt)");

    // "CreateFile(" and ")" leave room for 87 characters of name.
    const std::string fits(87, 'n');
    formatCallText(errText, "CreateFile", fits.c_str());
    EXPECT_EQ(std::string(errText), "CreateFile(" + fits + ")");
}

TEST(FormatCallText, CutsALongNameVisiblyWithinTheBuffer)
{
    char errText[TEXT_BUFFER_SIZE + 8];
    memset(errText, '#', sizeof(errText));
    const std::string name(5000, 'n');
    formatCallText(errText, "CreateProcess", name.c_str());
    EXPECT_EQ(strlen(errText), static_cast<size_t>(TEXT_BUFFER_SIZE - 1));
    EXPECT_EQ(std::string(errText), "CreateProcess(" + std::string(81, 'n') + "...)");
    for (size_t k = TEXT_BUFFER_SIZE; k < sizeof(errText); ++k) {
        EXPECT_EQ(errText[k], '#');
    }
}
