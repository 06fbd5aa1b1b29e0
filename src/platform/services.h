#pragma once

// The kernel services the tool rests on: the real ones on Windows, our own
// layer with the same contracts elsewhere. The tool reaches every service
// through this header, so that a test build can put its seam around them.
#ifdef _WIN32
#include <windows.h>
#else
#include "posix/win32_services.h"
#endif

// The 8-bit CreateFileA stops at MAX_PATH: the tool's calls go to one that
// opens a longer name through the wide call. In a test build the seam
// renames the tool's calls instead and calls this one itself.
#ifdef _WIN32
#include "windows/long_file_names.h"
#if !defined(PIPEPAIR_FAULT_SEAM) || defined(PIPEPAIR_SEAM_IMPLEMENTATION)
#define CreateFileA createFileAnyLengthA
#endif
#endif

#if defined(PIPEPAIR_FAULT_SEAM) && !defined(PIPEPAIR_SEAM_IMPLEMENTATION)
#include "seam/renames.h"
#endif
