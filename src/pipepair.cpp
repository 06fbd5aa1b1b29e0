#include "command_line.h"
#include "pipeline.h"

int main(int argc, char** argv)
{
    LaunchRecords run;
    prepareLaunch(&run);
    const PipeCommand command = parseCommandLine(argc, argv);
    launchPipe(command, argv, &run);
    return 0;
}
