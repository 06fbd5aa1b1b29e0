#pragma once

// A seam for tests: only a test build defines PIPEPAIR_FAULT_SEAM. There,
// PIPEPAIR_FAULT=Service:n:code makes the n-th call of Service fail with code
// (a few such entries, separated by commas, fail several calls), and
// PIPEPAIR_TRACE=path appends one line for each service call to path. The
// shipped build compiles both hooks away and reads no environment.

#include <cstdint>

#ifdef PIPEPAIR_FAULT_SEAM
// True when this call of the service is to fail; its code is then in *code.
bool faultInjected(const char* service, uint32_t* code);
void traceCall(const char* service, const char* detail);
#else
inline bool faultInjected(const char*, uint32_t*)
{
    return false;
}
inline void traceCall(const char*, const char*) {}
#endif
