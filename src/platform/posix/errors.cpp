// Error codes and texts. The last error of a failed service is the errno
// that POSIX gave, and its message a text for it ended by a line break, as
// Windows ends its texts. The texts of the codes the services report are the
// layer's own, in glibc's words, so that a report reads the same whichever C
// library the tool is linked with (musl's words differ: "Resource busy",
// "Filename too long"); any other code gets the C library's text.

#include "platform/posix/errors.h"

#include "platform/posix/win32_services.h"

#include <errno.h>
#include <string.h>

namespace {

thread_local DWORD lastError;

const char* describe(int code)
{
    switch (code) {
    case EPERM:
        return "Operation not permitted";
    case ENOENT:
        return "No such file or directory";
    case ESRCH:
        return "No such process";
    case EINTR:
        return "Interrupted system call";
    case EIO:
        return "Input/output error";
    case ENXIO:
        return "No such device or address";
    case E2BIG:
        return "Argument list too long";
    case ENOEXEC:
        return "Exec format error";
    case EBADF:
        return "Bad file descriptor";
    case ECHILD:
        return "No child processes";
    case EAGAIN:
        return "Resource temporarily unavailable";
    case ENOMEM:
        return "Cannot allocate memory";
    case EACCES:
        return "Permission denied";
    case EFAULT:
        return "Bad address";
    case EBUSY:
        return "Device or resource busy";
    case EEXIST:
        return "File exists";
    case EXDEV:
        return "Invalid cross-device link";
    case ENODEV:
        return "No such device";
    case ENOTDIR:
        return "Not a directory";
    case EISDIR:
        return "Is a directory";
    case EINVAL:
        return "Invalid argument";
    case ENFILE:
        return "Too many open files in system";
    case EMFILE:
        return "Too many open files";
    case ENOTTY:
        return "Inappropriate ioctl for device";
    case ETXTBSY:
        return "Text file busy";
    case EFBIG:
        return "File too large";
    case ENOSPC:
        return "No space left on device";
    case ESPIPE:
        return "Illegal seek";
    case EROFS:
        return "Read-only file system";
    case EMLINK:
        return "Too many links";
    case EPIPE:
        return "Broken pipe";
    case ERANGE:
        return "Numerical result out of range";
    case EDEADLK:
        return "Resource deadlock avoided";
    case ENAMETOOLONG:
        return "File name too long";
    case ENOLCK:
        return "No locks available";
    case ENOSYS:
        return "Function not implemented";
    case ELOOP:
        return "Too many levels of symbolic links";
    case EOVERFLOW:
        return "Value too large for defined data type";
    case EOPNOTSUPP:
        return "Operation not supported";
    case EDQUOT:
        return "Disk quota exceeded";
    case ESTALE:
        return "Stale file handle";
#ifdef ELIBBAD
    case ELIBBAD:
        return "Accessing a corrupted shared library";
#endif
    default:
        return strerror(code);
    }
}

} // namespace

namespace layer {

void fail(int code)
{
    lastError = static_cast<DWORD>(code);
}

} // namespace layer

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD errorCode)
{
    lastError = errorCode;
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* arguments)
{
    (void)source;
    (void)languageId;
    (void)size;
    (void)arguments;
    // The texts hold no inserts, so ignoring them changes nothing.
    if ((flags & ~FORMAT_MESSAGE_IGNORE_INSERTS) !=
        (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM)) {
        layer::fail(EINVAL);
        return 0;
    }
    // The layer's own text, in a buffer of its own: the tool reports one
    // failure and ends, so one text at a time serves, and nothing is
    // allocated for LocalFree to release.
    static char text[128];
    const char* description = describe(static_cast<int>(messageId));
    size_t length = strlen(description);
    if (length > sizeof(text) - 2) {
        length = sizeof(text) - 2;
    }
    memcpy(text, description, length);
    text[length] = '\n';
    text[length + 1] = '\0';
    *reinterpret_cast<char**>(buffer) = text;
    return static_cast<DWORD>(length + 1);
}

// The texts FormatMessageA hands out are the layer's own.
HLOCAL LocalFree(HLOCAL memory)
{
    (void)memory;
    return nullptr;
}
