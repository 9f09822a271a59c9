#pragma once

#include <edgeview/edgeview_export.h>

// How many threads the library's routines may use. Large images are split into bands of rows
// that run in parallel; every band computes exactly what one thread would for its rows, so
// results are the same bits for every count. Small images stay on the calling thread.
namespace edgeview {

// 0: every hardware thread this process may run on (the default); 1: the calling thread
// only; n: at most n threads per call. Values below 0 count as 0. Safe to call from any
// thread at any time; calls already running keep the count they started with.
EDGEVIEW_API void setThreadCount(int count);

// The count calls use now, 0 resolved to the number of hardware threads (so at least 1).
// Until setThreadCount is called, the default comes from the environment variable
// EDGEVIEW_THREADS (read once, a decimal count as above; anything else means 0).
EDGEVIEW_API int threadCount();

}  // namespace edgeview
