#pragma once

// EDGEVIEW_API marks every function and class of the public interface. The shared library is
// built with hidden visibility, so only the names marked here leave it; in the static library,
// and in programs that compile a few library sources themselves, the mark changes nothing.
// Written by hand rather than generated, so that it needs no build tree.
#if defined(__GNUC__) || defined(__clang__)
#define EDGEVIEW_API __attribute__((visibility("default")))
#else
#define EDGEVIEW_API
#endif
