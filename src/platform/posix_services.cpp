#include "posix_services.h"

#include "fault_seam.h"
#include "word_split.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A handle carries its kind in the upper half and a descriptor or a child's
// slot in the lower half, so neither the null handle nor
// INVALID_HANDLE_VALUE ever names anything.
enum HandleKind : uintptr_t {
    KIND_DESCRIPTOR = 1,
    KIND_PROCESS = 2,
    KIND_THREAD = 3,
};

constexpr int KIND_SHIFT = 32;
constexpr uintptr_t INDEX_MASK = 0xFFFFFFFF;

// The tool starts two children; tests of the layer start a few more.
constexpr int MAX_CHILDREN = 64;

struct ChildSlot {
    pid_t pid;
    bool processOpen;
    bool threadOpen;
    bool ended;
};

ChildSlot children[MAX_CHILDREN];

thread_local DWORD lastError;

HANDLE makeHandle(HandleKind kind, uintptr_t index)
{
    return reinterpret_cast<HANDLE>((static_cast<uintptr_t>(kind) << KIND_SHIFT) | index);
}

uintptr_t handleKind(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle) >> KIND_SHIFT;
}

uintptr_t handleIndex(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle) & INDEX_MASK;
}

// The descriptor a handle names, or -1 when it names none.
int descriptorOf(HANDLE handle)
{
    if (handleKind(handle) != KIND_DESCRIPTOR) {
        return -1;
    }
    return static_cast<int>(handleIndex(handle));
}

HANDLE descriptorHandle(int fd)
{
    return makeHandle(KIND_DESCRIPTOR, static_cast<uintptr_t>(fd));
}

// The child slot a process or thread handle names, or nullptr.
ChildSlot* childOf(HANDLE handle, HandleKind kind)
{
    if (handleKind(handle) != kind || handleIndex(handle) >= MAX_CHILDREN) {
        return nullptr;
    }
    ChildSlot* slot = &children[handleIndex(handle)];
    const bool open = kind == KIND_PROCESS ? slot->processOpen : slot->threadOpen;
    return open ? slot : nullptr;
}

void fail(int code)
{
    lastError = static_cast<DWORD>(code);
}

bool injected(const char* service)
{
    uint32_t code = 0;
    if (!faultInjected(service, &code)) {
        return false;
    }
    fail(static_cast<int>(code));
    return true;
}

#ifdef PIPEPAIR_FAULT_SEAM
void traceHandle(const char* service, HANDLE handle)
{
    // A file's whole path, wherever the tests' scratch directory lies.
    char detail[PATH_MAX + 32];
    const int fd = descriptorOf(handle);
    if (fd >= 0) {
        char link[32];
        char target[PATH_MAX] = "";
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, target, sizeof(target) - 1);
        target[length > 0 ? length : 0] = '\0';
        const int flags = fcntl(fd, F_GETFL);
        if (strncmp(target, "pipe:", 5) == 0 && flags >= 0) {
            snprintf(target, sizeof(target), "%s",
                     (flags & O_ACCMODE) == O_RDONLY ? "pipe-read" : "pipe-write");
        }
        snprintf(detail, sizeof(detail), "fd %d %s", fd, target);
    } else if (handleKind(handle) == KIND_PROCESS || handleKind(handle) == KIND_THREAD) {
        const ChildSlot& slot = children[handleIndex(handle) % MAX_CHILDREN];
        snprintf(detail, sizeof(detail), "%s %d",
                 handleKind(handle) == KIND_PROCESS ? "process" : "thread",
                 static_cast<int>(slot.pid));
    } else {
        snprintf(detail, sizeof(detail), "handle %p", handle);
    }
    traceCall(service, detail);
}
#else
void traceHandle(const char*, HANDLE) {}
#endif

// Share mode 0 on a regular file: an exclusive lock on the open file,
// inherited with the descriptor. It binds whoever takes locks. Returns 0, or
// the code for a file that cannot be locked.
int lockExclusively(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return 0;
    }
    return errno == EWOULDBLOCK ? EBUSY : errno;
}

HANDLE refuseOpen(int fd, int code)
{
    close(fd);
    fail(code);
    return INVALID_HANDLE_VALUE;
}

// Opens the file and reads what kind it is; -1 with the code set on failure.
int openAndStat(const char* fileName, int flags, struct stat* status)
{
    const int fd = open(fileName, flags | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(errno);
        return -1;
    }
    if (fstat(fd, status) != 0) {
        refuseOpen(fd, errno);
        return -1;
    }
    return fd;
}

HANDLE openExisting(const char* fileName, bool exclusive)
{
    struct stat status;
    const int fd = openAndStat(fileName, O_RDONLY, &status);
    if (fd < 0) {
        return INVALID_HANDLE_VALUE;
    }
    if (S_ISDIR(status.st_mode)) {
        return refuseOpen(fd, EISDIR);
    }
    const int lockCode = exclusive && S_ISREG(status.st_mode) ? lockExclusively(fd) : 0;
    if (lockCode != 0) {
        return refuseOpen(fd, lockCode);
    }
    return descriptorHandle(fd);
}

// Creates or empties the file, emptying it only once the lock is held, so a
// file that is in use keeps its content.
HANDLE createAlways(const char* fileName, bool exclusive)
{
    struct stat status;
    const int fd = openAndStat(fileName, O_WRONLY | O_CREAT, &status);
    if (fd < 0) {
        return INVALID_HANDLE_VALUE;
    }
    if (!S_ISREG(status.st_mode)) {
        return descriptorHandle(fd);
    }
    const int lockCode = exclusive ? lockExclusively(fd) : 0;
    if (lockCode != 0) {
        return refuseOpen(fd, lockCode);
    }
    if (ftruncate(fd, 0) != 0) {
        return refuseOpen(fd, errno);
    }
    return descriptorHandle(fd);
}

ChildSlot* freeChildSlot()
{
    for (ChildSlot& slot : children) {
        if (!slot.processOpen && !slot.threadOpen) {
            return &slot;
        }
    }
    return nullptr;
}

void releaseIfUnused(ChildSlot* slot)
{
    if (slot->processOpen || slot->threadOpen || slot->ended) {
        return;
    }
    // Collect a child that has already ended; one still running is left to
    // run, as closing a process handle never touches the process.
    int status = 0;
    if (waitpid(slot->pid, &status, WNOHANG) == slot->pid) {
        slot->ended = true;
    }
}

struct SpawnPlan {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    // Copies of standard descriptors that a later step would overwrite.
    int spareCopies[3];
};

// Wires handle as descriptor target in the child. A source below 3 that
// differs from its target is read through a close-on-exec copy, since an
// earlier step may already have replaced it.
int addStandardHandle(SpawnPlan* plan, HANDLE handle, int target)
{
    int source = descriptorOf(handle);
    if (source < 0) {
        return posix_spawn_file_actions_addclose(&plan->actions, target);
    }
    if (source < 3 && source != target) {
        source = fcntl(source, F_DUPFD_CLOEXEC, 3);
        if (source < 0) {
            return errno;
        }
        plan->spareCopies[target] = source;
    }
    // A source equal to its target keeps its number and loses close-on-exec.
    return posix_spawn_file_actions_adddup2(&plan->actions, source, target);
}

int prepareSpawn(SpawnPlan* plan, const STARTUPINFOA& startup)
{
    plan->spareCopies[0] = plan->spareCopies[1] = plan->spareCopies[2] = -1;
    int code = posix_spawn_file_actions_init(&plan->actions);
    if (code != 0) {
        return code;
    }
    code = posix_spawnattr_init(&plan->attributes);
    if (code != 0) {
        return code;
    }
    sigset_t allSignals;
    sigset_t noSignals;
    sigfillset(&allSignals);
    sigemptyset(&noSignals);
    code = posix_spawnattr_setsigdefault(&plan->attributes, &allSignals);
    if (code == 0) {
        code = posix_spawnattr_setsigmask(&plan->attributes, &noSignals);
    }
    if (code == 0) {
        code = posix_spawnattr_setflags(&plan->attributes,
                                        POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    const HANDLE standard[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    for (int target = 0; target < 3 && code == 0; ++target) {
        code = addStandardHandle(plan, standard[target], target);
    }
    return code;
}

void finishSpawn(SpawnPlan* plan)
{
    for (int copy : plan->spareCopies) {
        if (copy >= 0) {
            close(copy);
        }
    }
    posix_spawnattr_destroy(&plan->attributes);
    posix_spawn_file_actions_destroy(&plan->actions);
}

// Room for the longest command line Windows accepts.
constexpr size_t MAX_COMMAND_LINE = 32768;
char commandWords[MAX_COMMAND_LINE + 1];
char* commandArgv[MAX_COMMAND_LINE / 2 + 2];

int spawnCommand(char* commandLine, const STARTUPINFOA& startup, pid_t* pid)
{
    const int count = splitCommandLine(commandLine, commandWords, sizeof(commandWords), commandArgv,
                                       sizeof(commandArgv) / sizeof(commandArgv[0]));
    if (count < 0) {
        return E2BIG;
    }
    if (count == 0 || commandArgv[0][0] == '\0') {
        return ENOENT;
    }
    SpawnPlan plan;
    int code = prepareSpawn(&plan, startup);
    if (code == 0) {
        code = posix_spawnp(pid, commandArgv[0], &plan.actions, &plan.attributes, commandArgv,
                            environ);
    }
    finishSpawn(&plan);
    return code;
}

// Before main: the standard descriptors are open, so nothing the tool opens
// can take their numbers; the tool's own writes fail instead of killing it
// when a reader has gone; and ended children can be waited for.
__attribute__((constructor)) void prepareProcess()
{
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                close(opened);
            }
        }
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
}

} // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile)
{
    traceCall("CreateFileA", fileName);
    if (injected("CreateFileA")) {
        return INVALID_HANDLE_VALUE;
    }
    (void)flagsAndAttributes;
    if (securityAttributes != nullptr || templateFile != nullptr) {
        fail(EINVAL);
        return INVALID_HANDLE_VALUE;
    }
    const bool exclusive = shareMode == 0;
    if (desiredAccess == GENERIC_READ && creationDisposition == OPEN_EXISTING) {
        return openExisting(fileName, exclusive);
    }
    if (desiredAccess == GENERIC_WRITE && creationDisposition == CREATE_ALWAYS) {
        return createAlways(fileName, exclusive);
    }
    fail(EINVAL);
    return INVALID_HANDLE_VALUE;
}

HANDLE GetStdHandle(DWORD stdHandle)
{
    switch (stdHandle) {
    case STD_INPUT_HANDLE:
        return descriptorHandle(0);
    case STD_OUTPUT_HANDLE:
        return descriptorHandle(1);
    case STD_ERROR_HANDLE:
        return descriptorHandle(2);
    default:
        fail(EINVAL);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES pipeAttributes,
                DWORD size)
{
    traceCall("CreatePipe", "");
    if (injected("CreatePipe")) {
        return FALSE;
    }
    (void)size;
    if (pipeAttributes != nullptr) {
        fail(EINVAL);
        return FALSE;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        fail(errno);
        return FALSE;
    }
    *readPipe = descriptorHandle(ends[0]);
    *writePipe = descriptorHandle(ends[1]);
    return TRUE;
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags)
{
    traceHandle("SetHandleInformation", handle);
    if (injected("SetHandleInformation")) {
        return FALSE;
    }
    const int fd = descriptorOf(handle);
    const int current = fd < 0 ? -1 : fcntl(fd, F_GETFD);
    if (current < 0) {
        fail(EBADF);
        return FALSE;
    }
    if ((mask & HANDLE_FLAG_INHERIT) == 0) {
        return TRUE;
    }
    const int wanted =
        (flags & HANDLE_FLAG_INHERIT) != 0 ? current & ~FD_CLOEXEC : current | FD_CLOEXEC;
    if (fcntl(fd, F_SETFD, wanted) != 0) {
        fail(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation)
{
    traceCall("CreateProcessA", commandLine);
    if (injected("CreateProcessA")) {
        return FALSE;
    }
    // Only the form the tool uses: the command line names the program, the
    // child inherits, runs here with the tool's environment, and gets the
    // three standard handles of the start-up record.
    (void)creationFlags;
    if (applicationName != nullptr || processAttributes != nullptr || threadAttributes != nullptr ||
        !inheritHandles || environment != nullptr || currentDirectory != nullptr ||
        (startupInfo->dwFlags & STARTF_USESTDHANDLES) == 0) {
        fail(EINVAL);
        return FALSE;
    }
    ChildSlot* slot = freeChildSlot();
    if (slot == nullptr) {
        fail(EAGAIN);
        return FALSE;
    }
    pid_t pid = 0;
    const int code = spawnCommand(commandLine, *startupInfo, &pid);
    if (code != 0) {
        fail(code);
        return FALSE;
    }
    *slot = ChildSlot{pid, true, true, false};
    const uintptr_t index = static_cast<uintptr_t>(slot - children);
    processInformation->hProcess = makeHandle(KIND_PROCESS, index);
    processInformation->hThread = makeHandle(KIND_THREAD, index);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

BOOL CloseHandle(HANDLE handle)
{
    traceHandle("CloseHandle", handle);
    if (injected("CloseHandle")) {
        return FALSE;
    }
    const int fd = descriptorOf(handle);
    if (fd >= 0) {
        if (close(fd) != 0) {
            fail(errno);
            return FALSE;
        }
        return TRUE;
    }
    ChildSlot* slot = childOf(handle, KIND_PROCESS);
    if (slot != nullptr) {
        slot->processOpen = false;
    } else if ((slot = childOf(handle, KIND_THREAD)) != nullptr) {
        slot->threadOpen = false;
    } else {
        fail(EBADF);
        return FALSE;
    }
    releaseIfUnused(slot);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    traceHandle("WaitForSingleObject", handle);
    if (injected("WaitForSingleObject")) {
        return WAIT_FAILED;
    }
    ChildSlot* slot = childOf(handle, KIND_PROCESS);
    if (slot == nullptr || milliseconds != INFINITE) {
        fail(slot == nullptr ? EBADF : EINVAL);
        return WAIT_FAILED;
    }
    while (!slot->ended) {
        int status = 0;
        if (waitpid(slot->pid, &status, 0) == slot->pid) {
            slot->ended = true;
        } else if (errno != EINTR) {
            fail(errno);
            return WAIT_FAILED;
        }
    }
    return WAIT_OBJECT_0;
}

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
        fail(EINVAL);
        return 0;
    }
    // The system's description ends its line, as Windows texts do.
    const char* description = strerror(static_cast<int>(messageId));
    const size_t length = strlen(description);
    char* text = static_cast<char*>(malloc(length + 2));
    if (text == nullptr) {
        fail(ENOMEM);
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

void ExitProcess(UINT exitCode)
{
    fflush(nullptr);
    _exit(static_cast<int>(exitCode));
}
