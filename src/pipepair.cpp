#include "argument_checks.h"
#include "command_line.h"
#include "pipeline.h"
#include "platform/arguments.h"

#include <stdio.h>

int main(int argc, char** argv)
{
    // Each line leaves at once, as a caller waiting for the process ids
    // needs: the Windows run-time buffers standard error when it is no
    // console.
    setvbuf(stderr, nullptr, _IONBF, 0);
    LaunchRecords run;
    const ToolArguments arguments = toolArguments(argc, argv, program2Index);
    // An argument the vector does not hold as given may have become another
    // name, or several through a wildcard: nothing of the vector is shown
    // or used then, not even the grammar's verdict on it.
    refuseIncompleteArguments(arguments);
    // As long as the system allows a command line, so not on the stack.
    static PipeCommand command;
    parseCommandLine(arguments.count, arguments.words, arguments.expanded, &command);
    refuseUnsafeArguments(command, arguments);
    launchPipe(command, arguments.words, &run);
    return 0;
}
