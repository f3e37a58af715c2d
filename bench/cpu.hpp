#pragma once
// The calling thread's processor time, for figures that a busy machine must not stretch.

#include <time.h>

namespace kuvo::bench {

// Seconds of processor time this thread has used.
inline double cpu_del_hilo() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace kuvo::bench
