#pragma once

// The kernel services the tool rests on: the real ones on Windows, our own
// layer with the same contracts elsewhere. The tool reaches every service
// through this header; the test build puts its seam around them from outside
// (seam/renames.h.in).
#ifdef _WIN32
#include <windows.h>
#else
#include "posix/win32_services.h"
#endif

// The services of the tool's own on both platforms: an open that takes a
// file name of any length, the hold on what would end the tool while it
// starts the programs, and the console without a window that a tool
// without a console shares with them.
#include "ending_events.h"
#include "file_open.h"
#include "shared_console.h"
