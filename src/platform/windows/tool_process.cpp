// The tool's own process on Windows. A caller may start the tool with no
// standard input at all (a service, a scheduler, a GUI program's helper: a
// NULL handle). program1 would get none either, and a program that has a
// console of its own reads that console's input instead, which never ends
// when the console has no window. So before main a missing standard input
// becomes the NUL device, as the POSIX layer fills a closed standard
// descriptor with /dev/null: program1 reads an end of input at once. A
// missing output or error only loses what is written there, as before.

#include <windows.h>

namespace {

bool fillMissingStandardInput()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input != nullptr && input != INVALID_HANDLE_VALUE) {
        return true;
    }
    // Inheritable, as a caller's standard handle is: a child's handle list
    // takes only such handles.
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    const HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return nul != INVALID_HANDLE_VALUE && SetStdHandle(STD_INPUT_HANDLE, nul);
}

[[maybe_unused]] const bool standardInputFilled = fillMissingStandardInput();

} // namespace
