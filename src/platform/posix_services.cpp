#include "posix_services.h"

#include "word_split.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/auxv.h>
#include <sys/fanotify.h>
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

struct LaunchPlan;

struct ChildSlot {
    // 0 while a suspended start has no process yet.
    pid_t pid;
    bool processOpen;
    bool threadOpen;
    bool ended;
    bool suspended;
    // A suspended start's program, held back until the next start.
    LaunchPlan* plan;
    // The process exists but never ran its program: the code why.
    int execError;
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
// within a stock kernel's soft limit (200 pipelines at once take under four
// fifths of it); the kernel itself refuses a resize past the limits. Only an
// exempt user gets the size that carries one-megabyte blocks whole, which
// holds as much kernel memory while its reader lags.
constexpr long EXEMPT_PIPE_BYTES = 1024L * 1024;
constexpr long SUBJECT_PIPE_BYTES = 256L * 1024;
// A new pipe's capacity, in pages.
constexpr long DEFAULT_PIPE_PAGES = 16;

// The kernel exempts a holder of CAP_SYS_ADMIN or CAP_SYS_RESOURCE, asking
// in the initial user namespace: capabilities held in any other count for
// nothing there. One request tells, and reads nothing: the kernel asks for
// CAP_SYS_ADMIN in that namespace before it lets a process watch files for
// their content, so an impossible such request (content events reported by
// file identity) is refused with EINVAL for a holder and with EPERM for
// every other process, and creates nothing. A user other than root counts
// as bound, which the auxiliary vector tells without a system call; so does
// a root that holds CAP_SYS_RESOURCE alone.
bool exemptFromPipeLimits()
{
    if (getauxval(AT_EUID) != 0) {
        return false;
    }
    const int fd = fanotify_init(FAN_CLASS_CONTENT | FAN_REPORT_FID, 0);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    return errno == EINVAL;
}

// Never shrinks the pipe (a system with large pages may give more by
// default); a refusal leaves it as it is.
void enlargePipe(int fd)
{
    const long bytes = exemptFromPipeLimits() ? EXEMPT_PIPE_BYTES : SUBJECT_PIPE_BYTES;
    if (bytes > DEFAULT_PIPE_PAGES * sysconf(_SC_PAGESIZE)) {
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
    if (slot->processOpen || slot->threadOpen || slot->ended || slot->pid == 0) {
        return;
    }
    // Collect a child that has already ended; one still running is left to
    // run, as closing a process handle never touches the process.
    int status = 0;
    if (waitpid(slot->pid, &status, WNOHANG) == slot->pid) {
        slot->ended = true;
    }
}

// Descriptors the layer opened stay close-on-exec for their whole life: a
// child receives one only where the layer places it at 0..2, or where the
// child itself clears the flag just before its exec. So marking a handle
// inheritable is a note here, not a system call. A suspended child holds
// its descriptors here too, as a suspended Windows process holds its
// handles: the tool's close then ends only the tool's copy, and the
// descriptor itself is closed once no child needs it any more.
struct DescriptorRecord {
    int fd;
    int childHolds;
    bool openedHere;
    bool toolHolds;
    bool inheritable;
};

// The records in use are the first descriptorCount.
constexpr int MAX_DESCRIPTORS = 32;
DescriptorRecord descriptors[MAX_DESCRIPTORS];
int descriptorCount;

DescriptorRecord* recordOf(int fd)
{
    for (int k = 0; k < descriptorCount; ++k) {
        if (descriptors[k].fd == fd) {
            return &descriptors[k];
        }
    }
    return nullptr;
}

DescriptorRecord* newRecord(int fd, bool openedHere)
{
    if (descriptorCount == MAX_DESCRIPTORS) {
        return nullptr;
    }
    DescriptorRecord* record = &descriptors[descriptorCount++];
    *record = DescriptorRecord{fd, 0, openedHere, true, !openedHere};
    return record;
}

// The handle of a descriptor just opened close-on-exec, or
// INVALID_HANDLE_VALUE with the code set when the layer has no room left.
HANDLE adoptDescriptor(int fd)
{
    if (newRecord(fd, true) == nullptr) {
        close(fd);
        fail(EMFILE);
        return INVALID_HANDLE_VALUE;
    }
    return descriptorHandle(fd);
}

// Closes a descriptor that neither the tool nor any child needs; a
// descriptor the layer did not open is only forgotten while the tool holds
// it. Returns 0 or the close's code.
int releaseIfUnneeded(DescriptorRecord* record)
{
    if (record->childHolds > 0 || (record->toolHolds && record->openedHere)) {
        return 0;
    }
    const DescriptorRecord released = *record;
    *record = descriptors[--descriptorCount];
    if (released.toolHolds) {
        return 0;
    }
    return close(released.fd) == 0 ? 0 : errno;
}

// Whether the tool may still use this descriptor: its copy is open, as far
// as the layer knows without asking the system.
bool toolHolds(int fd)
{
    const DescriptorRecord* record = recordOf(fd);
    return record == nullptr || record->toolHolds;
}

// Everything a child needs, prepared by the tool before the child exists,
// so that the child itself only places descriptors, resets what the tool
// changed, and calls execve.
struct LaunchPlan {
    bool used;
    char words[MAX_COMMAND_LINE + 1];
    char* argv[MAX_COMMAND_WORDS];
    // The program found on PATH; a name with a slash is used as it is.
    char found[PATH_MAX];
    const char* program;
    // What becomes descriptors 0..2; -1 leaves that descriptor closed.
    int sources[3];
    // Marked descriptors that the child keeps under their own numbers.
    int kept[MAX_DESCRIPTORS];
    int keptCount;
};

// One held back by a suspended start and one started at once.
constexpr int MAX_PLANS = 2;
LaunchPlan plans[MAX_PLANS];

LaunchPlan* freePlan()
{
    for (LaunchPlan& plan : plans) {
        if (!plan.used) {
            plan.used = true;
            plan.keptCount = 0;
            return &plan;
        }
    }
    return nullptr;
}

// Every descriptor the plan's child will use, once each.
template <typename Action> void forEachNeeded(const LaunchPlan& plan, Action action)
{
    for (int target = 0; target < 3; ++target) {
        const int fd = plan.sources[target];
        const bool seen =
            (target > 0 && plan.sources[0] == fd) || (target > 1 && plan.sources[1] == fd);
        if (fd >= 0 && !seen) {
            action(fd);
        }
    }
    for (int k = 0; k < plan.keptCount; ++k) {
        action(plan.kept[k]);
    }
}

int holdDescriptors(const LaunchPlan& plan)
{
    int code = 0;
    forEachNeeded(plan, [&code](int fd) {
        DescriptorRecord* record = recordOf(fd);
        if (record == nullptr) {
            record = newRecord(fd, false);
        }
        if (record == nullptr) {
            code = EMFILE;
        } else {
            ++record->childHolds;
        }
    });
    return code;
}

void releaseDescriptors(const LaunchPlan& plan)
{
    forEachNeeded(plan, [](int fd) {
        DescriptorRecord* record = recordOf(fd);
        if (record != nullptr && record->childHolds > 0) {
            --record->childHolds;
            releaseIfUnneeded(record);
        }
    });
}

// What execve would say of one candidate, asked without running it: 0 for
// a regular file the tool may execute.
int candidateCode(const char* path)
{
    struct stat status;
    if (access(path, X_OK) != 0 || stat(path, &status) != 0) {
        return errno;
    }
    return S_ISREG(status.st_mode) ? 0 : EACCES;
}

bool searchGoesOn(int code)
{
    return code == ENOENT || code == ESTALE || code == ENOTDIR || code == ENODEV ||
           code == ETIMEDOUT;
}

// execvp's search: each entry of PATH in turn (an empty one is the current
// directory), past files that are missing or that the tool may not
// execute; EACCES when one was refused and none found. Unlike execvp it
// never hands a file to a shell: that is left to the exec, which fails
// with ENOEXEC.
int searchPath(LaunchPlan* plan, const char* name)
{
    const char* path = getenv("PATH");
    if (path == nullptr) {
        path = "/bin:/usr/bin";
    }
    const size_t nameLength = strlen(name);
    bool refused = false;
    for (const char* entry = path;; ++entry) {
        const char* end = strchrnul(entry, ':');
        const size_t entryLength = static_cast<size_t>(end - entry);
        if (entryLength + 1 + nameLength + 1 > sizeof(plan->found)) {
            return ENAMETOOLONG;
        }
        memcpy(plan->found, entry, entryLength);
        size_t used = entryLength;
        if (entryLength > 0) {
            plan->found[used++] = '/';
        }
        memcpy(plan->found + used, name, nameLength + 1);
        const int code = candidateCode(plan->found);
        if (code == 0) {
            plan->program = plan->found;
            return 0;
        }
        refused = refused || code == EACCES;
        if (code != EACCES && !searchGoesOn(code)) {
            return code;
        }
        entry = end;
        if (*entry == '\0') {
            return refused ? EACCES : ENOENT;
        }
    }
}

// Finds the program before any child exists. A name with a slash is
// checked only for a child whose exec comes later (a suspended start):
// otherwise the exec itself says whether it runs.
int findProgram(LaunchPlan* plan, bool checkNow)
{
    const char* name = plan->argv[0];
    if (strchr(name, '/') == nullptr) {
        return searchPath(plan, name);
    }
    plan->program = name;
    return checkNow ? candidateCode(name) : 0;
}

// The layer's own record of a handle list.
struct AttributeRecord {
    DWORD capacity;
    DWORD count;
    const HANDLE* handles;
    SIZE_T handleCount;
};

// The list lives in the caller's memory, which need not be aligned for it.
AttributeRecord readList(LPPROC_THREAD_ATTRIBUTE_LIST list)
{
    AttributeRecord record;
    memcpy(&record, list, sizeof(record));
    return record;
}

void writeList(LPPROC_THREAD_ATTRIBUTE_LIST list, const AttributeRecord& record)
{
    memcpy(list, &record, sizeof(record));
}

// Whether the handle names a descriptor the tool holds. The standard
// descriptors are open from the start; only one the layer knows nothing of
// is asked of the system.
bool isHeld(HANDLE handle)
{
    const int fd = descriptorOf(handle);
    if (fd < 0) {
        return false;
    }
    const DescriptorRecord* record = recordOf(fd);
    if (record != nullptr) {
        return record->toolHolds;
    }
    return fd < 3 || fcntl(fd, F_GETFD) >= 0;
}

// Every listed handle names a descriptor the tool holds, once.
int checkHandleList(const AttributeRecord& list)
{
    for (SIZE_T k = 0; k < list.handleCount; ++k) {
        if (!isHeld(list.handles[k])) {
            return EBADF;
        }
        for (SIZE_T earlier = 0; earlier < k; ++earlier) {
            if (list.handles[earlier] == list.handles[k]) {
                return EINVAL;
            }
        }
    }
    return 0;
}

bool listed(const AttributeRecord* list, int fd)
{
    for (SIZE_T k = 0; list != nullptr && k < list->handleCount; ++k) {
        if (descriptorOf(list->handles[k]) == fd) {
            return true;
        }
    }
    return list == nullptr;
}

// The standard handles become 0..2. A marked descriptor that is no
// standard handle keeps its number, where the handle list names it or no
// list is given; a standard handle's own descriptor does not reach the
// child a second time, where a background job of the child would keep a
// pipe open or a file locked unseen.
int planDescriptors(LaunchPlan* plan, const STARTUPINFOA& startup, const AttributeRecord* list)
{
    const HANDLE standard[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    for (int target = 0; target < 3; ++target) {
        plan->sources[target] = descriptorOf(standard[target]);
        if (plan->sources[target] >= 0 && !toolHolds(plan->sources[target])) {
            return EBADF;
        }
    }
    for (int k = 0; k < descriptorCount; ++k) {
        const DescriptorRecord& record = descriptors[k];
        const bool source = record.fd == plan->sources[0] || record.fd == plan->sources[1] ||
                            record.fd == plan->sources[2];
        if (record.openedHere && record.toolHolds && record.inheritable && !source &&
            listed(list, record.fd)) {
            plan->kept[plan->keptCount++] = record.fd;
        }
    }
    return 0;
}

int preparePlan(LaunchPlan* plan, char* commandLine, const STARTUPINFOA& startup,
                const AttributeRecord* list, bool suspended)
{
    const int count = splitCommandLine(commandLine, plan->words, sizeof(plan->words), plan->argv,
                                       sizeof(plan->argv) / sizeof(plan->argv[0]));
    if (count < 0) {
        return E2BIG;
    }
    if (count == 0 || plan->argv[0][0] == '\0') {
        return ENOENT;
    }
    const int code = list != nullptr ? checkHandleList(*list) : 0;
    if (code != 0) {
        return code;
    }
    return planDescriptors(plan, startup, list) != 0 ? EBADF : findProgram(plan, suspended);
}

// What the children tell the tool. It lives in memory shared with the tool
// even where a child is the tool's copy rather than a sharer of its memory
// (valgrind runs such a child as a fork that the tool still waits for).
struct LaunchReport {
    int firstError;
    int secondError;
    pid_t secondPid;
};

LaunchReport* report;

// The children run on stacks of their own while the tool waits. Each needs
// little: it calls a few system calls and execve.
constexpr size_t CHILD_STACK_BYTES = size_t{16} * 1024;
alignas(16) unsigned char firstStack[CHILD_STACK_BYTES];
alignas(16) unsigned char secondStack[CHILD_STACK_BYTES];

struct ChildStart {
    const LaunchPlan* first;
    const LaunchPlan* second;
};

// The signals whose disposition the tool changed for itself; a child gets
// them at their default. A handler the tool installs is reset by the exec
// itself.
constexpr int RESET_IN_CHILDREN[] = {SIGPIPE};

// Runs in a child that shares the tool's memory, on a stack of its own:
// it writes no memory of the tool's but the report and allocates nothing.
// Returns only when the exec failed, with its code.
__attribute__((no_sanitize("address", "undefined"))) int placeAndExec(const LaunchPlan& plan)
{
    int sources[3] = {plan.sources[0], plan.sources[1], plan.sources[2]};
    // A source below 3 that another target will overwrite is read through
    // a copy made first.
    for (int target = 0; target < 3; ++target) {
        if (sources[target] >= 0 && sources[target] < 3 && sources[target] != target) {
            sources[target] = fcntl(sources[target], F_DUPFD_CLOEXEC, 3);
            if (sources[target] < 0) {
                return errno;
            }
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (sources[target] < 0) {
            close(target);
        } else if (sources[target] != target && dup2(sources[target], target) < 0) {
            return errno;
        }
    }
    for (int k = 0; k < plan.keptCount; ++k) {
        if (fcntl(plan.kept[k], F_SETFD, 0) != 0) {
            return errno;
        }
    }
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (const int signal : RESET_IN_CHILDREN) {
        sigaction(signal, &byDefault, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan.program, plan.argv, environ);
    return errno;
}

__attribute__((no_sanitize("address", "undefined"))) int runSecond(void* plan)
{
    report->secondError = placeAndExec(*static_cast<const LaunchPlan*>(plan));
    _exit(127);
}

// The first child starts the second as the tool's child too and waits for
// its exec; only once that has succeeded does it exec its own program.
__attribute__((no_sanitize("address", "undefined"))) int runFirst(void* argument)
{
    const ChildStart* start = static_cast<const ChildStart*>(argument);
    if (start->second != nullptr) {
        const pid_t pid = clone(runSecond, secondStack + sizeof(secondStack),
                                CLONE_VM | CLONE_VFORK | CLONE_PARENT | SIGCHLD,
                                const_cast<LaunchPlan*>(start->second));
        report->secondPid = pid;
        if (pid < 0) {
            report->secondError = errno;
        }
        if (report->secondError != 0) {
            _exit(127);
        }
    }
    report->firstError = placeAndExec(*start->first);
    _exit(127);
}

// Runs first's program, and second's before it when given; returns with
// both execs done or failed. Returns 0 once the first child exists, with
// the outcome in the report, else the code of its creation.
int runChildren(const LaunchPlan* first, const LaunchPlan* second, pid_t* firstPid)
{
    if (report == nullptr) {
        void* shared = mmap(nullptr, sizeof(LaunchReport), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            return errno;
        }
        report = static_cast<LaunchReport*>(shared);
    }
    *report = LaunchReport{0, 0, 0};
    // No handler of the tool's may run in a child that shares its memory.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &previous);
    ChildStart start = {first, second};
    *firstPid =
        clone(runFirst, firstStack + sizeof(firstStack), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int code = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return *firstPid < 0 ? code : 0;
}

void collect(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The suspended start whose program waits for the next start, if any.
ChildSlot* heldBack;

void discardPlan(ChildSlot* slot)
{
    releaseDescriptors(*slot->plan);
    slot->plan->used = false;
    slot->plan = nullptr;
    heldBack = nullptr;
}

// Starts the plan's program alone; 0 with *pid set, or the code.
int startAlone(const LaunchPlan& plan, pid_t* pid)
{
    const int code = runChildren(&plan, nullptr, pid);
    if (code != 0) {
        return code;
    }
    if (report->firstError != 0) {
        collect(*pid);
        return report->firstError;
    }
    return 0;
}

// Starts the plan's program and then the held-back one, which runs only
// if this one's exec succeeded; a held-back program that fails its own
// exec leaves the code for its resume. 0 with *pid set, or this program's
// code.
int startAhead(const LaunchPlan& plan, ChildSlot* held, pid_t* pid)
{
    pid_t firstPid = 0;
    const int code = runChildren(held->plan, &plan, &firstPid);
    if (code != 0) {
        return code;
    }
    held->pid = firstPid;
    discardPlan(held);
    if (report->secondError != 0) {
        held->execError = report->secondError;
        if (report->secondPid > 0) {
            collect(report->secondPid);
        }
        return report->secondError;
    }
    held->execError = report->firstError;
    *pid = report->secondPid;
    return 0;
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

// Whether each standard descriptor is closed, asked in one system call.
void findClosedStandard(bool (&closed)[3])
{
    pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const bool polled = poll(standard, 3, 0) >= 0;
    for (int fd = 0; fd < 3; ++fd) {
        closed[fd] = polled ? (standard[fd].revents & POLLNVAL) != 0 : !isOpen(fd);
    }
}

// Before main: the standard descriptors are open, so nothing the tool opens
// can take their numbers; the tool's own writes fail instead of killing it
// when a reader has gone; and ended children can be waited for.
__attribute__((constructor)) void prepareProcess()
{
    bool closed[3];
    findClosedStandard(closed);
    for (int fd = 0; fd < 3; ++fd) {
        // The lowest free number is fd itself.
        if (closed[fd] && open("/dev/null", O_RDWR) < 0) {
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
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (desiredAccess == GENERIC_READ && creationDisposition == OPEN_EXISTING) {
        opened = openExisting(fileName, exclusive);
    } else if (desiredAccess == GENERIC_WRITE && creationDisposition == CREATE_ALWAYS) {
        opened = createAlways(fileName, exclusive);
    } else {
        fail(EINVAL);
    }
    return opened == INVALID_HANDLE_VALUE ? opened : adoptDescriptor(descriptorOf(opened));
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
    HANDLE readEnd = adoptDescriptor(ends[0]);
    HANDLE writeEnd =
        readEnd == INVALID_HANDLE_VALUE ? INVALID_HANDLE_VALUE : adoptDescriptor(ends[1]);
    if (writeEnd == INVALID_HANDLE_VALUE) {
        if (readEnd == INVALID_HANDLE_VALUE) {
            close(ends[1]);
        } else {
            CloseHandle(readEnd);
        }
        return FALSE;
    }
    *readPipe = readEnd;
    *writePipe = writeEnd;
    enlargePipe(ends[1]);
    return TRUE;
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags)
{
    const int fd = descriptorOf(handle);
    DescriptorRecord* record = fd < 0 ? nullptr : recordOf(fd);
    if (fd < 0 || (record != nullptr && !record->toolHolds)) {
        fail(EBADF);
        return FALSE;
    }
    const bool inheritable = (flags & HANDLE_FLAG_INHERIT) != 0;
    if (record != nullptr && record->openedHere) {
        if ((mask & HANDLE_FLAG_INHERIT) != 0) {
            record->inheritable = inheritable;
        }
        return TRUE;
    }
    // A descriptor from the tool's caller carries its mark itself.
    const int current = fcntl(fd, F_GETFD);
    if (current < 0) {
        fail(EBADF);
        return FALSE;
    }
    if ((mask & HANDLE_FLAG_INHERIT) == 0) {
        return TRUE;
    }
    const int wanted = inheritable ? current & ~FD_CLOEXEC : current | FD_CLOEXEC;
    if (fcntl(fd, F_SETFD, wanted) != 0) {
        fail(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST attributeList,
                                       DWORD attributeCount, DWORD flags, PSIZE_T size)
{
    if (size == nullptr || flags != 0) {
        fail(EINVAL);
        return FALSE;
    }
    const SIZE_T given = *size;
    *size = sizeof(AttributeRecord);
    if (attributeList == nullptr || given < sizeof(AttributeRecord)) {
        fail(static_cast<int>(ERROR_INSUFFICIENT_BUFFER));
        return FALSE;
    }
    writeList(attributeList, AttributeRecord{attributeCount, 0, nullptr, 0});
    return TRUE;
}

// Only the handle list, which is all a POSIX child can be given. The last
// two parameters are reserved.
BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST attributeList, DWORD flags,
                               DWORD_PTR attribute, PVOID value, SIZE_T size, PVOID, PSIZE_T)
{
    if (attributeList == nullptr || flags != 0 || attribute != PROC_THREAD_ATTRIBUTE_HANDLE_LIST ||
        value == nullptr || size == 0 || size % sizeof(HANDLE) != 0) {
        fail(EINVAL);
        return FALSE;
    }
    AttributeRecord list = readList(attributeList);
    if (list.count >= list.capacity || list.handles != nullptr) {
        fail(EINVAL);
        return FALSE;
    }
    // As on Windows, the list points into the caller's array, which must
    // live as long as the list.
    list.handles = static_cast<const HANDLE*>(value);
    list.handleCount = size / sizeof(HANDLE);
    ++list.count;
    writeList(attributeList, list);
    return TRUE;
}

void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST attributeList)
{
    writeList(attributeList, AttributeRecord{0, 0, nullptr, 0});
}

// A suspended start prepares its program and holds its descriptors but
// creates no process: the next start that is not suspended runs that
// program only once its own program's exec has succeeded, so a suspended
// program never runs when the program after it cannot start.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation)
{
    // Only the form the tool uses: the command line names the program, the
    // child inherits, runs here with the tool's environment, and gets the
    // three standard handles of the start-up record. No window is made on
    // POSIX, so none is left out either.
    constexpr DWORD known =
        NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    const bool extended = (creationFlags & EXTENDED_STARTUPINFO_PRESENT) != 0;
    if (applicationName != nullptr || processAttributes != nullptr || threadAttributes != nullptr ||
        !inheritHandles || environment != nullptr || currentDirectory != nullptr ||
        (creationFlags & ~known) != 0 || (startupInfo->dwFlags & STARTF_USESTDHANDLES) == 0 ||
        (extended && startupInfo->cb < sizeof(STARTUPINFOEXA))) {
        fail(EINVAL);
        return FALSE;
    }
    AttributeRecord list = {0, 0, nullptr, 0};
    LPPROC_THREAD_ATTRIBUTE_LIST given =
        extended ? reinterpret_cast<STARTUPINFOEXA*>(startupInfo)->lpAttributeList : nullptr;
    if (given != nullptr) {
        list = readList(given);
    }
    const bool suspended = (creationFlags & CREATE_SUSPENDED) != 0;
    ChildSlot* slot = freeChildSlot();
    LaunchPlan* plan = slot == nullptr ? nullptr : freePlan();
    if (plan == nullptr || (suspended && heldBack != nullptr)) {
        if (plan != nullptr) {
            plan->used = false;
        }
        fail(EAGAIN);
        return FALSE;
    }
    int code = preparePlan(plan, commandLine, *startupInfo,
                           list.handles != nullptr ? &list : nullptr, suspended);
    pid_t pid = 0;
    if (code == 0 && suspended) {
        code = holdDescriptors(*plan);
        if (code != 0) {
            releaseDescriptors(*plan);
        }
    } else if (code == 0) {
        code = heldBack != nullptr ? startAhead(*plan, heldBack, &pid) : startAlone(*plan, &pid);
    }
    if (code != 0 || !suspended) {
        plan->used = false;
    }
    if (code != 0) {
        fail(code);
        return FALSE;
    }
    *slot = ChildSlot{pid, true, true, false, suspended, suspended ? plan : nullptr, 0};
    if (suspended) {
        heldBack = slot;
    }
    const uintptr_t index = static_cast<uintptr_t>(slot - children);
    processInformation->hProcess = makeHandle(KIND_PROCESS, index);
    processInformation->hThread = makeHandle(KIND_THREAD, index);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

// A suspended start whose program was held back until now runs it alone.
DWORD ResumeThread(HANDLE thread)
{
    ChildSlot* slot = childOf(thread, KIND_THREAD);
    if (slot == nullptr || slot->ended) {
        fail(EBADF);
        return static_cast<DWORD>(-1);
    }
    if (!slot->suspended) {
        return 0;
    }
    if (slot->plan != nullptr) {
        pid_t pid = 0;
        const int code = startAlone(*slot->plan, &pid);
        discardPlan(slot);
        slot->pid = pid;
        slot->execError = code;
    }
    if (slot->execError != 0) {
        fail(slot->execError);
        return static_cast<DWORD>(-1);
    }
    slot->suspended = false;
    return 1;
}

// A process that never ran its program has ended already, or exists only
// as a plan, which is dropped.
BOOL TerminateProcess(HANDLE process, UINT exitCode)
{
    (void)exitCode;
    ChildSlot* slot = childOf(process, KIND_PROCESS);
    if (slot == nullptr) {
        fail(EBADF);
        return FALSE;
    }
    // One that never ran its program counts as suspended until now.
    if (slot->ended) {
        if (slot->execError != 0) {
            return TRUE;
        }
        fail(EACCES);
        return FALSE;
    }
    if (slot->plan != nullptr) {
        discardPlan(slot);
        slot->ended = true;
        return TRUE;
    }
    if (kill(slot->pid, SIGKILL) != 0) {
        fail(errno);
        return FALSE;
    }
    return TRUE;
}

DWORD GetProcessId(HANDLE process)
{
    const ChildSlot* slot = childOf(process, KIND_PROCESS);
    if (slot == nullptr) {
        fail(EBADF);
        return 0;
    }
    return static_cast<DWORD>(slot->pid);
}

// POSIX has no console window to hide.
HWND GetConsoleWindow()
{
    static int console;
    return reinterpret_cast<HWND>(&console);
}

BOOL CloseHandle(HANDLE handle)
{
    const int fd = descriptorOf(handle);
    DescriptorRecord* record = fd < 0 ? nullptr : recordOf(fd);
    if (record != nullptr) {
        if (!record->toolHolds) {
            fail(EBADF);
            return FALSE;
        }
        record->toolHolds = false;
        const int code = releaseIfUnneeded(record);
        if (code != 0) {
            fail(code);
            return FALSE;
        }
        return TRUE;
    }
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
    // A suspended start that nothing can resume any more never runs.
    if (!slot->processOpen && !slot->threadOpen && slot->plan != nullptr) {
        discardPlan(slot);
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
    // A suspended process would never end.
    if (!slot->ended && slot->pid == 0) {
        fail(EDEADLK);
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
