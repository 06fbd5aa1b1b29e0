// Sets the thread's last error code and reports a failure, so that tests can
// see the fatal report for any code and description:
//   report_probe CODE DESCRIPTION
#include "fatal_error.h"
#include "platform/services.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    SetLastError(static_cast<DWORD>(strtoul(argv[1], nullptr, 0)));
    printError(argv[2]);
}
