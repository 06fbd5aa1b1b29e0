/*
 * Checks how parsePipeCommand splits the tool's arguments at "<", "|" and ">" into two command
 * lines and two file positions, and how program2Index finds the second program among words not yet
 * parsed. Most of the checking is a table that one test walks, comparing the verdict, the argument
 * at fault and the record left behind. The other tests cover the length limit with many short
 * arguments, the word ranges, and the quoting of names that came from a wildcard match. Indexes
 * count the tool's own name as 0, so the first program is at 1.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A row's arguments and what the parse must make of them. Program names are expected as given,
// without quotes, while each argument in lhsArgs and rhsArgs is preceded by a blank and quoted
// where needed.
struct ParseCase {
    std::vector<std::string> args; // after the tool's own name
    ParseVerdict verdict;
    // 0 when no argument is at fault. When the line ends too early it is the index just past the
    // last argument: "p1" alone gives 2.
    int faultIndex;
    // True once the first program's part is known to have ended, at "|" or at an in_file with more
    // words after it, even if the rest is then refused.
    bool lhsComplete;
    std::string lhsProgram;
    std::string lhsArgs;
    // -1 when none is recorded. An in_file counts only when another argument follows it, so "p1 <
    // in" leaves -1 here.
    int inFileIndex;
    std::string rhsProgram;
    std::string rhsArgs;
    // -1 when none is recorded, which includes a refused line where words follow out_file.
    int outFileIndex;
};

// Puts the tool's name in front, so that the indexes match those of a real argument vector. The
// null third argument means that no word is marked as coming from a wildcard match.
ParseOutcome parse(const std::vector<std::string>& args, PipeCommand* command)
{
    // The pointers refer to the strings in args, so they hold only as long as the caller keeps
    // args unchanged.
    std::vector<const char*> argv = {"pipepair"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return parsePipeCommand(static_cast<int>(argv.size()), argv.data(), nullptr, command);
}

// The longest command line, and a text of the given length short of it.
constexpr size_t LIMIT = MAX_COMMAND_LINE_LENGTH;
// shortOfLimit is the room left for everything else on one program's command line. After "p1" and
// a blank, fill('a', 3) ends exactly at the limit: 2 + 1 + LIMIT - 3. It must not exceed LIMIT, or
// the unsigned subtraction wraps.
std::string fill(char c, size_t shortOfLimit)
{
    return std::string(LIMIT - shortOfLimit, c);
}
// Must stay defined above the table: objects in one source file are initialized in order, and the
// rows copy this string.
const std::string xAll = fill('x', 0);

// One case a row, wrapped only where a row does not fit.
// clang-format off
const ParseCase cases[] = {
    {{}, PARSE_USAGE, 0, false, "", "", -1, "", "", -1},
    {{"p1"}, PARSE_IMPROPER, 2, false, "p1", "", -1, "", "", -1},
    {{"p1", "a", "b"}, PARSE_IMPROPER, 4, false, "p1", " a b", -1, "", "", -1},
    {{"p1", "<"}, PARSE_IMPROPER, 3, false, "p1", "", -1, "", "", -1},
    {{"p1", "<", "in"}, PARSE_IMPROPER, 4, false, "p1", "", -1, "", "", -1},
    {{"p1", "<", "in", "x", "p2"}, PARSE_IMPROPER, 4, true, "p1", "", 3, "", "", -1},
    {{"p1", "<", "in", "<", "x", "|", "p2"}, PARSE_IMPROPER, 4, true, "p1", "", 3, "", "", -1},
    {{"p1", "<", "in", "|"}, PARSE_IMPROPER, 5, true, "p1", "", 3, "", "", -1},
    {{"p1", "|"}, PARSE_IMPROPER, 3, true, "p1", "", -1, "", "", -1},
    {{"p1", "|", "p2", ">"}, PARSE_IMPROPER, 5, true, "p1", "", -1, "p2", "", -1},
    {{"p1", "<", "in", "|", "p2", ">"}, PARSE_IMPROPER, 7, true, "p1", "", 3, "p2", "", -1},
    {{"p1", "|", "p2"}, PARSE_ACCEPTED, 0, true, "p1", "", -1, "p2", "", -1},
    {{"p1", "a", "b", "<", "in", "|", "p2", "c", ">", "out"},
     PARSE_ACCEPTED, 0, true, "p1", " a b", 5, "p2", " c", 10},
    // Nothing may follow out_file: the first argument after it is at fault.
    {{"p1", "|", "p2", ">", "out", "extra", "words"},
     PARSE_IMPROPER, 6, true, "p1", "", -1, "p2", "", -1},
    {{"p1", "<", "in", "|", "p2", "c", ">", "out", ">"},
     PARSE_IMPROPER, 9, true, "p1", "", 3, "p2", " c", -1},
    {{"p1", "|", "p2", ">", "out", ""}, PARSE_IMPROPER, 6, true, "p1", "", -1, "p2", "", -1},
    // The four words are options only as the one argument.
    {{"--help"}, PARSE_HELP, 0, false, "", "", -1, "", "", -1},
    {{"-h"}, PARSE_HELP, 0, false, "", "", -1, "", "", -1},
    {{"/?"}, PARSE_HELP, 0, false, "", "", -1, "", "", -1},
    {{"--version"}, PARSE_VERSION, 0, false, "", "", -1, "", "", -1},
    {{"--Help"}, PARSE_IMPROPER, 2, false, "--Help", "", -1, "", "", -1},
    {{"-help"}, PARSE_IMPROPER, 2, false, "-help", "", -1, "", "", -1},
    {{"--version "}, PARSE_IMPROPER, 2, false, "--version ", "", -1, "", "", -1},
    {{"--help", "x"}, PARSE_IMPROPER, 3, false, "--help", " x", -1, "", "", -1},
    {{"-h", "|", "/?"}, PARSE_ACCEPTED, 0, true, "-h", "", -1, "/?", "", -1},
    {{"--version", "|", "p2", "--help"},
     PARSE_ACCEPTED, 0, true, "--version", "", -1, "p2", " --help", -1},
    {{"<", "in", "|", "p2"}, PARSE_ACCEPTED, 0, true, "<", " in", -1, "p2", "", -1},
    {{"|", "p2"}, PARSE_IMPROPER, 3, false, "|", " p2", -1, "", "", -1},
    {{"p1", ">", "x", "|", "p2"}, PARSE_ACCEPTED, 0, true, "p1", " > x", -1, "p2", "", -1},
    {{"p1", "|", "p2", "<", "y", "|", "z"},
     PARSE_ACCEPTED, 0, true, "p1", "", -1, "p2", " < y | z", -1},
    {{"p1", "|", ">", "x"}, PARSE_ACCEPTED, 0, true, "p1", "", -1, ">", " x", -1},
    {{"p1", "<", "|", "|", "p2"}, PARSE_ACCEPTED, 0, true, "p1", "", 3, "p2", "", -1},
    {{"p1", "|", "p2", "a", ">", ">"}, PARSE_ACCEPTED, 0, true, "p1", "", -1, "p2", " a", 6},
    {{"p1", "<x", "|", "p2"}, PARSE_ACCEPTED, 0, true, "p1", " <x", -1, "p2", "", -1},
    {{"p1", "||", "p2"}, PARSE_IMPROPER, 4, false, "p1", " || p2", -1, "", "", -1},
    {{"", "|", "p2"}, PARSE_ACCEPTED, 0, true, "", "", -1, "p2", "", -1},
    // Each argument comes back whole from the command line's split: quoted
    // when it is empty or holds a blank, a tab or a double quote; inside
    // quotes a double quote and the backslashes before it or before the
    // closing quote are escaped. What cmd.exe acts on is the caller's.
    {{"p1", "", "a b", "a\tb", "|", "p2"},
     PARSE_ACCEPTED, 0, true, "p1", " \"\" \"a b\" \"a\tb\"", -1, "p2", "", -1},
    {{"p1", "c\"d", "\"", "a\\\"b", "|", "p2"},
     PARSE_ACCEPTED, 0, true, "p1", " \"c\\\"d\" \"\\\"\" \"a\\\\\\\"b\"", -1, "p2", "", -1},
    {{"p1", "|", "p2", "a b\\", "a\\b", "a\\", "%x%", "\xc3\xa9"},
     PARSE_ACCEPTED, 0, true, "p1", "", -1, "p2", " \"a b\\\\\" a\\b a\\ %x% \xc3\xa9", -1},
    {{"p1", "&", "a^b", "(x)", "|", "p2"},
     PARSE_ACCEPTED, 0, true, "p1", " & a^b (x)", -1, "p2", "", -1},
    // The longest command line fits; one more character is refused at the
    // argument that would pass the limit.
    {{xAll, "|", "p2"}, PARSE_ACCEPTED, 0, true, xAll, "", -1, "p2", "", -1},
    {{xAll + "x", "|", "p2"}, PARSE_TOO_LONG, 1, false, "", "", -1, "", "", -1},
    {{"p1", fill('a', 3), "|", "p2"},
     PARSE_ACCEPTED, 0, true, "p1", " " + fill('a', 3), -1, "p2", "", -1},
    {{"p1", "a", fill('b', 4), "<", "in", "|", "p2"},
     PARSE_TOO_LONG, 3, false, "p1", " a", -1, "", "", -1},
    {{"p1", "|", "p2", fill('c', 3), ">", "out"},
     PARSE_ACCEPTED, 0, true, "p1", "", -1, "p2", " " + fill('c', 3), 6},
    {{"p1", "<", "in", "|", xAll + "y"}, PARSE_TOO_LONG, 5, true, "p1", "", 3, "", "", -1},
    {{"p1", "|", "p2", "c", fill('d', 4)},
     PARSE_TOO_LONG, 5, true, "p1", "", -1, "p2", " c", -1},
    // A name's or an argument's quotes and escapes count.
    {{"p 1" + fill('x', 5), "|", "p2"},
     PARSE_ACCEPTED, 0, true, "p 1" + fill('x', 5), "", -1, "p2", "", -1},
    {{"p 1" + fill('x', 4), "|", "p2"}, PARSE_TOO_LONG, 1, false, "", "", -1, "", "", -1},
    {{"p\t1", fill('a', 6), "|", "p2"},
     PARSE_ACCEPTED, 0, true, "p\t1", " " + fill('a', 6), -1, "p2", "", -1},
    {{"p1", "|", "p 2", fill('c', 5)},
     PARSE_TOO_LONG, 4, true, "p1", "", -1, "p 2", "", -1},
    {{"p1", "a " + fill('b', 8), "|", "p2"},
     PARSE_ACCEPTED, 0, true, "p1", " \"a " + fill('b', 8) + "\"", -1, "p2", "", -1},
    {{"p1", "\"" + fill('b', 6), "|", "p2"},
     PARSE_TOO_LONG, 2, false, "p1", "", -1, "", "", -1},
};
// clang-format on

} // namespace

TEST(ParsePipeCommand, FillsTheRecordOrNamesTheFault)
{
    for (const ParseCase& expected : cases) {
        std::string label;
        // Arguments are cut to 12 characters because some rows hold ones about as long as the
        // limit.
        for (const std::string& arg : expected.args) {
            label += "[" + arg.substr(0, 12) + "]";
        }
        SCOPED_TRACE(label);
        // One record serves all rows, so a parse that failed to clear a field would show here: the
        // row after the one with both files expects empty arguments and no file index.
        static PipeCommand command;
        const ParseOutcome found = parse(expected.args, &command);
        EXPECT_EQ(found.verdict, expected.verdict);
        EXPECT_EQ(found.faultIndex, expected.faultIndex);
        EXPECT_EQ(found.lhsComplete, expected.lhsComplete);
        EXPECT_EQ(command.lhsProgram, expected.lhsProgram);
        EXPECT_EQ(command.inFileIndex, expected.inFileIndex);
        // The remaining fields are compared only for these two verdicts. After PARSE_TOO_LONG, or
        // a help, version or usage verdict, just lhsProgram and inFileIndex are checked.
        if (expected.verdict == PARSE_ACCEPTED || expected.verdict == PARSE_IMPROPER) {
            EXPECT_EQ(command.lhsArgs, expected.lhsArgs);
            EXPECT_EQ(command.rhsProgram, expected.rhsProgram);
            EXPECT_EQ(command.rhsArgs, expected.rhsArgs);
            EXPECT_EQ(command.outFileIndex, expected.outFileIndex);
        }
    }
}

TEST(ParsePipeCommand, NeverWritesPastATextBuffer)
{
    // Many short arguments that together pass the limit: the parse must
    // stop at the one that would overflow, leaving every text terminated.
    const size_t fitting = (LIMIT - 2) / 3;
    // The ten arguments beyond those that fit bring at least 28 characters too many, enough to
    // show a parse that keeps on writing.
    std::vector<std::string> args = {"p1"};
    for (size_t i = 0; i < fitting + 10; ++i) {
        args.push_back("ab");
    }
    // With these two the line is well formed, so its length is the only reason to refuse it.
    args.push_back("|");
    args.push_back("p2");
    static PipeCommand command;
    const ParseOutcome found = parse(args, &command);
    EXPECT_EQ(found.verdict, PARSE_TOO_LONG);
    // "p1" and that many times " ab" fit; one more would pass the limit.
    EXPECT_EQ(found.faultIndex, static_cast<int>(2 + fitting));
    // Each " ab" takes three characters. The division that gives fitting leaves at most two spare,
    // too few for another.
    EXPECT_EQ(strlen(command.lhsProgram) + strlen(command.lhsArgs), 2 + 3 * fitting);
}

TEST(ParsePipeCommand, RecordsWhereEachProgramsWordsStand)
{
    const struct {
        // Ranges are half open and begin with the program itself. In the second row {6, 9} covers
        // p2, b and c, and stops at the ">" at 9. In the third, ">" before the bar and "<" after
        // it are ordinary words and stay inside the ranges.
        std::vector<std::string> args;
        WordRange lhs;
        WordRange rhs;
    } rangeCases[] = {
        {{"p1", "|", "p2"}, {1, 2}, {3, 4}},
        {{"p1", "a", "<", "in", "|", "p2", "b", "c", ">", "out"}, {1, 3}, {6, 9}},
        {{"p1", ">", "x", "|", "p2", "<", "y"}, {1, 4}, {5, 8}},
    };
    for (const auto& expected : rangeCases) {
        static PipeCommand command;
        // A refused line ends the test here, since the shared record's ranges would then mean
        // nothing.
        ASSERT_EQ(parse(expected.args, &command).verdict, PARSE_ACCEPTED);
        EXPECT_EQ(command.lhsWords.first, expected.lhs.first);
        EXPECT_EQ(command.lhsWords.end, expected.lhs.end);
        EXPECT_EQ(command.rhsWords.first, expected.rhs.first);
        EXPECT_EQ(command.rhsWords.end, expected.rhs.end);
    }
}

TEST(Program2Index, FindsProgram2AmongWordsAsWritten)
{
    const struct {
        // The word after "<" is taken as in_file whatever it is, so in the third row the first "|"
        // is a file name and the second is the bar. The result is -1 when something else stands
        // where the bar must be, or when no word follows it.
        std::vector<const char*> words;
        int index;
    } placeCases[] = {
        {{"pipepair", "p1", "a", "|", "p2"}, 4},
        {{"pipepair", "p1", "<", "in", "|", "p2"}, 5},
        {{"pipepair", "p1", "<", "|", "|", "p2"}, 5},
        {{"pipepair", "p1", "<", "in", "x", "|", "p2"}, -1},
        {{"pipepair", "p1", "|"}, -1},
        {{"pipepair", "p1", "a"}, -1},
    };
    for (const auto& expected : placeCases) {
        // program2Index receives the words as an untyped pointer and reads them only through this
        // function, which must cast back to the type passed below.
        const auto operatorAt = [](const void* words, int index) {
            const char* word = static_cast<const char* const*>(words)[index];
            // Only a word that is a single operator character counts; "||" or "<x" gives '\0' like
            // any other word.
            return word[1] == '\0' && strchr("<|>", word[0]) != nullptr ? word[0] : '\0';
        };
        EXPECT_EQ(program2Index(static_cast<int>(expected.words.size()), expected.words.data(),
                                operatorAt),
                  expected.index);
    }
}

TEST(ParsePipeCommand, QuotesWhatCmdActsOnOnlyInMatchedNames)
{
    const char* argv[] = {"pipepair", "p1", "a&b.txt", "a&b.txt", "(x)", "|", "p2"};
    // Runs parallel to argv, one flag for each word including the tool's name. The same text
    // stands at 2 and 3 but only 2 is flagged, so the quotes must come from the flag and not from
    // the text.
    const bool expanded[] = {false, false, true, false, true, false, false};
    static PipeCommand command;
    ASSERT_EQ(parsePipeCommand(7, argv, expanded, &command).verdict, PARSE_ACCEPTED);
    EXPECT_STREQ(command.lhsArgs, " \"a&b.txt\" a&b.txt \"(x)\"");
}
