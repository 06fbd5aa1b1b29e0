#pragma once

#include "services.h"

// Whether a child can be given this handle in its handle list: the list
// takes only real, inheritable handles. A caller may have started the tool
// without one of its standard handles (a GUI program's child has none), or,
// before Windows 8, with a console's pseudo handle, which is no real handle.
bool canBeInherited(HANDLE handle);
