#pragma once

// How many console control routines a process of the tool's has added at
// once, at most: the tool adds one, and on Windows the hold on the ending
// events another. The POSIX layer has room for that many, and the test
// build's seam records as many of those added through it.
constexpr int MAX_CTRL_ROUTINES = 8;
