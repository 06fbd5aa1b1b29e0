#include "posix_services.h"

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
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

extern char** environ;

namespace {

// A handle carries its kind in its two lowest bits and a descriptor or a
// child's slot above them, which fits a pointer of any width. Neither the
// null handle (no kind) nor INVALID_HANDLE_VALUE (a thread slot far past the
// last) ever names anything.
enum HandleKind : uintptr_t {
    KIND_DESCRIPTOR = 1,
    KIND_PROCESS = 2,
    KIND_THREAD = 3,
};

constexpr int KIND_BITS = 2;
constexpr uintptr_t KIND_MASK = (uintptr_t{1} << KIND_BITS) - 1;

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
    return reinterpret_cast<HANDLE>((index << KIND_BITS) | kind);
}

uintptr_t handleKind(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle) & KIND_MASK;
}

uintptr_t handleIndex(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle) >> KIND_BITS;
}

// The descriptor a handle names, or -1 when it names none.
int descriptorOf(HANDLE handle)
{
    if (handleKind(handle) != KIND_DESCRIPTOR || handleIndex(handle) > INT_MAX) {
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

// Whether a regular file is also open as one of the tool's own standard
// descriptors: the caller holds it, as a Windows caller's open handle would
// keep every unshared open out.
bool isOwnStandardFile(const struct stat& status)
{
    for (int fd = 0; fd < 3; ++fd) {
        struct stat standard;
        if (fstat(fd, &standard) == 0 && S_ISREG(standard.st_mode) &&
            standard.st_dev == status.st_dev && standard.st_ino == status.st_ino) {
            return true;
        }
    }
    return false;
}

// Share mode 0 on a regular file: refused while the tool's caller has it
// open, else an exclusive lock on the open file, inherited with the
// descriptor, which binds whoever takes locks. A file system that takes no
// such lock (EBADF on NFS for a read-only descriptor, ENOLCK, EOPNOTSUPP)
// gets the file unlocked, as Windows shares a file where the file system does
// not enforce sharing. Returns 0, or EBUSY for a file in use.
int holdExclusively(int fd, const struct stat& status)
{
    if (isOwnStandardFile(status)) {
        return EBUSY;
    }
    return flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? EBUSY : 0;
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
    const int lockCode = exclusive && S_ISREG(status.st_mode) ? holdExclusively(fd, status) : 0;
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
    const int lockCode = exclusive ? holdExclusively(fd, status) : 0;
    if (lockCode != 0) {
        return refuseOpen(fd, lockCode);
    }
    if (ftruncate(fd, 0) != 0) {
        return refuseOpen(fd, errno);
    }
    return descriptorHandle(fd);
}

#ifdef F_SETPIPE_SZ
// A larger pipe lets programs that move large blocks do so in fewer, larger
// reads and writes. But the kernel charges a pipe's capacity to its user:
// once a user's pipes pass the soft limit, every new pipe of that user, in
// any program, is cut to a few pages, and past the hard limit none is made.
// So a user the limits bind gets a pipe small enough that 256 of them fit
// within the limits (200 pipelines at once take under four fifths of a
// stock kernel's soft limit). Only an exempt user gets the size that carries
// one-megabyte blocks whole, which holds as much kernel memory while its
// reader lags.
constexpr long EXEMPT_PIPE_BYTES = 1024L * 1024;
constexpr long SUBJECT_PIPE_BYTES = 256L * 1024;
constexpr long PIPES_WITHIN_LIMIT = 256;
// The soft limit of a stock kernel, for a system that does not tell.
constexpr long STOCK_SOFT_LIMIT_PAGES = 16384;
// The kernel numbers the initial user namespace so.
constexpr ino_t INITIAL_USER_NAMESPACE = 0xEFFFFFFD;

// The kernel exempts a holder of either capability, asking in the initial
// user namespace: capabilities held in any other count for nothing there.
bool exemptFromPipeLimits()
{
    struct stat userNamespace;
    if (stat("/proc/self/ns/user", &userNamespace) != 0 ||
        userNamespace.st_ino != INITIAL_USER_NAMESPACE) {
        return false;
    }
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct capabilities[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, capabilities) != 0) {
        return false;
    }
    const uint32_t exempting = 1U << CAP_SYS_RESOURCE | 1U << CAP_SYS_ADMIN;
    return (capabilities[0].effective & exempting) != 0;
}

// A limit in pages (0: none), or fallback when it cannot be read.
long pipeLimitPages(const char* path, long fallback)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fallback;
    }
    char text[32];
    const ssize_t length = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (length <= 0) {
        return fallback;
    }
    text[length] = '\0';
    char* end = nullptr;
    const long pages = strtol(text, &end, 10);
    return end == text || pages < 0 ? fallback : pages;
}

long chosenPipeBytes()
{
    if (exemptFromPipeLimits()) {
        return EXEMPT_PIPE_BYTES;
    }
    const long pageBytes = sysconf(_SC_PAGESIZE);
    long bytes = SUBJECT_PIPE_BYTES;
    const long limits[2] = {
        pipeLimitPages("/proc/sys/fs/pipe-user-pages-soft", STOCK_SOFT_LIMIT_PAGES),
        pipeLimitPages("/proc/sys/fs/pipe-user-pages-hard", 0)};
    for (const long pages : limits) {
        // Halving keeps a power of two, which the kernel would round up to.
        while (pages > 0 && bytes > pages / PIPES_WITHIN_LIMIT * pageBytes) {
            bytes /= 2;
        }
    }
    return bytes;
}

// Never shrinks the pipe; a refusal leaves it as it is.
void enlargePipe(int fd)
{
    const long bytes = chosenPipeBytes();
    if (bytes > fcntl(fd, F_GETPIPE_SZ)) {
        fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
    }
}
#else
void enlargePipe(int) {}
#endif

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

// On Windows a standard handle is the one inherited handle; here the source
// of each standard descriptor would reach the child a second time, at its
// own number, where a background job of the child would keep a pipe open or
// a file locked unseen. Each source above 2 is closed once, after every copy
// has been made.
int closeStandardSources(SpawnPlan* plan, const HANDLE (&standard)[3])
{
    for (int target = 0; target < 3; ++target) {
        const int source = descriptorOf(standard[target]);
        const bool closedAlready = (target > 0 && descriptorOf(standard[0]) == source) ||
                                   (target > 1 && descriptorOf(standard[1]) == source);
        if (source < 3 || closedAlready) {
            continue;
        }
        const int code = posix_spawn_file_actions_addclose(&plan->actions, source);
        if (code != 0) {
            return code;
        }
    }
    return 0;
}

// The child starts with an empty signal mask and with every disposition the
// tool received, except the two the tool sets for itself: SIGPIPE, which a
// pipeline's writer needs at its default, and SIGCHLD.
int setSignals(posix_spawnattr_t* attributes)
{
    sigset_t ownChoices;
    sigset_t noSignals;
    sigemptyset(&ownChoices);
    sigaddset(&ownChoices, SIGPIPE);
    sigaddset(&ownChoices, SIGCHLD);
    sigemptyset(&noSignals);
    int code = posix_spawnattr_setsigdefault(attributes, &ownChoices);
    if (code == 0) {
        code = posix_spawnattr_setsigmask(attributes, &noSignals);
    }
    if (code == 0) {
        code = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    return code;
}

int prepareSpawn(SpawnPlan* plan, const STARTUPINFOA& startup)
{
    plan->spareCopies[0] = plan->spareCopies[1] = plan->spareCopies[2] = -1;
    int code = posix_spawn_file_actions_init(&plan->actions);
    if (code != 0) {
        return code;
    }
    code = posix_spawnattr_init(&plan->attributes);
    if (code == 0) {
        code = setSignals(&plan->attributes);
    }
    const HANDLE standard[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    for (int target = 0; target < 3 && code == 0; ++target) {
        code = addStandardHandle(plan, standard[target], target);
    }
    if (code == 0) {
        code = closeStandardSources(plan, standard);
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

char commandWords[MAX_COMMAND_LINE + 1];
char* commandArgv[MAX_COMMAND_WORDS];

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

// Both ends close-on-exec: at once where the system has pipe2, else right
// after; the tool runs one thread, so no child can start in between.
int openPipe(int ends[2])
{
#ifdef PIPEPAIR_HAVE_PIPE2
    return pipe2(ends, O_CLOEXEC);
#else
    if (pipe(ends) != 0) {
        return -1;
    }
    if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        const int code = errno;
        close(ends[0]);
        close(ends[1]);
        errno = code;
        return -1;
    }
    return 0;
#endif
}

bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) >= 0 || errno != EBADF;
}

// Without /dev/null a closed standard descriptor cannot be filled, and the
// tool's next open would take its number: its own lines would land in a file
// or a pipe. It ends before opening anything, with one line on standard error
// when that is open.
[[noreturn]] void refuseToStart(int code)
{
    if (isOpen(2)) {
        char line[160];
        const int length = snprintf(
            line, sizeof(line), "\nopen(/dev/null) failed on error %d: %s\n", code, strerror(code));
        if (length > 0) {
            const ssize_t written = write(2, line, static_cast<size_t>(length));
            (void)written;
        }
    }
    _exit(1);
}

// Before main: the standard descriptors are open, so nothing the tool opens
// can take their numbers; the tool's own writes fail instead of killing it
// when a reader has gone; and ended children can be waited for.
__attribute__((constructor)) void prepareProcess()
{
    for (int fd = 0; fd < 3; ++fd) {
        if (isOpen(fd)) {
            continue;
        }
        // The lowest free number is fd itself.
        if (open("/dev/null", O_RDWR) < 0) {
            refuseToStart(errno);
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
    (void)size;
    if (pipeAttributes != nullptr) {
        fail(EINVAL);
        return FALSE;
    }
    int ends[2];
    if (openPipe(ends) != 0) {
        fail(errno);
        return FALSE;
    }
    *readPipe = descriptorHandle(ends[0]);
    *writePipe = descriptorHandle(ends[1]);
    enlargePipe(ends[1]);
    return TRUE;
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags)
{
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

// Console control events. SIGINT and SIGQUIT stand for Ctrl+C and
// Ctrl+Break. They are caught by a real handler, never set to SIG_IGN, so
// that every program started later gets them as the tool received them:
// exec puts a caught signal back to its default, and leaves an ignored one
// ignored.

namespace {

struct ConsoleSignal {
    int signalNumber;
    DWORD ctrlType;
};

constexpr ConsoleSignal CONSOLE_SIGNALS[] = {{SIGINT, CTRL_C_EVENT}, {SIGQUIT, CTRL_BREAK_EVENT}};

// Routines stack; a program has one or two.
constexpr int MAX_CTRL_ROUTINES = 8;
PHANDLER_ROUTINE ctrlRoutines[MAX_CTRL_ROUTINES];
int ctrlRoutineCount;

DWORD ctrlTypeOf(int signalNumber)
{
    for (const ConsoleSignal& console : CONSOLE_SIGNALS) {
        if (console.signalNumber == signalNumber) {
            return console.ctrlType;
        }
    }
    return CTRL_C_EVENT;
}

// Asks the routines, the last added first; when none handles the event the
// signal takes its default action at once, as Windows' default routine ends
// the process.
void dispatchConsoleSignal(int signalNumber)
{
    const int savedErrno = errno;
    const DWORD ctrlType = ctrlTypeOf(signalNumber);
    for (int k = ctrlRoutineCount - 1; k >= 0; --k) {
        if (ctrlRoutines[k](ctrlType)) {
            errno = savedErrno;
            return;
        }
    }
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signalNumber, &standard, nullptr);
    sigset_t delivered;
    sigemptyset(&delivered);
    sigaddset(&delivered, signalNumber);
    raise(signalNumber);
    sigprocmask(SIG_UNBLOCK, &delivered, nullptr);
    errno = savedErrno;
}

// Catches each console signal that is not ignored; 0 or the failure's code.
int catchConsoleSignals()
{
    for (const ConsoleSignal& console : CONSOLE_SIGNALS) {
        struct sigaction current;
        if (sigaction(console.signalNumber, nullptr, &current) != 0) {
            return errno;
        }
        if (current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action = {};
        action.sa_handler = dispatchConsoleSignal;
        sigemptyset(&action.sa_mask);
        // The tool's own reads, writes and waits go on undisturbed.
        action.sa_flags = SA_RESTART;
        if (sigaction(console.signalNumber, &action, nullptr) != 0) {
            return errno;
        }
    }
    return 0;
}

int addCtrlRoutine(PHANDLER_ROUTINE routine)
{
    if (ctrlRoutineCount == MAX_CTRL_ROUTINES) {
        return ENOMEM;
    }
    const int code = catchConsoleSignals();
    if (code == 0) {
        ctrlRoutines[ctrlRoutineCount++] = routine;
    }
    return code;
}

int removeCtrlRoutine(PHANDLER_ROUTINE routine)
{
    for (int k = ctrlRoutineCount - 1; k >= 0; --k) {
        if (ctrlRoutines[k] == routine) {
            for (; k + 1 < ctrlRoutineCount; ++k) {
                ctrlRoutines[k] = ctrlRoutines[k + 1];
            }
            --ctrlRoutineCount;
            return 0;
        }
    }
    return EINVAL;
}

} // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add)
{
    if (routine == nullptr) {
        fail(EINVAL);
        return FALSE;
    }
    // The list changes with both signals held back, so that no handler
    // sees it half changed.
    sigset_t consoleSignals;
    sigset_t previous;
    sigemptyset(&consoleSignals);
    for (const ConsoleSignal& console : CONSOLE_SIGNALS) {
        sigaddset(&consoleSignals, console.signalNumber);
    }
    sigprocmask(SIG_BLOCK, &consoleSignals, &previous);
    const int code = add ? addCtrlRoutine(routine) : removeCtrlRoutine(routine);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (code != 0) {
        fail(code);
        return FALSE;
    }
    return TRUE;
}
