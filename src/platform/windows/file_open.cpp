// openFileAnyLength on Windows: the 8-bit or the wide call, by the name's
// length (long_file_names.h), and for an unshared open a refusal of a file
// that the tool's caller holds as one of the tool's standard handles. The
// system's sharing check refuses that file on its own only where the
// caller's handle was opened with a sharing mode: under Wine a handle that
// stands for a Unix descriptor (a shell's redirection) takes no part in it,
// and out_file would be emptied under the caller's feet.

#include "platform/file_open.h"
#include "long_file_names.h"

#include <string.h>

namespace {

// A file is known by the volume and the id that the file system gives it
// (FileIdInfo: the 128-bit id, which ReFS needs). GetFileInformationByHandle
// would give the volume's serial and a file index too, but Wine fails it
// for a handle that stands for a Unix descriptor, and gives such a handle's
// volume as 0: the file's id alone tells it then. False for a device, a
// pipe, a console, no handle at all, or a system without file ids (before
// Windows 8), where the sharing check is all there is.
bool diskFileIdentity(HANDLE handle, FILE_ID_INFO* identity)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(handle, FileIdInfo, identity, sizeof(*identity));
}

// The disk files among the tool's standard handles; returns how many.
int standardDiskFiles(FILE_ID_INFO (&files)[3])
{
    const DWORD standard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    int count = 0;
    for (DWORD which : standard) {
        count += diskFileIdentity(GetStdHandle(which), &files[count]) ? 1 : 0;
    }
    return count;
}

bool sameFile(const FILE_ID_INFO& opened, const FILE_ID_INFO& standard)
{
    const ULONGLONG volume = standard.VolumeSerialNumber;
    return (volume == 0 || volume == opened.VolumeSerialNumber) &&
           memcmp(&opened.FileId, &standard.FileId, sizeof(FILE_ID_128)) == 0;
}

bool isAmong(const FILE_ID_INFO& file, const FILE_ID_INFO* files, int count)
{
    for (int k = 0; k < count; ++k) {
        if (sameFile(file, files[k])) {
            return true;
        }
    }
    return false;
}

HANDLE openInNameForm(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                      LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                      DWORD flagsAndAttributes, HANDLE templateFile)
{
    const wchar_t* extended = nullptr;
    switch (fileNameForm(fileName, &extended)) {
    case NAME_FITS_8_BIT_CALL:
        break;
    case NAME_EXTENDED:
        return CreateFileW(extended, desiredAccess, shareMode, securityAttributes,
                           creationDisposition, flagsAndAttributes, templateFile);
    case NAME_FAILED:
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(fileName, desiredAccess, shareMode, securityAttributes, creationDisposition,
                       flagsAndAttributes, templateFile);
}

HANDLE refuse(HANDLE file, DWORD code)
{
    CloseHandle(file);
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

} // namespace

// With none of the standard handles a disk file, the open is the call as
// asked. Otherwise a file to be emptied is opened as it is, compared, and
// only then emptied: one of the caller's files keeps its content.
HANDLE openFileAnyLength(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                         LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                         DWORD flagsAndAttributes, HANDLE templateFile)
{
    FILE_ID_INFO standard[3];
    const int standardCount = shareMode == 0 ? standardDiskFiles(standard) : 0;
    if (standardCount == 0) {
        return openInNameForm(fileName, desiredAccess, shareMode, securityAttributes,
                              creationDisposition, flagsAndAttributes, templateFile);
    }
    const bool emptied = creationDisposition == CREATE_ALWAYS;
    HANDLE file = openInNameForm(fileName, desiredAccess, shareMode, securityAttributes,
                                 emptied ? OPEN_ALWAYS : creationDisposition, flagsAndAttributes,
                                 templateFile);
    if (file == INVALID_HANDLE_VALUE) {
        return file;
    }
    FILE_ID_INFO opened;
    if (diskFileIdentity(file, &opened) && isAmong(opened, standard, standardCount)) {
        return refuse(file, ERROR_SHARING_VIOLATION);
    }
    // A device or a pipe has nothing to empty.
    if (emptied && GetFileType(file) == FILE_TYPE_DISK && !SetEndOfFile(file)) {
        return refuse(file, GetLastError());
    }
    return file;
}
