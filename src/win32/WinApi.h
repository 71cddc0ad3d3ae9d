#pragma once

#include <windows.h>

// An old no-op of 16-bit Windows, as a macro: it would rewrite ViewLock::Yield's constructor.
#undef Yield
