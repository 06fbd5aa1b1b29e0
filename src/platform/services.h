#pragma once

// The kernel services the tool rests on: the real ones on Windows, our own
// layer with the same contracts elsewhere.
#ifdef _WIN32
#include <windows.h>
#else
#include "posix_services.h"
#endif
