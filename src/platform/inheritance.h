#pragma once

// The platform's own headers, not services.h: the files that give this rule
// include it too.
#ifdef _WIN32
#include <windows.h>
#else
#include "posix/win32_services.h"
#endif

// Whether a child can be given this handle in its handle list: the list
// takes only real, inheritable handles. A caller may have started the tool
// without one of its standard handles (a GUI program's child has none), or,
// before Windows 8, with a console's pseudo handle, which is no real handle.
bool canBeInherited(HANDLE handle);
