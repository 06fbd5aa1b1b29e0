#pragma once

#include <stddef.h>

// The longest command line the tool gives a program, in characters. On
// Windows it is what CreateProcess takes: 32,767 with the terminator. On
// POSIX the words reach execve,
// which takes far more in all (a quarter of the stack's limit) but at most
// 128 KiB in one word; twice the 128 KiB that xargs passes by default
// leaves room for the quotes a word may need.
#ifdef _WIN32
constexpr size_t COMMAND_LINE_LIMIT = 32766;
#else
constexpr size_t COMMAND_LINE_LIMIT = 256 * 1024 - 1;
#endif
