/*
 * Runs parsePipeCommand over argument lists and compares its outcome and the record it fills with
 * the expected values. A table covers accepted commands, options, misplaced or absent words and
 * texts around the length limit, and one loop checks every row with a fresh record. A separate
 * test builds a long list of short arguments to see where the parse stops and what it leaves in
 * the record.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row gives the arguments, the outcome expected from the parse and the state expected in the
// record, which a failed parse may leave partly filled.
struct ParseCase {
    std::vector<std::string> args; // after the tool's own name
    ParseFault fault;
    // Counts as argv does, with the tool's name at 0. It is 0 when no argument is at fault, and
    // equals the argument count when a needed one is absent: for p1 alone there are two entries,
    // so the fault is at 2.
    int faultIndex;
    // True in the rows where the parse got as far as the pipe sign after the left program, or met
    // another argument after the input file's name; a list that ends at that name leaves it false.
    bool lhsComplete;
    // The name without the quotes that a blank or tab calls for, although they count toward the
    // limit: a 97-character name with a blank already fills all 99.
    std::string lhsProgram;
    // Each argument follows a space of its own, so an empty argument shows as a single space and
    // the text is empty when there are no arguments.
    std::string lhsArgs;
    // Position in argv, or -1 while no input file is recorded. It stays -1 for p1 < in, where the
    // list ends before the left side is complete.
    int inFileIndex;
    std::string rhsProgram;
    std::string rhsArgs;
    // Position in argv, or -1. An argument after the output file's name makes the parse fail and
    // leaves this at -1, even though a name was given.
    int outFileIndex;
};

// Puts a tool name in front, so args[k] becomes argv[k + 1] and the expected positions count from
// there. The pointers refer to the strings in args, which must stay unchanged during the call.
ParseOutcome parse(const std::vector<std::string>& args, PipeCommand* command)
{
    std::vector<const char*> argv = {"pipepair"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return parsePipeCommand(static_cast<int>(argv.size()), argv.data(), nullptr, command);
}

// Defined ahead of the table because the rows copy it: objects in one source file are initialised
// in the order of their definitions.
const std::string x99(99, 'x');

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
    {{"p1", "", "|", "p2"}, PARSE_ACCEPTED, 0, true, "p1", " ", -1, "p2", "", -1},
    {{"p1", "a b", "|", "p2"}, PARSE_ACCEPTED, 0, true, "p1", " a b", -1, "p2", "", -1},
    {{"", "|", "p2"}, PARSE_ACCEPTED, 0, true, "", "", -1, "p2", "", -1},
    // A command line of 99 characters fits; one more character is refused
    // at the argument that would pass the limit.
    {{x99, "|", "p2"}, PARSE_ACCEPTED, 0, true, x99, "", -1, "p2", "", -1},
    {{x99 + "x", "|", "p2"}, PARSE_TOO_LONG, 1, false, "", "", -1, "", "", -1},
    {{"p1", std::string(96, 'a'), "|", "p2"},
     PARSE_ACCEPTED, 0, true, "p1", " " + std::string(96, 'a'), -1, "p2", "", -1},
    {{"p1", "a", std::string(95, 'b'), "<", "in", "|", "p2"},
     PARSE_TOO_LONG, 3, false, "p1", " a", -1, "", "", -1},
    {{"p1", "|", "p2", std::string(96, 'c'), ">", "out"},
     PARSE_ACCEPTED, 0, true, "p1", "", -1, "p2", " " + std::string(96, 'c'), 6},
    {{"p1", "<", "in", "|", x99 + "y"}, PARSE_TOO_LONG, 5, true, "p1", "", 3, "", "", -1},
    {{"p1", "|", "p2", "c", std::string(95, 'd')},
     PARSE_TOO_LONG, 5, true, "p1", "", -1, "p2", " c", -1},
    // A name with a blank or a tab is quoted in its command line, and its
    // two quotes count.
    {{"p 1" + std::string(94, 'x'), "|", "p2"},
     PARSE_ACCEPTED, 0, true, "p 1" + std::string(94, 'x'), "", -1, "p2", "", -1},
    {{"p 1" + std::string(95, 'x'), "|", "p2"}, PARSE_TOO_LONG, 1, false, "", "", -1, "", "", -1},
    {{"p\t1", std::string(93, 'a'), "|", "p2"},
     PARSE_ACCEPTED, 0, true, "p\t1", " " + std::string(93, 'a'), -1, "p2", "", -1},
    {{"p1", "|", "p 2", std::string(94, 'c')},
     PARSE_TOO_LONG, 4, true, "p1", "", -1, "p 2", "", -1},
};
// clang-format on

} // namespace

// Checks the fault, its position and the record together, since a refused command must also leave
// the parts read before the fault as the row states.
TEST(ParsePipeCommand, FillsTheRecordOrNamesTheFault)
{
    for (const ParseCase& expected : cases) {
        std::string label;
        for (const std::string& arg : expected.args) {
            // Each argument is cut to 12 characters, which keeps the trace of a failing row
            // readable when an argument is near the limit.
            label += "[" + arg.substr(0, 12) + "]";
        }
        SCOPED_TRACE(label);
        // A new record for each row keeps values from an earlier parse out of the comparison.
        PipeCommand command;
        const ParseOutcome found = parse(expected.args, &command);
        EXPECT_EQ(found.fault, expected.fault);
        EXPECT_EQ(found.faultIndex, expected.faultIndex);
        EXPECT_EQ(found.lhsComplete, expected.lhsComplete);
        EXPECT_EQ(command.lhsProgram, expected.lhsProgram);
        EXPECT_EQ(command.inFileIndex, expected.inFileIndex);
        // The other outcomes compare only the left program and the input file's position from the
        // record, so the remaining texts in a row such as PARSE_TOO_LONG are not checked.
        if (expected.fault == PARSE_ACCEPTED || expected.fault == PARSE_IMPROPER) {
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
    std::vector<std::string> args = {"p1"};
    // 200 arguments of three characters each, space included, would need 602 characters with p1,
    // far more than the limit of 99.
    for (int i = 0; i < 200; ++i) {
        args.push_back("ab");
    }
    args.push_back("|");
    args.push_back("p2");
    PipeCommand command;
    const ParseOutcome found = parse(args, &command);
    // The fault must be found before the pipe sign is reached. The first ab is at position 2, so
    // the 33rd is at 34.
    EXPECT_EQ(found.fault, PARSE_TOO_LONG);
    // "p1" and 32 times " ab" make 98 characters; the 33rd would pass 99.
    EXPECT_EQ(found.faultIndex, 2 + 32);
    // A total of 98 shows that the refused argument left nothing behind, not even its leading
    // space, which alone would still have fitted.
    EXPECT_EQ(strlen(command.lhsProgram) + strlen(command.lhsArgs), 98u);
}
