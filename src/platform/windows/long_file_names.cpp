#include "long_file_names.h"

#include <wchar.h>

namespace {

// The longest name the wide calls take, with its terminator.
constexpr DWORD MAX_WIDE_PATH = 32768;

wchar_t wideName[MAX_WIDE_PATH];
wchar_t absoluteName[MAX_WIDE_PATH];
wchar_t extendedName[MAX_WIDE_PATH];

const wchar_t EXTENDED_PREFIX[] = L"\\\\?\\";
const wchar_t EXTENDED_UNC_PREFIX[] = L"\\\\?\\UNC\\";
const wchar_t DEVICE_PREFIX[] = L"\\\\.\\";

bool startsWith(const wchar_t* text, const wchar_t* prefix)
{
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

// Puts "prefix" and "name" into extendedName; fails with the code that a
// name too long for any call gets.
NameForm extend(const wchar_t* prefix, const wchar_t* name)
{
    if (wcslen(prefix) + wcslen(name) >= MAX_WIDE_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return NAME_FAILED;
    }
    // The checked forms, which MSVC asks for (C4996); the length is known to fit.
    wcscpy_s(extendedName, MAX_WIDE_PATH, prefix);
    wcscat_s(extendedName, MAX_WIDE_PATH, name);
    return NAME_EXTENDED;
}

// The form in which the name can be opened: as it is, by the 8-bit call,
// when it and its absolute form fit MAX_PATH (a relative name is taken
// from the current folder, so it may not); else its \\?\ form in
// extendedName, which the system takes as it stands: the absolute form,
// with "." and ".." resolved and "/" turned into "\".
NameForm nameForm(const char* name)
{
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wideName, MAX_WIDE_PATH) == 0) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return NAME_FAILED;
    }
    const size_t length = wcslen(wideName);
    if (startsWith(wideName, EXTENDED_PREFIX)) {
        return length < MAX_PATH ? NAME_FITS_8_BIT_CALL : extend(L"", wideName);
    }
    if (startsWith(wideName, DEVICE_PREFIX)) {
        return NAME_FITS_8_BIT_CALL;
    }
    const DWORD absolute = GetFullPathNameW(wideName, MAX_WIDE_PATH, absoluteName, nullptr);
    if (absolute == 0) {
        return NAME_FITS_8_BIT_CALL;
    }
    if (absolute >= MAX_WIDE_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return NAME_FAILED;
    }
    if (absolute < MAX_PATH && length < MAX_PATH) {
        return NAME_FITS_8_BIT_CALL;
    }
    if (startsWith(absoluteName, DEVICE_PREFIX)) {
        return NAME_FITS_8_BIT_CALL;
    }
    // \\server\share\... becomes \\?\UNC\server\share\...
    if (startsWith(absoluteName, L"\\\\")) {
        return extend(EXTENDED_UNC_PREFIX, absoluteName + 2);
    }
    return extend(EXTENDED_PREFIX, absoluteName);
}

} // namespace

NameForm fileNameForm(const char* name, const wchar_t** extended)
{
    const NameForm form = nameForm(name);
    *extended = extendedName;
    return form;
}
