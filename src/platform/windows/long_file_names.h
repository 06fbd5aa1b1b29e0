#pragma once

#include <windows.h>

// How openFileAnyLength (platform/file_open.h) opens a name on Windows.
// The 8-bit call stops at MAX_PATH whatever the manifest says, and takes no
// \\?\ name beyond it either; a name whose absolute form is longer is
// opened through the wide call, in its \\?\ form, with the same access,
// sharing, disposition and attributes. Any other name goes to CreateFileA
// as it is.
enum NameForm {
    NAME_FITS_8_BIT_CALL,
    NAME_EXTENDED,
    NAME_FAILED,
};

// The form in which the name can be opened: as it is, by the 8-bit call;
// through the wide call, with *extended pointing to the name's \\?\ form
// until the next call; or not at all, with the last error set.
NameForm fileNameForm(const char* name, const wchar_t** extended);
