#pragma once

#include "platform/posix/attribute_list.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/win32_services.h"
#include "platform/word_split.h"

#include <climits>

namespace layer {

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

} // namespace layer
