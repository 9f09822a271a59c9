#pragma once

#include <edgeview/edgeview_export.h>

// Whether the library runs its vector code. Every vector kernel has a plain twin that gives
// the same bits, so switching the vector code off changes only the speed: useful to rule a
// vector path in or out when a result looks wrong.
namespace edgeview {

// true (the default): the widest instruction set this machine has; false: the plain code.
// Safe to call from any thread; calls already running keep the path they started on.
EDGEVIEW_API void setVectorCode(bool enabled);
EDGEVIEW_API bool vectorCode();

// The instruction set calls use now: "scalar" for the plain code, else "sse4", "avx2",
// "avx3", "neon", "sve" or "sve2".
EDGEVIEW_API const char* activeInstructionSet();

}  // namespace edgeview
