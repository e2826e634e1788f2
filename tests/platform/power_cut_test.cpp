// Flash-changing operations: their count, their timing, and the power cut
// at the N-th of them, with eMMC writes lost unless they were flushed.
#include "sim_fixture.h"

#include <chrono>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct power_cut : sim_device {
    void make_device()
    {
        make("mtd3 nor size=0x40000\n"
             "mtd4 nand size=0x100000\n"
             "mmcblk0p1 emmc size=0x100000\n");
        ASSERT_EQ(sim_poke("mtd3", 0, bytes(16, '\0')), 0); // so that the erase shows
    }

    // One operation of each kind, in this order: their offsets are in the
    // "power cut" lines below.
    static void run_operations()
    {
        plat_fd nor(open_dev("/dev/mtd3")), nand(open_dev("/dev/mtd4"));
        plat_fd emmc(open_dev("/dev/block/mmcblk0p1"));
        erase(nor.get(), 0, 0x10000);
        write_at(nor.get(), 0, bytes(16, 'a'));
        write_at(emmc.get(), 0, bytes(1024, 'e'));
        plat_fsync(emmc.get());
        write_at(emmc.get(), 4096, bytes(1024, 'f')); // never flushed
        write_oob(nand.get(), 0, bytes(64, 'o'));
        write_at(nand.get(), 0x800, bytes(2048, 'n'));
        write_at(nand.get(), 0x40000 + 3, bytes(2048, 'x')); // refused: not an operation
        long long block = 0x20000;
        plat_ioctl(nand.get(), MEMSETBADBLOCK, &block);
        memwrite(nand.get(), 0x1000, bytes(2048, 'm'), bytes(64, 'q'));
    }

    // The operations in a child whose device loses power at the cut-th.
    static int run_with_cut(int cut)
    {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setenv("BRANTLE_SIM_POWER_CUT", std::to_string(cut).c_str(), 1);
            run_operations();
            _exit(0);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

constexpr int OPERATIONS = 8;

// What the bytes are after a cut at the cut-th operation: before it all
// landed, at it a write's first half (nothing of an erase or a mark), after
// it nothing; and no eMMC write survives a cut unless it was flushed.
TEST_F(power_cut, each_operation_in_turn)
{
    const char *lines[OPERATIONS] = {
        "power cut mtd3 erase 0x0",         "power cut mtd3 write 0x0",
        "power cut mmcblk0p1 write 0x0",    "power cut mmcblk0p1 write 0x1000",
        "power cut mtd4 oob write 0x0",     "power cut mtd4 write 0x800",
        "power cut mtd4 markbad 0x20000",   "power cut mtd4 memwrite 0x1000",
    };
    const std::string ff = "\xff";
    for (int cut = 1; cut <= OPERATIONS + 1; cut++) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        make_device();
        bool none = cut > OPERATIONS;
        EXPECT_EQ(run_with_cut(cut), none ? 0 : SIM_POWER_CUT_STATUS);
        auto state = [&](int op, const std::string &before, const std::string &half, const std::string &after) {
            return cut < op ? before : cut == op ? half : after;
        };
        EXPECT_EQ(sim_read("mtd3", 0, 16), state(1, bytes(16, '\0'), bytes(16, '\0'),
                                                 state(2, bytes(16, ff[0]), bytes(8, 'a') + bytes(8, ff[0]), bytes(16, 'a'))));
        EXPECT_EQ(sim_read("mmcblk0p1", 0, 1024), state(4, bytes(1024, '\0'), bytes(1024, 'e'), bytes(1024, 'e')))
            << "flushed at 4: lost before, kept after";
        EXPECT_EQ(sim_read("mmcblk0p1", 4096, 1024), none ? bytes(1024, 'f') : bytes(1024, '\0'))
            << "never flushed: any cut loses it";
        EXPECT_EQ(sim_read_oob("mtd4", 0), state(5, bytes(64, ff[0]), bytes(32, 'o') + bytes(32, ff[0]), bytes(64, 'o')));
        EXPECT_TRUE(sim_read("mtd4", 0x800, 2048) ==
                    state(6, bytes(2048, ff[0]), bytes(1024, 'n') + bytes(1024, ff[0]), bytes(2048, 'n')));
        EXPECT_EQ(sim_block_is_bad("mtd4", 0x20000), cut > 7);
        EXPECT_TRUE(sim_read("mtd4", 0x1000, 2048) ==
                    state(8, bytes(2048, ff[0]), bytes(1024, 'm') + bytes(1024, ff[0]), bytes(2048, 'm')));
        EXPECT_EQ(sim_read_oob("mtd4", 0x1000), none ? bytes(64, 'q') : bytes(64, ff[0]));
        EXPECT_EQ(sim_flash_ops(), uint64_t(none ? OPERATIONS : cut));
        std::vector<std::string> events = sim_events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), none ? "markbad mtd4 0x20000" : lines[cut - 1]);
        EXPECT_FALSE(plat_exists((dir.path + "/dev/block/mmcblk0p1.undo").c_str()) && !none)
            << "the journal goes with the cut";
    }
}

// The count goes on across processes and starts from 0 in a fresh tree.
TEST_F(power_cut, count_adds_up_across_runs)
{
    make_device();
    EXPECT_EQ(sim_flash_ops(), 0u);
    EXPECT_EQ(run_with_cut(0), 0);
    EXPECT_EQ(run_with_cut(0), 0);
    // the second run finds its NAND pages programmed and the block bad:
    // only the erase, the NOR write and the two eMMC writes take effect
    EXPECT_EQ(sim_flash_ops(), uint64_t(OPERATIONS + 4));
}

// A tree an older emulator made holds its count as text: it goes on from
// there, also where the text is as long as the word it becomes.
TEST_F(power_cut, count_goes_on_from_a_count_kept_as_text)
{
    for (uint64_t before : {41ull, 1234567ull}) {
        make_device();
        ASSERT_EQ(sim_put_file("flash_ops", std::to_string(before) + "\n"), 0);
        EXPECT_EQ(sim_flash_ops(), before);
        EXPECT_EQ(run_with_cut(0), 0);
        EXPECT_EQ(sim_flash_ops(), before + OPERATIONS);
    }
}

// Unflushed writes of an earlier process that ended without losing power
// are on the device by now: a later cut takes only its own.
TEST_F(power_cut, only_the_process_that_loses_power_loses_its_writes)
{
    make_device();
    EXPECT_EQ(run_with_cut(OPERATIONS + 1), 0);
    EXPECT_EQ(sim_read("mmcblk0p1", 4096, 1024), bytes(1024, 'f'));
    EXPECT_EQ(run_with_cut(3), SIM_POWER_CUT_STATUS); // at its first eMMC write
    EXPECT_EQ(sim_read("mmcblk0p1", 4096, 1024), bytes(1024, 'f'));
    EXPECT_EQ(sim_read("mmcblk0p1", 0, 1024), bytes(1024, 'e')) << "as the first run flushed it";
}

// The flash takes the time the layout gives; it is not logged. Only a lower
// bound is checked: the emulator must not be quicker than asked.
TEST_F(power_cut, flash_timing_takes_real_time)
{
    make("mtd4 nand size=0x100000 page_us=2000 erase_us=20000\n"
         "mtd3 nor size=0x40000 byte_ns=10000\n"
         "mmcblk0p1 emmc size=0x100000 byte_ns=10000\n");
    struct timing_case {
        const char *what;
        int (*op)();
        long at_least_us;
    } cases[] = {
        {"two NAND erase blocks",
         [] { plat_fd fd(open_dev("/dev/mtd4")); return erase(fd.get(), 0, 0x40000); }, 40000},
        {"four NAND pages",
         [] { plat_fd fd(open_dev("/dev/mtd4")); return int(write_at(fd.get(), 0, bytes(8192, 'p'))); }, 8000},
        {"2 KiB onto NOR",
         [] { plat_fd fd(open_dev("/dev/mtd3")); return int(write_at(fd.get(), 0, bytes(2048, 'p'))); }, 20000},
        {"2 KiB onto eMMC",
         [] { plat_fd fd(open_dev("/dev/block/mmcblk0p1")); return int(write_at(fd.get(), 0, bytes(2048, 'p'))); },
         20000},
    };
    for (const auto &c : cases) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_GE(c.op(), 0) << c.what;
        auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(took.count(), c.at_least_us) << c.what;
    }
    EXPECT_EQ(sim_events(), std::vector<std::string>{});
}

} // namespace

// BRANTLE_SIM_POWER_CUT=exit: the power fails as the process ends, after all
// its operations; what it flushed stays, what it did not is lost.
TEST_F(power_cut, at_exit_only_flushed_writes_stay)
{
    make_device();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("BRANTLE_SIM_POWER_CUT", "exit", 1);
        run_operations();
        exit(0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(sim_read("mmcblk0p1", 0, 1024), bytes(1024, 'e')) << "flushed";
    EXPECT_EQ(sim_read("mmcblk0p1", 4096, 1024), bytes(1024, '\0')) << "never flushed";
    EXPECT_EQ(sim_read("mtd3", 0, 16), bytes(16, 'a')) << "MTD writes are synchronous";
    std::vector<std::string> events = sim_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "power cut at exit");
}
