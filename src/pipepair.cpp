#include "argument_checks.h"
#include "command_line.h"
#include "pipeline.h"

int main(int argc, char** argv)
{
    LaunchRecords run;
    prepareLaunch(&run);
    // An argument the vector does not hold as given may have become another
    // name, or several through a wildcard: nothing of the vector is shown
    // or used then, not even the grammar's verdict on it.
    refuseUnrepresentableArguments();
    const PipeCommand command = parseCommandLine(argc, argv);
    refuseUnsafeShellArguments(command, argc, argv);
    launchPipe(command, argv, &run);
    return 0;
}
