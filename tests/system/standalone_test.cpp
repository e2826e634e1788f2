// --standalone through brantle-sim: the kill passes before the command, the
// reboot sequence only after one that succeeded.
#include "platform/emulated/sim.h"
#include "support/run.h"

#include <gtest/gtest.h>

namespace {

using lines = std::vector<std::string>;

// Only 400 is signalled, once; 401 runs telnetd under busybox and is spared, so it must not appear
// here.
const lines kill_others_events = {
    "sync", "sleep 1", "write /proc/keypad/watchdog 0",
    "kill 400 15", "usleep 10000", "kill 400 9",
    "write /proc/keypad/watchdog 0", "write /proc/keypad/watchdog 0", "sync", "sleep 1",
};

// The DSP lines are those of a driver with a reset file. The last entry is the wait that a reboot
// with waiting ends in.
const lines reboot_events = {
    "write /proc/dsplink/bklight 0", "usleep 500000", "write /proc/dsplink/reset 1",
    "sync", "sleep 1", "write /proc/keypad/lcd_bklight 0", "usleep 500000",
    "write /proc/keypad/watchdog 201", "usleep 500000", "write /proc/keypad/watchdog 1",
    "sleep 60000",
};

struct standalone : ::testing::Test {
    temp_dir dir;
    // Initialised from dir, so it must be declared after it.
    std::string tree = dir.file("device");

    void SetUp() override
    {
        ASSERT_EQ(sim_create(tree, "mtd3 nor size=0x40000\n"), 0);
        ASSERT_EQ(sim_add_keypad(), 0);
        ASSERT_EQ(sim_add_dsplink(), 0);
        ASSERT_EQ(sim_add_process(400, {"/usr/bin/player", "--loop"}), 0);
        ASSERT_EQ(sim_add_process(401, {"/bin/busybox", "telnetd"}), 0);
    }
    void TearDown() override { sim_use_root(""); }

    run_result brantle_sim(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {BRANTLE_SIM_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        // The program is a separate process and finds the device tree through this variable; the
        // test then reads the events back from the same tree.
        return run_program(argv, dir.path, {"BRANTLE_SIM_ROOT=" + tree});
    }
};

TEST_F(standalone, stops_processes_before_and_reboots_after_a_command_that_succeeded)
{
    std::string rom = dir.file("plain.rom");
    // No blocks are given, so the listing has little to do and succeeds.
    ASSERT_EQ(run_program({BRANTLE_PACK_EXE, "create", rom}).status, 0);
    run_result r = brantle_sim({"--standalone", "-I", rom});
    EXPECT_EQ(r.status, 0) << r.out;
    // A search backwards from position 0 can match only there, so this checks that the output
    // begins with the line.
    EXPECT_EQ(r.out.rfind("kill proc(pid=400)\n", 0), 0u) << r.out;
    lines expected = kill_others_events;
    expected.insert(expected.end(), reboot_events.begin(), reboot_events.end());
    EXPECT_EQ(sim_events(), expected);
}

TEST_F(standalone, a_failed_command_ends_without_the_reboot_sequence)
{
    run_result r = brantle_sim({"--standalone", "-I", dir.file("missing.rom")});
    EXPECT_EQ(r.status, 2) << r.out;
    // The kill passes had already run when the image turned out to be missing, so their events
    // remain and nothing follows them.
    EXPECT_EQ(sim_events(), kill_others_events);
}

} // namespace
