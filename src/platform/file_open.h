#pragma once

// The platform's own headers, not services.h: the files that define this
// service include it too, and the test build renames it (seam/services.txt).
#ifdef _WIN32
#include <windows.h>
#else
#include "posix/win32_services.h"
#endif

// CreateFileA, with its parameters and results, for a name of any length.
// Windows' 8-bit call stops at MAX_PATH whatever the manifest says, so a
// longer name goes through the wide call (windows/long_file_names.cpp);
// the POSIX layer's CreateFileA takes a name of any length as it is.
// Unshared (share mode 0), it refuses a file that is one of the tool's own
// standard handles with a sharing violation (on POSIX EBUSY), before an
// existing file is emptied, on either platform: a caller's open of it need
// not take part in the system's sharing check (windows/file_open.cpp).
HANDLE openFileAnyLength(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                         LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                         DWORD flagsAndAttributes, HANDLE templateFile);
