// SIGINT and SIGTERM during an install, raised by the emulator at a given
// flash operation or partition opening: the install stops at a chunk
// boundary or between blocks with one line naming the block and partition,
// the update stays recorded as unfinished, nothing reboots, and the status
// tells the signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "install/install_fixture.h"

namespace {

const std::string LAYOUT = std::string(ENV_LAYOUT_LINE) +
    "mtd7 nand size=0x20000 erasesize=0x4000 writesize=2048 oobsize=64 bad=0x4000\n"
    "mtd5 nand size=0x20000 erasesize=0x4000 writesize=2048 oobsize=64\n"
    "mtd6 nor size=0x20000 erasesize=0x10000 writesize=1\n"
    "mmcblk0p2 emmc size=0x40000 sector=512\n";

const std::vector<std::string> ENV_BEFORE = {"bootcmd=boot", "fwup_bk_kernel=1"};
const std::vector<std::string> ENV_STOPPED = {"bootcmd=boot", "fwup_bk_kernel=1", "fwup_install=1"};

std::string sample_image()
{
    return make_rom(rom_fields{}, {
        packed_block(pattern(40000, 1), ROM_BLK_T_NAND_RAW, 7, "kernel", ROM_BLK_CT_CYPHER1),
        packed_block(pattern(70000, 2), ROM_BLK_T_NOR_RAW, 6, "rootfs"),
        packed_block(pattern(150000, 3), ROM_BLK_T_EMMC_RAW, 2, "data", ROM_BLK_CT_CYPHER3),
    });
}

struct signal_device : device {
    signal_device() : device(LAYOUT)
    {
        put_env(ENV_BEFORE);
        sim_add_keypad();
    }
    run_result install_signalled(const std::string &at) const
    {
        write_file(dir.file("image.rom"), sample_image());
        return brantle_sim({"-e", "image.rom", "-r"}, {"BRANTLE_SIM_SIGNAL_AT=" + at});
    }
};

bool rebooted()
{
    std::vector<std::string> events = sim_events();
    return std::find(events.begin(), events.end(), "write /proc/keypad/watchdog 201") != events.end();
}

// The partition a stop line names ("" for a block not started), or
// "<none>" when the line is not one of them.
std::string stopped_partition(const std::string &line)
{
    struct target {
        int n;
        const char *name, *partition;
    } targets[] = {{0, "kernel", "/dev/mtd7"}, {1, "rootfs", "/dev/mtd6"},
                   {2, "data", "/dev/block/mmcblk0p2"}, {0, "kernel", "/dev/mtd5"}};
    for (const target &t : targets) {
        if (line == strf("install interrupted by SIGTERM,blk %d (%s) left unfinished on %s\n", t.n,
                         t.name, t.partition))
            return t.partition;
        if (line == strf("install interrupted by SIGTERM before blk %d (%s),its partition unchanged\n",
                         t.n, t.name))
            return "";
    }
    return "<none>";
}

} // namespace

TEST(Interrupt, TheLineAndStatusBySignalAndMoment)
{
    struct {
        const char *what;
        std::string at;
        int status;
        std::string out;
        bool env_changed, parts_changed;
    } cases[] = {
        {"SIGTERM as the check opens the first partition", "open:1", 143,
         "install interrupted by SIGTERM during the check,nothing was changed\n", false, false},
        {"SIGTERM in the first environment save", "1", 143,
         "install interrupted by SIGTERM before blk 0 (kernel),its partition unchanged\n", true, false},
        {"SIGINT in the kernel partition's erase", "3:2", 130,
         "install interrupted by SIGINT,blk 0 (kernel) left unfinished on /dev/mtd7\n", true, true},
    };
    for (auto &c : cases) {
        signal_device d;
        std::string before = d.snapshot();
        run_result r = d.install_signalled(c.at);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(env_entries(), c.env_changed ? ENV_STOPPED : ENV_BEFORE);
        if (!c.parts_changed) {
            put_env(ENV_BEFORE);
            EXPECT_EQ(d.snapshot(), before);
        }
        EXPECT_FALSE(rebooted());
    }
}

// SIGTERM at every flash operation of an install in turn: the install stops
// with the line, status 143 and fwup_install "1", unless the signal comes
// after the last chunk was handed over (the last writes and the final save,
// which are not stopped half way): then the update is complete and the line
// says so. Nothing reboots.
TEST(Interrupt, SigtermAtEveryFlashOperation)
{
    uint64_t count = 0;
    std::string clean_out; // a bad-block line, the backup's lines
    {
        signal_device d;
        run_result r = d.install(sample_image());
        ASSERT_EQ(r.status, 0) << r.out;
        count = sim_flash_ops();
        clean_out = r.out;
    }
    ASSERT_GT(count, 10u);
    std::set<std::string> partitions_named;
    uint64_t first_complete = 0;
    for (uint64_t at = 1; at <= count; at++) {
        signal_device d;
        run_result r = d.install_signalled(strf("%llu", (unsigned long long)at));
        SCOPED_TRACE(strf("SIGTERM at flash operation %llu\n", (unsigned long long)at) + r.out);
        EXPECT_EQ(r.status, 143);
        EXPECT_FALSE(rebooted());
        EXPECT_TRUE(sim_violations().empty());
        std::vector<std::string> env = env_entries();
        if (r.out.find("after the update was complete,no reboot\n") != std::string::npos) {
            if (!first_complete)
                first_complete = at;
            EXPECT_NE(std::find(env.begin(), env.end(), "fwup_install=0"), env.end());
            continue;
        }
        // the lines of a clean install up to the stop, then the one line
        size_t last = r.out.rfind('\n', r.out.size() - 2) + 1;
        std::string line = r.out.substr(last), earlier = r.out.substr(0, last);
        EXPECT_EQ(earlier.find("interrupted"), std::string::npos);
        EXPECT_EQ(clean_out.rfind(earlier.substr(0, earlier.find("kernel backup start")), 0), 0u);
        std::string partition = stopped_partition(line);
        ASSERT_NE(partition, "<none>");
        EXPECT_EQ(first_complete, 0u) << "stopped after a complete one";
        if (!partition.empty())
            partitions_named.insert(partition);
        EXPECT_NE(std::find(env.begin(), env.end(), "fwup_install=1"), env.end());
    }
    EXPECT_EQ(partitions_named, (std::set<std::string>{"/dev/mtd7", "/dev/mtd6",
                                                        "/dev/block/mmcblk0p2", "/dev/mtd5"}));
    EXPECT_GT(first_complete, 0u);
    EXPECT_LE(first_complete, count - 1) << "the final save's erase and write";
}
