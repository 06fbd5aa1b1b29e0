// What each child needs, worked out by the tool before the child exists:
// the program's words and path, and which descriptors become its 0..2 and
// which marked ones it keeps. On Windows the handles a suspended process
// holds are its own; here they stay open in the tool until its child has
// them, whatever the tool closes meanwhile.

#include "platform/posix/plans.h"

#include "platform/posix/handle_values.h"
#include "platform/posix/program_search.h"

#include <cerrno>

namespace layer {

namespace {

// One held back by a suspended start and one started at once.
constexpr int MAX_PLANS = 2;
LaunchPlan plans[MAX_PLANS];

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

} // namespace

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
