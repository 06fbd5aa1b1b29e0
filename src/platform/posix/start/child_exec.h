#pragma once

#include "platform/posix/start/plans.h"

namespace layer {

// What a child does once it exists: places its descriptors, resets what the
// tool changed, and execs. Returns only when that failed, with the code.
int placeAndExec(const LaunchPlan& plan);
// Notes whether the tool now catches a signal with a handler of its own.
// A child sets a caught one back to its default before it lets signals in,
// as its exec would, so that no handler of the tool's runs in a child that
// shares the tool's memory.
void noteCaughtSignal(int signalNumber, bool caught);

} // namespace layer
