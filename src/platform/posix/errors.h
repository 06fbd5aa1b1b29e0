#pragma once

namespace layer {

// Sets the calling thread's last error.
void fail(int code);

} // namespace layer
