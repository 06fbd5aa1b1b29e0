#include "fault_seam.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct FaultPlan {
    char service[64];
    unsigned long callNumber;
    uint32_t code;
    unsigned long callsSeen;
};

// A few faults at once: a failure and a failing clean-up after it.
constexpr int MAX_FAULTS = 4;
FaultPlan plans[MAX_FAULTS];
int planCount;
bool loaded;

// Reads one "Service:n:code" entry; returns where the next one starts, or
// nullptr when the entry is malformed.
const char* loadPlan(const char* entry, FaultPlan* plan)
{
    const char* colon = strchr(entry, ':');
    if (colon == nullptr || static_cast<size_t>(colon - entry) >= sizeof(plan->service)) {
        return nullptr;
    }
    memcpy(plan->service, entry, static_cast<size_t>(colon - entry));
    char* rest = nullptr;
    plan->callNumber = strtoul(colon + 1, &rest, 10);
    if (*rest == ':') {
        plan->code = static_cast<uint32_t>(strtoul(rest + 1, &rest, 0));
    }
    return *rest == ',' ? rest + 1 : rest;
}

void loadPlans()
{
    loaded = true;
    const char* request = getenv("PIPEPAIR_FAULT");
    while (request != nullptr && *request != '\0' && planCount < MAX_FAULTS) {
        request = loadPlan(request, &plans[planCount]);
        if (request != nullptr) {
            ++planCount;
        }
    }
}

} // namespace

bool faultInjected(const char* service, uint32_t* code)
{
    if (!loaded) {
        loadPlans();
    }
    // Bounded by the array as well: gcc -O3 cannot tell that planCount never
    // passes MAX_FAULTS and warns of a read past the end.
    for (int k = 0; k < planCount && k < MAX_FAULTS; ++k) {
        FaultPlan* plan = &plans[k];
        if (strcmp(service, plan->service) == 0 && ++plan->callsSeen == plan->callNumber) {
            *code = plan->code;
            traceCall(service, "injected failure");
            return true;
        }
    }
    return false;
}

void traceCall(const char* service, const char* detail)
{
    const char* path = getenv("PIPEPAIR_TRACE");
    if (path == nullptr) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    char line[PATH_MAX + 128];
    const int length = snprintf(line, sizeof(line), "%s %s\n", service, detail);
    if (length > 0) {
        const size_t size = static_cast<size_t>(length) < sizeof(line) ? static_cast<size_t>(length)
                                                                       : sizeof(line) - 1;
        ssize_t written = write(fd, line, size);
        (void)written;
    }
    close(fd);
}
