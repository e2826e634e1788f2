#pragma once
// The host side of plat_phase_mark, shared by both backends. A mark costs
// one read of the monotonic clock; the marks are kept in memory and written
// to standard error (where only --progress writes otherwise) in one go as
// the outermost phase ends, so that a benchmark can split a run into its
// phases without tracing it, and without a system call at every mark.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

struct phase_mark {
    const char *name;
    bool begin;
    long long ns;
};

inline void write_phase_marks(const phase_mark *marks, int count)
{
    char text[8192];
    size_t used = 0;
    for (int i = 0; i < count; i++) {
        int n = snprintf(text + used, sizeof text - used, "phase %s %c %lld\n", marks[i].name,
                         marks[i].begin ? '+' : '-', marks[i].ns);
        if (n < 0 || size_t(n) >= sizeof text - used)
            break;
        used += size_t(n);
    }
    (void)!::write(2, text, used);
}

// A run marks a few dozen phases; marks beyond the room are not kept.
inline void record_phase_mark(const char *name, bool begin)
{
    static phase_mark marks[128];
    static int count = 0, depth = 0;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (count < int(sizeof marks / sizeof marks[0]))
        marks[count++] = {name, begin, (long long)now.tv_sec * 1000000000LL + now.tv_nsec};
    depth += begin ? 1 : -1;
    if (depth == 0) {
        write_phase_marks(marks, count);
        count = 0;
    }
}
