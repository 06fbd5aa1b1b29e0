// Error codes and texts. The last error of a failed service is the errno
// that POSIX gave, and its message the C library's text for it, ended by a
// line break as Windows ends its texts.

#include "platform/posix/errors.h"

#include "platform/posix/win32_services.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

thread_local DWORD lastError;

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
    // strerror's texts hold no inserts, so ignoring them changes nothing.
    if ((flags & ~FORMAT_MESSAGE_IGNORE_INSERTS) !=
        (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM)) {
        layer::fail(EINVAL);
        return 0;
    }
    const char* description = strerror(static_cast<int>(messageId));
    const size_t length = strlen(description);
    char* text = static_cast<char*>(malloc(length + 2));
    if (text == nullptr) {
        layer::fail(ENOMEM);
        return 0;
    }
    memcpy(text, description, length);
    text[length] = '\n';
    text[length + 1] = '\0';
    *reinterpret_cast<char**>(buffer) = text;
    return static_cast<DWORD>(length + 1);
}

HLOCAL LocalFree(HLOCAL memory)
{
    free(memory);
    return nullptr;
}
