#pragma once

namespace layer {

// A pipe whose ends both close on exec; 0, or -1 with errno set.
int openClosingPipe(int ends[2]);

} // namespace layer
