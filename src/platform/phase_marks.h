#pragma once
// The host side of plat_phase_mark, shared by both backends: one line on
// standard error (which the tool's own messages never use) with the time
// on the monotonic clock, so that a benchmark can split an install into its
// phases without tracing it.
#include <cstdio>
#include <ctime>
#include <unistd.h>

inline void write_phase_mark(const char *name, bool begin)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[96];
    int n = snprintf(line, sizeof line, "phase %s %c %lld\n", name, begin ? '+' : '-',
                     (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    if (n > 0 && size_t(n) < sizeof line)
        (void)!::write(2, line, size_t(n));
}
