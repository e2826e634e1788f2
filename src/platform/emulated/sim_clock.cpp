// The chip's busy time on the monotonic clock: the deadline arithmetic and
// the wait for it.
#include "platform/emulated/sim_clock.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr int64_t NS = 1000000000;

int64_t monotonic_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * NS + t.tv_nsec;
}

void sleep_until(int64_t deadline)
{
    // A deadline of 2500000000 ns splits into 2 s and 500000000 ns.
    timespec at = {time_t(deadline / NS), long(deadline % NS)};
    // The deadline is absolute, so sleeping again after a signal does not lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

} // namespace

int64_t sim_busy_deadline(sim_busy_clock *c, int64_t now, int64_t duration)
{
    int64_t start = now;
    if (c->busy_until && now >= c->resumed) {
        // With busy_until 1000, resumed 1300 and now 1500, the start is 1200; a duration of 400
        // ends at 1600, leaving 100 to wait.
        start = c->busy_until + (now - c->resumed);
        if (start > now)
            start = now;
    }
    c->busy_until = start + duration;
    return c->busy_until;
}

void sim_busy_resumed(sim_busy_clock *c, int64_t now) { c->resumed = now; }

void sim_busy_take(sim_busy_clock *c, int64_t duration)
{
    if (duration <= 0)
        return;
    int64_t now = monotonic_now();
    int64_t deadline = sim_busy_deadline(c, now, duration);
    if (deadline > now)
        sleep_until(deadline);
    // Recorded even when no sleep was needed, so host time before this call is not counted again
    // next time.
    sim_busy_resumed(c, monotonic_now());
}
