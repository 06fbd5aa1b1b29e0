/*
 * Adds pieces of text to an output line and compares the bytes that reach a scratch stream with
 * the expected ones. written() starts the line, adds the pieces, sends it and reads the stream
 * back. The number test does without it, as writeNumbered takes the stream itself.
 */
#include "visible_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

enum Part { TEXT, NAME, SYSTEM_TEXT };

// Gathers the parts into one line on a scratch stream and reads back what
// reached it.
std::string written(std::initializer_list<std::pair<Part, std::string>> parts)
{
    FILE* stream = tmpfile();
    EXPECT_NE(stream, nullptr);
    OutputLine line;
    startLine(&line, stream);
    for (const auto& part : parts) {
        if (part.first == TEXT) {
            addText(&line, part.second.c_str());
        } else if (part.first == NAME) {
            addName(&line, part.second.c_str());
        } else {
            addSystemText(&line, part.second.c_str());
        }
    }
    sendLine(&line);
    std::string read;
    // Besides going back to the start, this is the positioning call C requires between writing a
    // stream and reading it.
    rewind(stream);
    // c is an int so that the byte 0xff, which one case contains, differs from EOF.
    for (int c = fgetc(stream); c != EOF; c = fgetc(stream)) {
        read += static_cast<char>(c);
    }
    fclose(stream);
    return read;
}

} // namespace

// The letter after the caret is the control code with bit 0x40 flipped: 0x0a gives J (0x4a), 0x7f
// gives ? (0x3f).
TEST(VisibleText, ShowsEveryControlCharacterOfANameInCaretNotation)
{
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"x\n  Started process 1\ny", "x^J  Started process 1^Jy"},
        {"\x1b]0;title\a\x1b[2J", "^[]0;title^G^[[2J"},
        {"tab\there\r\x7f", "tab^Ihere^M^?"},
        {"\x01\x1f", "^A^_"},
        // Bytes from 0x80 up are the name's own characters, a caret too.
        {"caf\xc3\xa9 \xff\x80 ^J ~", "caf\xc3\xa9 \xff\x80 ^J ~"},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.shown);
        EXPECT_EQ(written({{TEXT, "LHS: "}, {NAME, expected.name}, {TEXT, "\n"}}),
                  "LHS: " + expected.shown + "\n");
    }
}

// A run of line breaks before or within the text becomes one space, and a run at the end is
// dropped. Other control characters still get carets.
TEST(VisibleText, KeepsTheSystemTextOnOneLineWithoutItsEnding)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"File not found.\r\n", "File not found."},
        {"No such file or directory\n", "No such file or directory"},
        {"no ending", "no ending"},
        {"first line\r\nsecond line\r\n", "first line second line"},
        {"\nlead and\n\nlines\n", " lead and lines"},
        {"50% %1 %s\x1b[2J\n", "50% %1 %s^[[2J"},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.shown);
        EXPECT_EQ(written({{TEXT, ": "}, {SYSTEM_TEXT, expected.text}}), ": " + expected.shown);
    }
}

TEST(VisibleText, ALineLongerThanItsBufferArrivesWhole)
{
    std::string name;
    std::string shown;
    // One character in seven is a newline that takes two places when shown, so the output is
    // longer still than three buffers.
    for (int i = 0; i < 3 * static_cast<int>(LINE_BUFFER_SIZE); ++i) {
        name += (i % 7 == 0) ? '\n' : static_cast<char>('a' + i % 26);
        shown += (i % 7 == 0) ? std::string("^J") : std::string(1, static_cast<char>('a' + i % 26));
    }
    EXPECT_EQ(written({{TEXT, "("}, {NAME, name}, {TEXT, ")\n"}}), "(" + shown + ")\n");
}

// INT_MIN is the hard row: its magnitude, 2147483648, does not fit in a 32-bit int, so plain
// negation would overflow.
TEST(VisibleText, WritesANumberWithItsSignAndEveryDigit)
{
    const struct {
        int number;
        std::string shown;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {4096, "4096"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "-2147483648"},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.shown);
        FILE* stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        writeNumbered(stream, "at ", expected.number, ".\n");
        rewind(stream);
        char read[64] = {};
        // The longest result, for INT_MIN, is 16 bytes, well within the 63 allowed.
        const size_t length = fread(read, 1, sizeof(read) - 1, stream);
        fclose(stream);
        EXPECT_EQ(std::string(read, length), "at " + expected.shown + ".\n");
    }
}
