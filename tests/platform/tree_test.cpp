// The tree around the partitions: path mapping, ordinary files, control
// files, the event log, kill and the sleeps, the layout file itself.
#include "sim_fixture.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

struct tree : sim_device {
    void SetUp() override { make("mtd3 nor size=0x40000\nmmcblk0p2 emmc size=0x100000\n"); }
};

TEST_F(tree, device_paths_name_layout_partitions_only)
{
    // The doubled slash and the ".." must be resolved before the name is compared with the layout,
    // since all three spellings mean mtd3.
    const char *present[] = {"/dev/mtd3", "/dev//mtd3", "/dev/../dev/mtd3", "/dev/block/mmcblk0p2"};
    // The last path goes below a partition that exists. It must also give ENOENT, where an
    // ordinary file system would answer ENOTDIR for a path below a file.
    const char *absent[] = {"/dev/mtd4", "/dev/mtd", "/dev/mtdblock3", "/dev/block/mmcblk0p1",
                            "/dev/block/mmcblk0p2/x"};
    for (const char *path : present) {
        SCOPED_TRACE(path);
        plat_fd fd(open_dev(path));
        EXPECT_GE(fd.get(), 0);
        EXPECT_TRUE(plat_exists(path));
    }
    for (const char *path : absent) {
        SCOPED_TRACE(path);
        errno = 0;
        plat_fd fd(open_dev(path));
        EXPECT_EQ(fd.get(), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(plat_exists(path));
    }
}

TEST_F(tree, ordinary_files_pass_through)
{
    // This is a full host path inside the temporary folder. Having mtd3 in the file name must not
    // turn it into flash: only device paths are mapped.
    std::string path = dir.file("fake-mtd3-kernel");
    plat_fd fd(plat_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    ASSERT_GE(fd.get(), 0);
    EXPECT_EQ(plat_write(fd.get(), "hello", 5), 5);
    EXPECT_EQ(plat_write(fd.get(), "hello", 5), 5); // no flash rules here
    EXPECT_EQ(plat_lseek(fd.get(), 0, SEEK_END), 10);
    ASSERT_EQ(plat_lseek(fd.get(), 5, SEEK_SET), 5);
    char buf[8] = {};
    // Eight bytes are asked for, but only five lie between position 5 and the end at 10. The
    // zeroed buffer then ends the string after "hello".
    EXPECT_EQ(plat_read(fd.get(), buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf), "hello");
    mtd_info_user info;
    uint64_t size;
    errno = 0;
    EXPECT_EQ(plat_ioctl(fd.get(), MEMGETINFO, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(plat_ioctl(fd.get(), BLKGETSIZE64, &size), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(read_file(path), "hellohello");
    EXPECT_TRUE(sim_events().empty());
}

TEST_F(tree, control_files_log_their_texts_in_order)
{
    // Only the keypad's control files are added, so the dsplink path below has to be missing.
    ASSERT_EQ(sim_add_keypad(), 0);
    errno = 0;
    EXPECT_EQ(plat_open("/proc/dsplink/reset", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    {
        plat_fd wd(plat_open("/proc/keypad/watchdog", O_RDWR));
        plat_fd led(plat_open("/proc/keypad/led_flick", O_RDWR));
        ASSERT_GE(wd.get(), 0);
        EXPECT_EQ(plat_write(wd.get(), "0", 1), 1);
        EXPECT_EQ(plat_write(led.get(), "0xffffffff 500 500", 18), 18);
        // Three bytes go in: the digit, a newline and a backslash. The log shows the last two as
        // \x0a and \x5c, so that an event stays on one line and a literal backslash cannot be
        // taken for an escape.
        EXPECT_EQ(plat_write(wd.get(), "1\n\\", 3), 3);
    }
    plat_fd ro(plat_open("/proc/keypad/led", O_RDONLY));
    EXPECT_EQ(plat_write(ro.get(), "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    // The order is that of the writes across both descriptors: watchdog, led_flick, watchdog. The
    // write refused on the read-only descriptor leaves no line.
    EXPECT_EQ(sim_events(), (std::vector<std::string>{
                                "write /proc/keypad/watchdog 0",
                                "write /proc/keypad/led_flick 0xffffffff 500 500",
                                "write /proc/keypad/watchdog 1\\x0a\\x5c",
                            }));
    EXPECT_EQ(read_file(dir.file("proc/keypad/watchdog")), ""); // the driver's file stays
}

TEST_F(tree, proc_is_the_trees_own)
{
    ASSERT_EQ(sim_add_process(123, {"/sbin/syslogd", "-n"}), 0);
    ASSERT_EQ(sim_add_dsplink(), 0);
    EXPECT_TRUE(plat_exists("/proc/dsplink"));
    EXPECT_FALSE(plat_exists("/proc/keypad"));
    std::vector<std::string> names;
    // A lambda without captures converts to the plain function pointer that plat_list_dir() takes,
    // so the vector has to travel through ctx.
    auto collect = [](const char *name, void *ctx) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(name);
    };
    ASSERT_EQ(plat_list_dir("/proc", collect, &names), 0);
    // Directory order is not defined, so the names are sorted before comparing. The exact list
    // also proves that no process of the host shows through.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "123", "dsplink"}));
    plat_fd fd(plat_open("/proc/123/cmdline", O_RDONLY));
    char buf[64];
    // The arguments are stored with a NUL after each: 13 + 1 for the path and 2 + 1 for "-n" make
    // 17 bytes. The comparison needs explicit lengths, or it would stop at the first NUL.
    ASSERT_EQ(plat_read(fd.get(), buf, sizeof buf), 17);
    EXPECT_EQ(std::string(buf, 17), std::string("/sbin/syslogd\0-n\0", 17));
}

TEST_F(tree, kill_and_sleeps_only_leave_lines)
{
    ASSERT_EQ(sim_add_process(123, {"daemon"}), 0);
    // SIGTERM leaves the process entry in place, as a daemon may ignore it; SIGKILL removes it, so
    // the next SIGKILL finds nothing and gives ESRCH.
    EXPECT_EQ(plat_kill(123, SIGTERM), 0);
    EXPECT_TRUE(plat_exists("/proc/123"));
    EXPECT_EQ(plat_kill(123, SIGKILL), 0);
    EXPECT_FALSE(plat_exists("/proc/123"));
    errno = 0;
    EXPECT_EQ(plat_kill(123, SIGKILL), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(plat_kill(int(getpid()), SIGKILL), -1); // not in the tree, and never signalled
    plat_sync();
    plat_sleep(60000); // returns at once, or the test times out
    plat_usleep(500000);
    // Attempts are logged, not just successes: the second "kill 123 9" and the one for the test's
    // own pid both failed and still have their lines.
    EXPECT_EQ(sim_events(), (std::vector<std::string>{
                                "kill 123 15",
                                "kill 123 9",
                                "kill 123 9",
                                "kill " + std::to_string(getpid()) + " 9",
                                "sync",
                                "sleep 60000",
                                "usleep 500000",
                            }));
}

TEST_F(tree, missing_proc_folder_cannot_be_listed)
{
    // rmdir() removes empty folders only, so its success shows that a fresh tree has a proc folder
    // with nothing in it.
    ASSERT_EQ(rmdir(dir.file("proc").c_str()), 0);
    EXPECT_EQ(plat_list_dir("/proc", [](const char *, void *) {}, nullptr), -1);
}

TEST_F(tree, root_is_looked_up_on_every_call)
{
    temp_dir second;
    // sim_create() selects the second tree by itself, so mtd3 of the tree from SetUp() disappears
    // and mtd4 appears without a further call.
    ASSERT_EQ(sim_create(second.path, "mtd4 nor size=0x20000\n"), 0);
    EXPECT_FALSE(plat_exists("/dev/mtd3"));
    EXPECT_TRUE(plat_exists("/dev/mtd4"));

    sim_use_root("");
    // With the root chosen by call dropped, the environment variable decides, and once that is
    // unset the default path does. Nothing is called between setenv() and the checks, so a value
    // cached earlier would fail them.
    setenv("BRANTLE_SIM_ROOT", dir.path.c_str(), 1);
    EXPECT_EQ(sim_root(), dir.path);
    EXPECT_TRUE(plat_exists("/dev/mtd3"));
    unsetenv("BRANTLE_SIM_ROOT");
    EXPECT_EQ(sim_root(), "./brantle-device");
}

TEST_F(tree, short_backing_file_is_extended_erased)
{
    // The tree is put together by hand because sim_create() would make its own backing file. The
    // file starts with 4 bytes for a partition of 0x20000.
    temp_dir other;
    write_file(other.file("layout"), "mtd3 nor size=0x20000\n");
    mkdir(other.file("dev").c_str(), 0755);
    write_file(other.file("dev/mtd3"), "ENV!");
    sim_use_root(other.path);
    plat_fd fd(open_dev("/dev/mtd3"));
    ASSERT_GE(fd.get(), 0);
    // The first four bytes are kept and the added ones read as 0xff, the erased state of NOR
    // flash. Zeros would look like programmed data.
    EXPECT_EQ(sim_read("mtd3", 0, 6), "ENV!\xff\xff");
    EXPECT_EQ(read_file(other.file("dev/mtd3")).size(), 0x20000u);
}

TEST(layout, refuses_what_no_kernel_would_report)
{
    // Some limits in numbers: 0x18000 is one and a half blocks of 0x10000; 60:8 ends at 68, past
    // the default 64 OOB bytes; 0x100000000 is one more than 32 bits can hold.
    const char *bad[] = {
        "mtd3 flash size=0x1000",                        // unknown kind
        "mtd3 nor",                                      // no size
        "mtd3 nor size=0x1000 colour=red",               // unknown key
        "mtd3 nor size=0x18000 erasesize=0x10000",       // size not whole blocks
        "mtd4 nand size=0x100000 writesize=3000",        // page does not divide block
        "mtd4 nand size=0x100000 oobfree=60:8",          // beyond the OOB area
        "mtd4 nand size=0x100000 oobfree=0:1,1:1,2:1,3:1,4:1,5:1,6:1,7:1,8:1", // 9 pairs
        "mtd3 nor size=0x10000 oobsize=16",              // OOB on NOR
        "mtd3 nor size=0x10000 bad=0x10000",             // offset beyond the end
        "mtd3 nor size=0x100000000",                     // MTD sizes are 32-bit
        "mmcblk0p1 emmc size=0x1000 sector=1000",        // not a power of two
        "disk emmc size=0x1000",                         // not mmcblk0pN
        "mmcblk0p1 nor size=0x10000",                    // MTD names are mtdN
        "mtd3 nor size=0x10000\nmtd3 nor size=0x10000",  // named twice
        "mtd3 nor size=0x10000 readonly=yes",
        "mtd3 nor size=zero",
        "mtd4 nand size=0x100000 oobsel=sometimes",
        "mtd4 nand size=0x100000 memwrite=no",
        "mtd4 nand size=0x100000 markbad=1",
        "mtd4 nand size=0x100000 nop=-1",
        "mtd4 nand size=0x100000 page_us=fast",
        "mtd3 nor size=0x10000 corrupt=0x10000",         // offset beyond the end
        "mmcblk0p1 emmc size=0x1000 fsync_fail=2",
    };
    for (const char *layout : bad) {
        SCOPED_TRACE(layout);
        temp_dir d;
        // The error comes back as a negative value here, unlike the plat_ calls, which return -1
        // and set errno.
        EXPECT_EQ(sim_create(d.path, layout), -EINVAL);
    }
}

TEST(layout, accepts_comments_suffixes_and_defaults)
{
    temp_dir d;
    // The text mixes a comment line, an empty line, leading spaces, a trailing comment and tabs
    // between fields. 1M is 0x100000, which makes 8 blocks of the default 0x20000.
    ASSERT_EQ(sim_create(d.path, "# the device\n\n  mtd4 nand size=1M  # 8 blocks\n"
                                 "mmcblk0p1\temmc\tsize=5G\n"),
              0);
    plat_fd fd(plat_open("/dev/mtd4", O_RDWR));
    mtd_info_user info{};
    ASSERT_EQ(plat_ioctl(fd.get(), MEMGETINFO, &info), 0);
    EXPECT_EQ(info.size, 1u << 20);
    EXPECT_EQ(info.erasesize, 0x20000u);
    EXPECT_EQ(info.writesize, 2048u);
    EXPECT_EQ(info.oobsize, 64u);
    plat_fd emmc(plat_open("/dev/block/mmcblk0p1", O_RDWR));
    uint64_t size = 0;
    ASSERT_EQ(plat_ioctl(emmc.get(), BLKGETSIZE64, &size), 0);
    // 5 GiB does not fit in 32 bits, so a size cut to 32 bits on its way would come back as 1 GiB.
    EXPECT_EQ(size, 5ull << 30);
    sim_use_root("");
}

TEST(layout, broken_layout_fails_opens_with_einval)
{
    temp_dir d;
    // Written directly, since sim_create() would refuse this text. The layout is then first judged
    // when a device is opened, and the refusal arrives through errno.
    write_file(d.file("layout"), "mtd3 nor size=0x1000 erasesize=0x800 colour=red\n");
    sim_use_root(d.path);
    errno = 0;
    EXPECT_EQ(plat_open("/dev/mtd3", O_RDWR), -1);
    EXPECT_EQ(errno, EINVAL);
    sim_use_root("");
}

} // namespace
