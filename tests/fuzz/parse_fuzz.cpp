// Drives the parse core with arbitrary argument vectors and checks the
// record it fills on every input. The input's bytes, split at each zero byte,
// are the arguments after the tool's name, so a fuzzer reaches any count,
// empty and over-long arguments, and operators in any position.
#include "call_text.h"
#include "command_line.h"
#include "platform/word_split.h"
#include "visible_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t MAX_ARGUMENTS = 4096;

void check(bool holds)
{
    if (!holds) {
        abort();
    }
}

bool isTerminatedText(const char* text)
{
    return memchr(text, '\0', TEXT_BUFFER_SIZE) != nullptr;
}

bool isArgumentList(const char* list)
{
    return list[0] == '\0' || list[0] == ' ';
}

bool isOperator(const char* argument, char op)
{
    return argument[0] == op && argument[1] == '\0';
}

// The arguments, each in an allocation of its own length so that a read past
// its terminator is caught.
struct ArgumentVector {
    std::vector<std::vector<char>> storage;
    std::vector<const char*> pointers;
};

void buildArguments(const uint8_t* data, size_t size, ArgumentVector* args)
{
    static const char toolName[] = "pipepair";
    args->storage.emplace_back(toolName, toolName + sizeof(toolName));
    size_t start = 0;
    while (start < size && args->storage.size() < MAX_ARGUMENTS) {
        const uint8_t* zero = static_cast<const uint8_t*>(memchr(data + start, 0, size - start));
        const size_t end = zero == nullptr ? size : static_cast<size_t>(zero - data);
        std::vector<char> argument(end - start + 1, '\0');
        memcpy(argument.data(), data + start, end - start);
        args->storage.push_back(std::move(argument));
        start = end + 1;
    }
    for (const std::vector<char>& argument : args->storage) {
        args->pointers.push_back(argument.data());
    }
    args->pointers.push_back(nullptr);
}

// A set position follows its operator inside the vector, whatever the
// outcome; an accepted in_file is followed by the pipe argument.
void checkFilePositions(const ParseOutcome& found, const PipeCommand& command, int argc,
                        const char* const* argv)
{
    if (command.inFileIndex > 0) {
        check(command.inFileIndex >= 3 && command.inFileIndex < argc);
        check(isOperator(argv[command.inFileIndex - 1], '<'));
        check(found.verdict != PARSE_ACCEPTED ||
              (command.inFileIndex + 1 < argc && isOperator(argv[command.inFileIndex + 1], '|')));
    } else {
        check(command.inFileIndex == -1);
    }
    if (command.outFileIndex > 0) {
        check(command.outFileIndex >= 5 && command.outFileIndex < argc);
        // Nothing follows out_file in an accepted command line.
        check(found.verdict != PARSE_ACCEPTED || command.outFileIndex == argc - 1);
        check(isOperator(argv[command.outFileIndex - 1], '>'));
        check(command.outFileIndex > command.inFileIndex + 3);
    } else {
        check(command.outFileIndex == -1);
    }
}

// A program's command line is its name's word and its argument list, and
// splits into the very words the caller gave, by the rules a program's
// run-time splits it by. A program's name with a double quote is refused
// after the parse.
void checkWordsComeBack(const char* program, const char* args, const char* cmdLine, WordRange words,
                        const char* const* argv)
{
    static char text[TEXT_BUFFER_SIZE + 1];
    static char* split[TEXT_BUFFER_SIZE / 2 + 2];
    check(args == cmdLine + programWordLength(program));
    if (strchr(program, '"') != nullptr) {
        return;
    }
    const int count =
        splitCommandLine(cmdLine, text, sizeof(text), split, TEXT_BUFFER_SIZE / 2 + 2);
    check(count == words.end - words.first);
    for (int k = 0; k < count; ++k) {
        check(strcmp(split[k], argv[words.first + k]) == 0);
    }
}

void checkRecord(const ParseOutcome& found, const PipeCommand& command, int argc,
                 const char* const* argv)
{
    check(isTerminatedText(command.lhsProgram) && isTerminatedText(command.lhsArgs));
    check(isTerminatedText(command.rhsProgram) && isTerminatedText(command.rhsArgs));
    check(isArgumentList(command.lhsArgs) && isArgumentList(command.rhsArgs));
    // Each command line, with its quotes and escapes, fits.
    check(strlen(command.lhsCmdLine) <= MAX_COMMAND_LINE_LENGTH);
    check(strlen(command.rhsCmdLine) <= MAX_COMMAND_LINE_LENGTH);
    check(found.faultIndex >= 0 && found.faultIndex <= argc);
    checkFilePositions(found, command, argc, argv);
    if (found.verdict == PARSE_USAGE) {
        check(argc == 1);
    }
    if (found.verdict == PARSE_HELP || found.verdict == PARSE_VERSION) {
        check(argc == 2 && argv[1][0] != '\0');
    }
    if (found.verdict != PARSE_ACCEPTED) {
        return;
    }
    check(found.lhsComplete);
    check(strcmp(command.lhsProgram, argv[1]) == 0);
    checkWordsComeBack(command.lhsProgram, command.lhsArgs, command.lhsCmdLine, command.lhsWords,
                       argv);
    checkWordsComeBack(command.rhsProgram, command.rhsArgs, command.rhsCmdLine, command.rhsWords,
                       argv);
}

// The failure text around every argument, as the launch would build it.
void checkCallTexts(int argc, const char* const* argv)
{
    char errText[CALL_TEXT_SIZE];
    for (int i = 0; i < argc; ++i) {
        formatCallText(errText, "CreateFile", argv[i]);
        const size_t length = strnlen(errText, sizeof(errText));
        check(length < sizeof(errText));
        check(strncmp(errText, "CreateFile(", 11) == 0 && errText[length - 1] == ')');
    }
}

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// Every argument as the tool's lines show it: no control character left, and
// each one taken by a caret and one printable character.
void checkVisibleNames(int argc, const char* const* argv)
{
    for (int i = 0; i < argc; ++i) {
        std::vector<char> shown(2 * strlen(argv[i]) + 1);
        FILE* stream = fmemopen(shown.data(), shown.size(), "w");
        check(stream != nullptr);
        OutputLine line;
        startLine(&line, stream);
        addName(&line, argv[i]);
        sendLine(&line);
        const long length = ftell(stream);
        fclose(stream);
        size_t controls = 0;
        for (const char* p = argv[i]; *p != '\0'; ++p) {
            controls += isControl(static_cast<unsigned char>(*p)) ? 1 : 0;
        }
        check(length >= 0 && static_cast<size_t>(length) == strlen(argv[i]) + controls);
        for (long k = 0; k < length; ++k) {
            check(!isControl(static_cast<unsigned char>(shown[k])));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ArgumentVector args;
    buildArguments(data, size, &args);
    const int argc = static_cast<int>(args.storage.size());
    // Arguments of odd length stand for names a wildcard matched, which the
    // lists quote where cmd.exe would act on them.
    static bool expanded[MAX_ARGUMENTS];
    for (int k = 0; k < argc; ++k) {
        expanded[k] = strlen(args.pointers[k]) % 2 == 1;
    }
    static PipeCommand command;
    const ParseOutcome found = parsePipeCommand(argc, args.pointers.data(), expanded, &command);
    checkRecord(found, command, argc, args.pointers.data());
    checkCallTexts(argc, args.pointers.data());
    checkVisibleNames(argc, args.pointers.data());
    return 0;
}
