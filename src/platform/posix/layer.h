#pragma once

// What the files of the POSIX layer share: how a handle names a descriptor
// or a child, the layer's records of both, and the launch's plans.

#include "platform/posix/win32_services.h"
#include "platform/word_split.h"

#include <climits>
#include <sys/types.h>

namespace layer {

// A handle carries its kind in its two lowest bits and a descriptor or a
// child's slot above them, which fits a pointer of any width. Neither the
// null handle (no kind) nor INVALID_HANDLE_VALUE (a thread slot far past the
// last) ever names anything.
enum HandleKind : uintptr_t {
    KIND_DESCRIPTOR = 1,
    KIND_PROCESS = 2,
    KIND_THREAD = 3,
};

HANDLE makeHandle(HandleKind kind, uintptr_t index);
// The descriptor a handle names, or -1 when it names none.
int descriptorOf(HANDLE handle);
HANDLE descriptorHandle(int fd);

// Sets the calling thread's last error.
void fail(int code);

// The layer's record of a descriptor: whether the tool still holds its copy,
// whether the tool marked it inheritable, and how many suspended children
// hold it.
struct DescriptorRecord {
    int fd;
    int childHolds;
    bool openedHere;
    bool toolHolds;
    bool inheritable;
};

constexpr int MAX_DESCRIPTORS = 32;

DescriptorRecord* recordOf(int fd);
// A new record for a descriptor the tool holds, or nullptr when there is
// no room.
DescriptorRecord* newRecord(int fd, bool openedHere);
// The handle of a descriptor just opened close-on-exec, or
// INVALID_HANDLE_VALUE with the code set when the layer has no room left.
HANDLE adoptDescriptor(int fd);
// Closes a descriptor that neither the tool nor any child needs; a
// descriptor the layer did not open is only forgotten while the tool holds
// it. Returns 0 or the close's code.
int releaseIfUnneeded(DescriptorRecord* record);
// Whether the tool may still use this descriptor, as far as the layer knows
// without asking the system.
bool toolHolds(int fd);
// The records in use, for a scan of them all.
int recordCount();
const DescriptorRecord& recordAt(int index);

// The layer's record of a handle list, which lives in the caller's memory.
struct AttributeRecord {
    DWORD capacity;
    DWORD count;
    const HANDLE* handles;
    SIZE_T handleCount;
};

AttributeRecord readList(LPPROC_THREAD_ATTRIBUTE_LIST list);
// 0 when every listed handle names a descriptor the tool holds, once; else
// the code of the refusal.
int checkHandleList(const AttributeRecord& list);
// Whether a child given this list (or none) may keep the descriptor.
bool listed(const AttributeRecord* list, int fd);

// Everything a child needs, prepared by the tool before the child exists,
// so that the child itself only places descriptors, resets what the tool
// changed, and calls execve.
// The small fields come first and the words last, so that a short command
// line touches few pages.
struct LaunchPlan {
    bool used;
    const char* program;
    // What becomes descriptors 0..2; -1 leaves that descriptor closed.
    int sources[3];
    // Marked descriptors that the child keeps under their own numbers.
    int kept[MAX_DESCRIPTORS];
    int keptCount;
    char* argv[MAX_COMMAND_WORDS];
    // The program found on PATH; a name with a slash is used as it is.
    char found[PATH_MAX];
    char words[MAX_COMMAND_LINE + 1];
};

// A plan not in use, or nullptr.
LaunchPlan* freePlan();
// Fills the plan from the command line and the start-up record: the
// program's words and path, its standard descriptors, and the marked ones
// it keeps. A suspended start checks its program at once. Returns 0 or the
// code of the refusal.
int preparePlan(LaunchPlan* plan, char* commandLine, const STARTUPINFOA& startup,
                const AttributeRecord* list, bool suspended);
// A held-back plan's descriptors stay open until its child has them.
int holdDescriptors(const LaunchPlan& plan);
void releaseDescriptors(const LaunchPlan& plan);

// Finds the program before any child exists, as execvp would. A name with
// a slash is checked only when checkNow is set, for a child whose exec
// comes later: otherwise the exec itself says whether it runs. Returns 0
// or the code execvp would leave.
int findProgram(LaunchPlan* plan, bool checkNow);

// Runs first's program, and second's before it when given (the gate: first
// execs only once second's exec has succeeded). A refusal (the code why a
// second program could not even be prepared) closes the gate at once: the
// first child then ends without running its program. Returns once both
// execs are done or failed: 0 once the first child exists, with *firstPid
// set and the outcome in *outcome, else the code of the first child's
// creation.
struct LaunchOutcome {
    int firstError;
    int secondError;
    pid_t secondPid;
};
int runChildren(const LaunchPlan* first, const LaunchPlan* second, int refusal, pid_t* firstPid,
                LaunchOutcome* outcome);
// A pipe whose ends both close on exec; 0, or -1 with errno set.
int openClosingPipe(int ends[2]);
// What a child does once it exists: places its descriptors, resets what the
// tool changed, and execs. Returns only when that failed, with the code.
int placeAndExec(const LaunchPlan& plan);
// Notes whether the tool now catches a signal with a handler of its own.
// A child sets a caught one back to its default before it lets signals in,
// as its exec would, so that no handler of the tool's runs in a child that
// shares the tool's memory.
void noteCaughtSignal(int signalNumber, bool caught);
// Waits for a child that has ended or is about to.
void collect(pid_t pid);

// A started program, or one held back by a suspended start.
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

// The child slot a process or thread handle names, or nullptr.
ChildSlot* childOf(HANDLE handle, HandleKind kind);
ChildSlot* freeChildSlot();
HANDLE childHandle(const ChildSlot* slot, HandleKind kind);
// Drops a held-back start's plan and what it holds.
void discardPlan(ChildSlot* slot);
// Collects the ended child of a slot whose handles are all closed.
void releaseIfUnused(ChildSlot* slot);

} // namespace layer
