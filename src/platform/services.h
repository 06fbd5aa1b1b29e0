#pragma once

// The kernel services the tool rests on: the real ones on Windows, our own
// layer with the same contracts elsewhere. The tool reaches every service
// through this header, so that a test build can put its seam around them.
#ifdef _WIN32
#include <windows.h>
#else
#include "posix_services.h"
#endif

#if defined(PIPEPAIR_FAULT_SEAM) && !defined(PIPEPAIR_SEAM_IMPLEMENTATION)
#include "fault_seam.h"
#endif
