#pragma once
// The time a flash chip takes: it is busy until a deadline on the monotonic
// clock, and each operation moves that deadline on by its own duration.
// The host's time between two operations counts, as it would on a device:
// the chip waits for the next request. A wait that oversleeps does not: a
// driver polling the chip's ready line would have gone on in time, so the
// oversleep is taken off the next operation's wait instead of adding up
// over thousands of pages. Flashing then takes the sum of the operations'
// durations and the host's own work, whatever the sleeps cost.
#include <cstdint>

struct sim_busy_clock {
    int64_t busy_until = 0; // ns, deadline of the last operation; 0: none yet
    int64_t resumed = 0;    // ns, when the wait for it returned
};

// The deadline of an operation of duration ns asked for at now (ns): it
// starts where the last one ended plus the host's time since its wait
// returned, never later than now.
int64_t sim_busy_deadline(sim_busy_clock *c, int64_t now, int64_t duration);
// The wait for the last operation returned at now.
void sim_busy_resumed(sim_busy_clock *c, int64_t now);

// Takes duration ns of chip time: sleeps until the deadline (nothing for 0).
void sim_busy_take(sim_busy_clock *c, int64_t duration);
