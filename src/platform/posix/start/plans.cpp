// What each child needs, worked out by the tool before the child exists:
// the program's words and path, and which descriptors become its 0..2 and
// which marked ones it keeps. On Windows the handles a suspended process
// holds are its own; here they stay open in the tool until its child has
// them, whatever the tool closes meanwhile.

#include "platform/posix/start/plans.h"

#include "platform/posix/handle_values.h"
#include "platform/posix/start/program_search.h"

#include <errno.h>
#include <string.h>

namespace layer {

namespace {

// One held back by a suspended start and one started at once. Whether each
// is in use is kept apart, so that looking for a free one reads no page of
// the plans before the first write to it.
constexpr int MAX_PLANS = 2;
LaunchPlan plans[MAX_PLANS];
bool inUse[MAX_PLANS];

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
    for (int k = 0; k < recordCount(); ++k) {
        const DescriptorRecord& record = recordAt(k);
        const bool source = record.fd == plan->sources[0] || record.fd == plan->sources[1] ||
                            record.fd == plan->sources[2];
        if (record.openedHere && record.toolHolds && record.inheritable && !source &&
            listed(list, record.fd)) {
            plan->kept[plan->keptCount++] = record.fd;
        }
    }
    return 0;
}

// Splits the command line into the plan's room, its words' starts first.
// Every word takes at least one character of the line, so the line's
// length bounds their number, and a short line leaves its text, and the
// found program after it, close to the plan's small fields. The text gets
// the room the starts leave, never less than the longest command line's.
int layOutWords(LaunchPlan* plan, const char* commandLine)
{
    const size_t wanted = strlen(commandLine) + 2;
    const size_t starts = wanted < MAX_PLAN_WORDS ? wanted : MAX_PLAN_WORDS;
    plan->argv = reinterpret_cast<char**>(plan->room);
    char* text = plan->room + starts * sizeof(char*);
    char* const roomEnd = plan->room + sizeof(plan->room);
    const int count = splitCommandLine(
        commandLine, text, static_cast<size_t>(roomEnd - PATH_MAX - text), plan->argv, starts);
    plan->found = text;
    if (count > 0) {
        char* last = plan->argv[count - 1];
        plan->found = last + strlen(last) + 1;
    }
    return count;
}

} // namespace

LaunchPlan* freePlan()
{
    for (int k = 0; k < MAX_PLANS; ++k) {
        if (!inUse[k]) {
            inUse[k] = true;
            plans[k].keptCount = 0;
            return &plans[k];
        }
    }
    return nullptr;
}

void releasePlan(LaunchPlan* plan)
{
    inUse[plan - plans] = false;
}

int preparePlan(LaunchPlan* plan, char* commandLine, const STARTUPINFOA& startup,
                const AttributeRecord* list, bool suspended)
{
    const int count = layOutWords(plan, commandLine);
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
    return planDescriptors(plan, startup, list) != 0
               ? EBADF
               : findProgram(plan->argv[0], plan->found, suspended, &plan->program);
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

} // namespace layer
