#pragma once

// What the seam's wrapped services share: the fault plans, the trace and
// the handles' names. Only the seam's own files include this.

#include "platform/services.h"

#include <initializer_list>

namespace seam {

// A variable of the environment, or nullptr; value holds it where the
// platform copies it.
const char* environmentValue(const char* name, char* value, DWORD size);

// Appends one line to the trace: the parts that are not empty, separated
// by blanks.
void traceLine(std::initializer_list<const char*> parts);
void trace(const char* service, const char* detail);
void traceHandle(const char* service, HANDLE handle);

// Whether this call of the service is to fail; if so its code is the last
// error and the call is traced as injected.
bool injected(const char* service);

// What a handle holds, "unknown" for one the tool was not given.
const char* nameOf(HANDLE handle);
void nameHandle(HANDLE handle, const char* kind, const char* detail);
// A handle the tool now holds and must close.
void traceOpened(HANDLE handle, const char* kind, const char* detail);
void traceStarted(const PROCESS_INFORMATION& started);
void forget(HANDLE handle);

} // namespace seam
