// Partitions in use by the running system: mountinfo lines as the kernel
// writes them, and what -f force and a dry run make of a mounted target.
#include <gtest/gtest.h>

#include "install/install_fixture.h"
#include "install/preflight/mounts.h"

TEST(Mounts, ParsesMountinfoLinesAsTheKernelWritesThem)
{
    struct {
        const char *line;
        bool ok;
        mount_entry want;
    } cases[] = {
        {"22 1 31:4 / / ro,relatime shared:1 - squashfs /dev/root ro", true, {"31:4", "/", "squashfs", "/dev/root"}},
        {"30 22 0:25 / /mnt/a\\040b\\011c\\012d\\134e rw - jffs2 mtd5 rw", true,
         {"0:25", "/mnt/a b\tc\nd\\e", "jffs2", "mtd5"}},
        {"31 22 0:26 / /data rw master:2 propagate_from:1 unbindable - ubifs ubi0:data rw,assert=read-only", true,
         {"0:26", "/data", "ubifs", "ubi0:data"}},
        {"32 22 179:2 / /m\\04 rw - ext4 /dev/mmcblk0p2 rw", true, {"179:2", "/m\\04", "ext4", "/dev/mmcblk0p2"}},
        {"33 22 0:27 / /x rw - tmpfs", false, {}},
        {"33 22 0:27 / /x rw tmpfs none rw", false, {}},
        {"", false, {}},
    };
    for (const auto &c : cases) {
        mount_entry m;
        ASSERT_EQ(parse_mountinfo_line(c.line, &m), c.ok) << c.line;
        if (!c.ok)
            continue;
        EXPECT_EQ(m.device, c.want.device) << c.line;
        EXPECT_EQ(m.mount_point, c.want.mount_point) << c.line;
        EXPECT_EQ(m.fstype, c.want.fstype) << c.line;
        EXPECT_EQ(m.source, c.want.source) << c.line;
    }
}

namespace {

const std::string LAYOUT = std::string(ENV_LAYOUT_LINE) + "mtd5 nor size=0x20000 erasesize=0x10000\n"
                                                          "mtd6 nor size=0x20000 erasesize=0x10000\n";

} // namespace

// Only the partition that is in use counts: a mount of mtd6, a UBI device
// on mtd16 and the mtdblock5 of another name leave mtd5 free. -f force
// writes under a mount all the same and says so; -z and -m write nothing
// there and do not ask.
TEST(Mounts, ForceAndDryRuns)
{
    std::string payload = pattern(3000, 1);
    std::string image = make_rom(rom_fields{}, {packed_block(payload, ROM_BLK_T_NOR_RAW, 5, "rootfs")});
    const std::string others = "36 25 31:6 / /a rw - jffs2 /dev/mtdblock6 rw\n"
                               "37 25 0:40 / /b rw - jffs2 mtd:rootfs rw\n"
                               "38 25 0:41 / /c rw - ext4 /dev/mtdblock55 rw\n";
    const std::string mounted = others + "39 25 31:5 / /var/log rw - jffs2 /dev/mtdblock5 rw\n";
    struct {
        const char *what;
        std::string mountinfo;
        std::vector<std::string> args;
        int status;
        std::string out;
        bool installed;
    } cases[] = {
        {"other partitions in use", others, {}, 0, "", true},
        {"mounted", mounted, {}, 1, "failed to check blk 0,/dev/mtd5 is mounted on /var/log,rootfs\n", false},
        {"mounted, -f force", mounted, {"-f", "force"}, 0,
         "blk 0 target /dev/mtd5 is mounted on /var/log,installed as -f force asks,rootfs\n", true},
        {"mounted, -z", mounted, {"-z"}, 0, "", false},
        {"mounted, -m", mounted, {"-m"}, 0, "", false},
    };
    for (const auto &c : cases) {
        device d(LAYOUT);
        put_env({"bootcmd=run boot"});
        ASSERT_EQ(sim_put_file("proc/self/mountinfo", c.mountinfo), 0);
        ASSERT_EQ(sim_put_file("sys/class/ubi/ubi0/mtd_num", "16\n"), 0);
        run_result r = d.install(image, c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(d.part("mtd5", payload.size()) == payload, c.installed) << c.what;
    }
}
