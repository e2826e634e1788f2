// The chip's busy time: the deadline arithmetic on a clock the test drives.
#include "platform/emulated/sim_clock.h"

#include <gtest/gtest.h>

namespace {

// ops operations of duration each, the host working host ns before each,
// every wait overslept by oversleep: when the last wait returns.
int64_t run(int ops, int64_t duration, int64_t host, int64_t oversleep)
{
    sim_busy_clock c;
    int64_t now = 1000;
    for (int i = 0; i < ops; i++) {
        now += host;
        int64_t deadline = sim_busy_deadline(&c, now, duration);
        if (deadline > now)
            now = deadline + oversleep;
        sim_busy_resumed(&c, now);
    }
    return now - 1000;
}

TEST(BusyClock, OversleepDoesNotAddUpAndTheHostsTimeDoes)
{
    struct sequence_case {
        const char *what;
        int64_t host, oversleep;
    } cases[] = {
        {"exact sleeps", 0, 0},
        {"the host works between operations", 10, 0},
        {"each wait oversleeps", 0, 50},
        {"both", 10, 50},
        {"a wait oversleeps longer than an operation", 10, 300},
    };
    const int ops = 1000;
    const int64_t duration = 100;
    for (const auto &c : cases) {
        int64_t took = run(ops, duration, c.host, c.oversleep);
        EXPECT_GE(took, ops * (duration + c.host)) << c.what << ": never quicker than the chip";
        EXPECT_LE(took, ops * (duration + c.host) + c.oversleep) << c.what;
    }
}

TEST(BusyClock, AnIdleChipStartsAtOnce)
{
    sim_busy_clock c;
    EXPECT_EQ(sim_busy_deadline(&c, 5000, 100), 5100) << "the first operation";
    sim_busy_resumed(&c, 5150);
    EXPECT_EQ(sim_busy_deadline(&c, 5160, 100), 5210) << "50 overslept, 10 of the host's own";
    sim_busy_resumed(&c, 5210);
    EXPECT_EQ(sim_busy_deadline(&c, 90000, 100), 90100) << "after a pause nothing is owed";
}

} // namespace
