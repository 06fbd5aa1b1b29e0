/*
 * Checks how splitCommandLine cuts a command line into words held in arrays the caller supplies.
 * It returns the word count, or -1 when an array is too small. The wide form also fills a flag for
 * each word, telling whether it holds wildcards to expand.
 */
#include "platform/word_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const char* line)
{
    char text[256];
    char* words[32];
    const int count = splitCommandLine(line, text, sizeof(text), words, 32);
    std::vector<std::string> result;
    // The marker word keeps a refusal from passing for an empty line.
    if (count < 0) {
        result.push_back("<overflow>");
        return result;
    }
    for (int k = 0; k < count; ++k) {
        result.push_back(words[k]);
    }
    EXPECT_EQ(words[count], nullptr);
    return result;
}

struct SplitCase {
    const char* line;
    std::vector<std::string> words;
};

// Most lines start with p because the first word has its own rules: backslashes are plain there
// and a quote counts only at its start. So pro"g ends at the space, and the quote after x then
// opens a quoted part. In later words, three backslashes and a quote give one backslash and a
// literal quote.
const SplitCase cases[] = {
    {"", {}},
    {"   \t ", {}},
    {"sort", {"sort"}},
    {"grep -i an", {"grep", "-i", "an"}},
    {"  a\t\tb  c ", {"a", "b", "c"}},
    {"p \"a b\" c", {"p", "a b", "c"}},
    {"p a\"b c\"d", {"p", "ab cd"}},
    {"p \"\"", {"p", ""}},
    {"p \"\" x", {"p", "", "x"}},
    {"p \\\"a\\\"", {"p", "\"a\""}},
    {"p a\\\\\"b c\"", {"p", "a\\b c"}},
    {"p a\\\\\\\"b", {"p", "a\\\"b"}},
    {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},
    {"p \"a\"\"b\"", {"p", "a\"b"}},
    {"p \"unterminated here", {"p", "unterminated here"}},
    {"p trailing\\", {"p", "trailing\\"}},
    {"\"my prog\" x", {"my prog", "x"}},
    {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},
    {"pro\"g x\" y", {"pro\"g", "x y"}},
};

} // namespace

TEST(SplitCommandLine, FollowsTheWindowsRunTimeRules)
{
    for (const SplitCase& expected : cases) {
        SCOPED_TRACE(expected.line);
        EXPECT_EQ(split(expected.line), expected.words);
    }
}

TEST(SplitCommandLine, RefusesWhatDoesNotFit)
{
    char text[8];
    char* words[4];
    EXPECT_EQ(splitCommandLine("abcdefgh", text, sizeof(text), words, 4), -1);
    // The text fits exactly, 8 characters with its nulls, but four words and the closing null
    // pointer need five slots.
    EXPECT_EQ(splitCommandLine("a b c d", text, sizeof(text), words, 4), -1);
    EXPECT_EQ(splitCommandLine("a b c", text, sizeof(text), words, 4), 3);
}

namespace {

struct PatternCase {
    const wchar_t* line;
    std::vector<bool> patterns;
};

// Windows names hold neither * nor ?, so a word with a quoted one can only
// mean itself.
const PatternCase patternCases[] = {
    {L"p *.txt", {false, true}},
    {L"p \"*.txt\" a?", {false, false, true}},
    {L"p \"my dir\"\\*.txt", {false, true}},
    {L"p \"a?\"* x", {false, false, false}},
    {L"p \\\"*\\\"", {false, true}},
    {L"p \"\"\"*\"", {false, false}},
    {L"*.exe x", {false, false}},
    {L"p plain", {false, false}},
};

} // namespace

// The first word stays unmarked even as *.exe. An escaped quote opens no quoted part, so the *
// after it counts, while one quoted wildcard clears the flag for its whole word.
TEST(SplitCommandLine, MarksTheWordsWithUnquotedWildcardsOnly)
{
    for (const PatternCase& expected : patternCases) {
        wchar_t text[64];
        wchar_t* words[8];
        bool patterns[8];
        const int count = splitCommandLine(expected.line, text, 64, words, patterns, 8);
        // Stops the test on a wrong count, which would otherwise set the range read from patterns
        // below.
        ASSERT_EQ(count, static_cast<int>(expected.patterns.size()));
        EXPECT_EQ(std::vector<bool>(patterns, patterns + count), expected.patterns);
    }
}

TEST(SplitCommandLine, SplitsAWideLineAsANarrowOne)
{
    wchar_t text[64];
    wchar_t* words[8];
    bool patterns[8];
    ASSERT_EQ(splitCommandLine(L"\"my prog\" a\\\"b \"c d\"\"e\"", text, 64, words, patterns, 8),
              3);
    EXPECT_EQ(std::wstring(words[0]), L"my prog");
    EXPECT_EQ(std::wstring(words[1]), L"a\"b");
    EXPECT_EQ(std::wstring(words[2]), L"c d\"e");
    EXPECT_EQ(words[3], nullptr);
}
