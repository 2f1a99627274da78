// Counters of what one call does on the calling thread: heap allocations
// (malloc, calloc, realloc, aligned allocations) and outermost-or-nested
// lock operations of the OS layer's mutexes (os_mutex_lock calls, one per
// lock/unlock pair).
//
// Linking call_counts.cpp into a benchmark puts counting wrappers of the C
// library's allocator and of os_mutex_lock in front of the real functions
// for the whole executable, so a binary that links it measures counts, not
// time: its benchmarks report counts per call as counters. The library's
// own objects must be linked into the executable (egl_orvane_objects) for
// their os_mutex_lock calls to be counted.
#ifndef ORVANE_BENCH_CALL_COUNTS_H
#define ORVANE_BENCH_CALL_COUNTS_H

#include <stdint.h>

namespace benchsupport {

struct CallCounts {
    uint64_t mallocs;  // malloc, and aligned allocations
    uint64_t callocs;
    uint64_t reallocs;
    uint64_t locks;    // os_mutex_lock calls
};

// What the calling thread has done so far.
CallCounts threadCounts();

// The difference of two readings.
CallCounts operator-(const CallCounts &after, const CallCounts &before);

} // namespace benchsupport

#endif
