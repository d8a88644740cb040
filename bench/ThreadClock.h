#pragma once

// The processor time the calling thread has used, in seconds: what the benchmarks' real-time
// factors divide by, so that other programs on a busy machine do not count. Reading it is
// a system call (about a microsecond here, where a silent block takes less), so a benchmark
// reads it around runs of many blocks, never around one.
#if defined(_WIN32)
#include <windows.h>

inline double threadSeconds()
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes (GetCurrentThread(), &created, &exited, &kernel, &user);
    auto seconds = [] (const FILETIME& t) { return 1.0e-7 * (double) (((unsigned long long) t.dwHighDateTime << 32) | t.dwLowDateTime); };
    return seconds (kernel) + seconds (user);
}
#else
#include <ctime>

inline double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}
#endif
