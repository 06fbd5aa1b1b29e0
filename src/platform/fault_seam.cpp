#include "fault_seam.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct FaultPlan {
    bool loaded;
    char service[64];
    unsigned long callNumber;
    uint32_t code;
    unsigned long callsSeen;
};

FaultPlan plan;

void loadPlan()
{
    plan.loaded = true;
    const char* request = getenv("PIPEPAIR_FAULT");
    if (request == nullptr) {
        return;
    }
    const char* colon = strchr(request, ':');
    if (colon == nullptr || static_cast<size_t>(colon - request) >= sizeof(plan.service)) {
        return;
    }
    memcpy(plan.service, request, static_cast<size_t>(colon - request));
    char* rest = nullptr;
    plan.callNumber = strtoul(colon + 1, &rest, 10);
    if (*rest == ':') {
        plan.code = static_cast<uint32_t>(strtoul(rest + 1, nullptr, 0));
    }
}

} // namespace

bool faultInjected(const char* service, uint32_t* code)
{
    if (!plan.loaded) {
        loadPlan();
    }
    if (strcmp(service, plan.service) != 0) {
        return false;
    }
    if (++plan.callsSeen != plan.callNumber) {
        return false;
    }
    *code = plan.code;
    traceCall(service, "injected failure");
    return true;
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
