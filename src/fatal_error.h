#pragma once

// Writes "\n<description> failed on error <code>: " and the system's text for
// the last error code, then ends the process with status 1.
[[noreturn]] void printError(const char* description);
