#pragma once

#include <windows.h>

// CreateFileA for a name of any length. The 8-bit call stops at MAX_PATH
// whatever the manifest says, and takes no \\?\ name beyond it either; a
// name whose absolute form is longer is opened through the wide call, in
// its \\?\ form, with the same access, sharing, disposition and attributes.
// Any other name goes to CreateFileA as it is.
HANDLE WINAPI createFileAnyLengthA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                   LPSECURITY_ATTRIBUTES securityAttributes,
                                   DWORD creationDisposition, DWORD flagsAndAttributes,
                                   HANDLE templateFile);
