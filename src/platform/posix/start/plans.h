#pragma once

#include "platform/command_line_limit.h"
#include "platform/posix/attribute_list.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/win32_services.h"
#include "platform/word_split.h"

#include <limits.h>

namespace layer {

// Every word takes at least one character and one blank of the command
// line, but the last; and the null entry after them.
constexpr size_t MAX_PLAN_WORDS = (COMMAND_LINE_LIMIT + 1) / 2 + 2;

// Everything a child needs, prepared by the tool before the child exists,
// so that the child itself only places descriptors, resets what the tool
// changed, and calls execve.
struct LaunchPlan {
    const char* program;
    // What becomes descriptors 0..2; -1 leaves that descriptor closed.
    int sources[3];
    // Marked descriptors that the child keeps under their own numbers.
    int kept[MAX_DESCRIPTORS];
    int keptCount;
    // The words' starts and a null entry, in room.
    char** argv;
    // Room for the program found on PATH (PATH_MAX characters), in room; a
    // name with a slash is used as it is.
    char* found;
    // The words' starts, their text and the found program, one after the
    // other: laid out for each command line, so that a short one touches
    // the page of the small fields above and little more.
    alignas(char*) char room[MAX_PLAN_WORDS * sizeof(char*) + COMMAND_LINE_LIMIT + 1 + PATH_MAX];
};

// A plan not in use, or nullptr; releasePlan gives it back.
LaunchPlan* freePlan();
void releasePlan(LaunchPlan* plan);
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
