#include "command_line.h"

#include "call_text.h"
#include "visible_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

char operatorOf(const char* word)
{
    const bool alone = word[0] != '\0' && word[1] == '\0';
    return alone && strchr("<|>", word[0]) != nullptr ? word[0] : '\0';
}

char operatorInVector(const void* words, int index)
{
    return operatorOf(static_cast<const char* const*>(words)[index]);
}

// Where the grammar puts each part of the vector, and the first fault in the
// order the parse meets it. An index that was not reached is -1.
struct PipelineShape {
    // program1's arguments end at the first "<" or "|", or at the end.
    int lhsEnd;
    int inFileIndex;
    int pipeIndex;
    // program2's arguments end at the first ">", or at the end; -1 when
    // there is no program2.
    int rhsEnd;
    int outFileIndex;
    ParseVerdict verdict;
    int faultIndex;
    bool lhsComplete;
};

PipelineShape faulted(PipelineShape shape, int index, bool lhsComplete)
{
    shape.verdict = PARSE_IMPROPER;
    shape.faultIndex = index;
    shape.lhsComplete = lhsComplete;
    return shape;
}

int scanTo(int from, int count, const void* words, OperatorAt operatorAt, const char* ends)
{
    int k = from;
    while (k < count &&
           (operatorAt(words, k) == 0 || strchr(ends, operatorAt(words, k)) == nullptr)) {
        ++k;
    }
    return k;
}

PipelineShape shapeOf(int count, const void* words, OperatorAt operatorAt)
{
    PipelineShape shape = {-1, -1, -1, -1, -1, PARSE_ACCEPTED, 0, false};
    shape.lhsEnd = scanTo(2, count, words, operatorAt, "<|");
    const int i = shape.lhsEnd;
    if (i >= count) {
        return faulted(shape, count, false);
    }
    if (operatorAt(words, i) == '<') {
        if (i + 2 >= count) {
            return faulted(shape, count, false);
        }
        shape.inFileIndex = i + 1;
        if (operatorAt(words, i + 2) != '|') {
            return faulted(shape, i + 2, true);
        }
        shape.pipeIndex = i + 2;
    } else {
        shape.pipeIndex = i;
    }
    const int pipe = shape.pipeIndex;
    shape.lhsComplete = true;
    if (pipe + 1 == count) {
        return faulted(shape, count, true);
    }
    shape.rhsEnd = scanTo(pipe + 2, count, words, operatorAt, ">");
    const int j = shape.rhsEnd;
    if (j < count) {
        if (j + 1 == count) {
            return faulted(shape, count, true);
        }
        // Nothing after out_file may be dropped unseen: a wildcard that
        // matched several files, or a word meant for program2.
        if (j + 2 < count) {
            return faulted(shape, j + 2, true);
        }
        shape.outFileIndex = j + 1;
    }
    return shape;
}

// A program's command line, grown word by word within the limit.
struct CommandText {
    char* line;
    size_t length;
};

// Copies the program's name and writes it as its command line's first
// word, when that fits on its own; args then points past it.
bool startCommandText(CommandText* text, char* program, char* cmdLine, char** args,
                      const char* name)
{
    const size_t length = programWordLength(name);
    if (length > MAX_COMMAND_LINE_LENGTH) {
        return false;
    }
    memcpy(program, name, strlen(name) + 1);
    *args = writeProgramWord(cmdLine, name);
    **args = '\0';
    *text = CommandText{cmdLine, length};
    return true;
}

// Appends one blank and the argument when the command line still fits.
bool appendArgument(CommandText* text, const char* argument, bool expanded)
{
    const size_t length = 1 + argumentWordLength(argument, expanded);
    if (text->length + length > MAX_COMMAND_LINE_LENGTH) {
        return false;
    }
    char* end = text->line + text->length;
    *end++ = ' ';
    *writeArgumentWord(end, argument, expanded) = '\0';
    text->length += length;
    return true;
}

// Fills the program's name, its command line and its list from the vector;
// on the first word that would pass the limit returns its index, else 0.
int fillCommandText(char* program, char* cmdLine, char** args, WordRange words,
                    const char* const* argv, const bool* expanded)
{
    CommandText text;
    if (!startCommandText(&text, program, cmdLine, args, argv[words.first])) {
        return words.first;
    }
    for (int k = words.first + 1; k < words.end; ++k) {
        if (!appendArgument(&text, argv[k], expanded != nullptr && expanded[k])) {
            return k;
        }
    }
    return 0;
}

void clearTexts(PipeCommand* command)
{
    command->texts[0] = '\0';
    command->lhsProgram = command->texts;
    command->lhsArgs = command->texts;
    command->lhsCmdLine = command->texts;
    command->rhsProgram = command->texts;
    command->rhsArgs = command->texts;
    command->rhsCmdLine = command->texts;
}

size_t boundedRoom(size_t room)
{
    return room < TEXT_BUFFER_SIZE ? room : TEXT_BUFFER_SIZE;
}

// The most that the words' command line can take: the name with its
// quotes, then for each argument a blank and at most twice its characters
// and two quotes, and a terminator.
size_t commandLineRoom(WordRange words, const char* const* argv)
{
    size_t room = 3 + strlen(argv[words.first]);
    for (int k = words.first + 1; k < words.end && room < TEXT_BUFFER_SIZE; ++k) {
        room += 3 + 2 * strlen(argv[k]);
    }
    return boundedRoom(room);
}

// Gives each text its room, one after the other: a program's name, then
// its command line.
char* layOutTexts(char* next, char** program, char** cmdLine, WordRange words,
                  const char* const* argv)
{
    *program = next;
    next += boundedRoom(strlen(argv[words.first]) + 1);
    *cmdLine = next;
    return next + commandLineRoom(words, argv);
}

ParseOutcome outcome(ParseVerdict verdict, int faultIndex, bool lhsComplete)
{
    return ParseOutcome{verdict, faultIndex, lhsComplete};
}

ParseOutcome outcomeOf(const PipelineShape& shape)
{
    return outcome(shape.verdict, shape.faultIndex, shape.lhsComplete);
}

// Only a lone word is an option, so a program of that name still runs
// whenever it has a pipeline around it.
ParseVerdict informationAskedFor(int argc, const char* const* argv)
{
    if (argc != 2) {
        return PARSE_ACCEPTED;
    }
    const char* word = argv[1];
    if (strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0 || strcmp(word, "/?") == 0) {
        return PARSE_HELP;
    }
    if (strcmp(word, "--version") == 0) {
        return PARSE_VERSION;
    }
    return PARSE_ACCEPTED;
}

} // namespace

int program2Index(int count, const void* words, OperatorAt operatorAt)
{
    const PipelineShape shape = shapeOf(count, words, operatorAt);
    return shape.pipeIndex >= 0 && shape.pipeIndex + 1 < count ? shape.pipeIndex + 1 : -1;
}

// A text too long is reported at the word that passes the limit, before
// any fault of the grammar that lies further on.
ParseOutcome parsePipeCommand(int argc, const char* const* argv, const bool* expanded,
                              PipeCommand* command)
{
    clearTexts(command);
    command->inFileIndex = -1;
    command->outFileIndex = -1;
    command->lhsWords = WordRange{1, 1};
    command->rhsWords = WordRange{-1, -1};
    if (argc == 1) {
        return outcome(PARSE_USAGE, 0, false);
    }
    const ParseVerdict information = informationAskedFor(argc, argv);
    if (information != PARSE_ACCEPTED) {
        return outcome(information, 0, false);
    }

    const PipelineShape shape = shapeOf(argc, argv, operatorInVector);
    command->lhsWords = WordRange{1, shape.lhsEnd};
    char* const rhsTexts = layOutTexts(command->texts, &command->lhsProgram, &command->lhsCmdLine,
                                       command->lhsWords, argv);
    // The right side's texts stay empty until its words are known.
    *rhsTexts = '\0';
    command->rhsProgram = rhsTexts;
    command->rhsArgs = rhsTexts;
    command->rhsCmdLine = rhsTexts;
    const int lhsTooLong = fillCommandText(command->lhsProgram, command->lhsCmdLine,
                                           &command->lhsArgs, command->lhsWords, argv, expanded);
    if (lhsTooLong != 0) {
        return outcome(PARSE_TOO_LONG, lhsTooLong, false);
    }
    command->inFileIndex = shape.inFileIndex;
    if (shape.rhsEnd < 0) {
        return outcomeOf(shape);
    }
    command->rhsWords = WordRange{shape.pipeIndex + 1, shape.rhsEnd};
    layOutTexts(rhsTexts, &command->rhsProgram, &command->rhsCmdLine, command->rhsWords, argv);
    const int rhsTooLong = fillCommandText(command->rhsProgram, command->rhsCmdLine,
                                           &command->rhsArgs, command->rhsWords, argv, expanded);
    if (rhsTooLong != 0) {
        return outcome(PARSE_TOO_LONG, rhsTooLong, true);
    }
    command->outFileIndex = shape.outFileIndex;
    return outcomeOf(shape);
}

namespace {

#ifndef PIPEPAIR_VERSION
#error "the build passes the project's version as PIPEPAIR_VERSION"
#endif

const char HELP_TEXT[] =
    "\n"
    "Runs program1 and program2 without a shell, the standard output of\n"
    "program1 joined to the standard input of program2 by a pipe. \"< in_file\"\n"
    "and \"> out_file\" are optional; without them program1 reads the standard\n"
    "input of pipepair and program2 writes its standard output.\n"
    "\n"
    "Each of <, | and > must reach pipepair as an argument of its own: escape\n"
    "it with a caret in cmd.exe (^<  ^|  ^>), quote it in a POSIX shell\n"
    "('<'  '|'  '>'). Only the bare character is an operator. Nothing may\n"
    "follow out_file.\n"
    "\n"
    "Each word reaches its program as given: the LHS and RHS lines show each\n"
    "program's command line, a word quoted where it holds a blank, a tab or a\n"
    "double quote, or is empty. A command line may hold 32,766 characters on\n"
    "Windows, 262,143 elsewhere.\n"
    "\n"
    "Options, each only as the one argument:\n"
    "  --help, -h, /?  write this text\n"
    "  --version       write the version\n"
    "\n"
    "Exit status: 0 once program2 has ended, whatever either program returned;\n"
    "1 after the usage text alone, a refused command line or a failed operation.\n"
    "\n"
    "The manual: \"man pipepair\"; in the Windows .zip, README.txt.\n";

// The version is joined to its neighbours as adjacent literals, so the macro has to be a string
// literal.
const char VERSION_TEXT[] = "pipepair " PIPEPAIR_VERSION "\n"
                            "Copyright (c) 2026 the pipepair developers. MIT License.\n";

// "LHS of Pipe: " or "RHS of Pipe: ", the program's command line as the
// program gets it, and the operator with its file when one was given.
void writeSideLine(const char* label, const char* cmdLine, const char* op, const char* file)
{
    OutputLine line;
    startLine(&line, stderr);
    addText(&line, label);
    addName(&line, cmdLine);
    if (file != nullptr) {
        addText(&line, op);
        addName(&line, file);
    }
    addText(&line, "\n");
    sendLine(&line);
}

const char* fileAt(char** argv, int index)
{
    // Index 0 is the tool's own name and -1 stands for no file, so neither gives a name.
    return index > 0 ? argv[index] : nullptr;
}

void writeTooLong(int index)
{
    OutputLine line;
    startLine(&line, stderr);
    addText(&line, "Command-line too long at index ");
    addNumber(&line, index);
    addText(&line, " (a program's command line may hold at most ");
    addNumber(&line, static_cast<int>(MAX_COMMAND_LINE_LENGTH));
    addText(&line, " characters).\n");
    sendLine(&line);
}

// Asked for, so it goes to standard output, where a pager can read it; a
// text that could not be written all the same ends with status 1.
[[noreturn]] void answer(const ParseOutcome& found)
{
    if (found.verdict == PARSE_HELP) {
        fputs(USAGE_TEXT, stdout);
        fputs(HELP_TEXT, stdout);
    } else {
        fputs(VERSION_TEXT, stdout);
    }
    const bool written = fflush(stdout) == 0 && ferror(stdout) == 0;
    exit(written ? 0 : 1);
}

[[noreturn]] void refuse(const ParseOutcome& found)
{
    switch (found.verdict) {
    case PARSE_USAGE:
        writeText(stderr, USAGE_TEXT);
        break;
    case PARSE_TOO_LONG:
        writeTooLong(found.faultIndex);
        break;
    default:
        writeNumbered(stderr, "Improper command-line at index ", found.faultIndex, ".\n");
        break;
    }
    exit(1);
}

} // namespace

void parseCommandLine(int argc, char** argv, const bool* expanded, PipeCommand* command)
{
    const ParseOutcome found = parsePipeCommand(argc, argv, expanded, command);
    if (found.verdict == PARSE_HELP || found.verdict == PARSE_VERSION) {
        answer(found);
    }
    if (found.lhsComplete) {
        writeSideLine("LHS of Pipe: ", command->lhsCmdLine, " < ",
                      fileAt(argv, command->inFileIndex));
    }
    if (found.verdict != PARSE_ACCEPTED) {
        refuse(found);
    }
    writeSideLine("RHS of Pipe: ", command->rhsCmdLine, " > ", fileAt(argv, command->outFileIndex));
}
