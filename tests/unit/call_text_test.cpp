/*
 * Checks that formatCallText writes a call and its name, as in "CreateFile(name)", within
 * CALL_TEXT_SIZE bytes. The tests go from names that fit whole, to names cut with "..." before the
 * closing parenthesis, to cuts that must not split a UTF-8 character. Their numbers all assume 99
 * bytes of text and a terminator, so another CALL_TEXT_SIZE needs new ones.
 */
#include "call_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(FormatCallText, KeepsANameThatFits)
{
    char errText[CALL_TEXT_SIZE];
    // "%d" would be read as a conversion if the name were ever used as a format string.
    formatCallText(errText, "CreateFile", "50%done.txt");
    EXPECT_STREQ(errText, "CreateFile(50%done.txt)");

    // "CreateFile(" and ")" leave room for 87 characters of name.
    const std::string fits(87, 'n');
    formatCallText(errText, "CreateFile", fits.c_str());
    EXPECT_EQ(std::string(errText), "CreateFile(" + fits + ")");
}

TEST(FormatCallText, CutsALongNameVisiblyWithinTheBuffer)
{
    // The eight bytes past CALL_TEXT_SIZE keep their '#' unless something writes beyond that size.
    char errText[CALL_TEXT_SIZE + 8];
    memset(errText, '#', sizeof(errText));
    const std::string name(5000, 'n');
    formatCallText(errText, "CreateProcess", name.c_str());
    EXPECT_EQ(strlen(errText), static_cast<size_t>(CALL_TEXT_SIZE - 1));
    EXPECT_EQ(std::string(errText), "CreateProcess(" + std::string(81, 'n') + "...)");
    for (size_t k = CALL_TEXT_SIZE; k < sizeof(errText); ++k) {
        EXPECT_EQ(errText[k], '#');
    }
}

TEST(FormatCallText, CutsAtACharacterBoundary)
{
    // "CreateFile(" and "...)" leave 84 bytes of name. Two-byte characters
    // after an odd number of ASCII bytes would put the cut inside one;
    // three- and four-byte characters try each place inside a character.
    const std::string cyrillic = "\xd0\xb4";      // U+0434
    const std::string chinese = "\xe6\x95\xb0";   // U+6570
    const std::string emoji = "\xf0\x9f\x98\x80"; // U+1F600
    struct Case {
        std::string name;
        std::string shown;
    };
    std::string twoByte = "x";
    for (int k = 0; k < 60; ++k) {
        twoByte += cyrillic;
    }
    // 1 + 41 * 2 = 83: a 42nd character would end at byte 85, past the 84 available.
    std::vector<Case> cases = {{twoByte, twoByte.substr(0, 83)}};
    for (size_t lead = 0; lead < 4; ++lead) {
        std::string threeByte(lead, 'x');
        std::string fourByte(lead, 'x');
        for (int k = 0; k < 40; ++k) {
            threeByte += chinese;
            fourByte += emoji;
        }
        // With lead 1, 83 bytes remain and 83 / 3 * 3 = 81 of them hold whole characters, so 82
        // bytes of name are shown.
        cases.push_back({threeByte, threeByte.substr(0, lead + (84 - lead) / 3 * 3)});
        cases.push_back({fourByte, fourByte.substr(0, lead + (84 - lead) / 4 * 4)});
    }
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.name.substr(0, 8));
        char errText[CALL_TEXT_SIZE];
        formatCallText(errText, "CreateFile", expected.name.c_str());
        EXPECT_EQ(std::string(errText), "CreateFile(" + expected.shown + "...)");
    }
}
