#pragma once
// A fresh emulated device per test, and small helpers to drive it through
// the platform interface as the flash layer does.
#include "platform/emulated/sim.h"
#include "platform/platform.h"
#include "support/run.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <mtd/mtd-user.h>
#include <string>
#include <sys/ioctl.h>

struct sim_device : ::testing::Test {
    temp_dir dir;

    // A failed ASSERT returns from make() only. Called from SetUp() it keeps the test body from
    // running; called from a test body, the lines after it still run.
    void make(const std::string &layout) { ASSERT_EQ(sim_create(dir.path, layout), 0); }
    void TearDown() override { sim_use_root(""); }

    static int open_dev(const char *path, int flags = O_RDWR) { return plat_open(path, flags); }

    // A write at offset; the write's result, errno kept.
    static ssize_t write_at(int fd, uint64_t offset, const std::string &bytes)
    {
        // Writing after a failed seek would land at the old position, so the helper stops here.
        if (plat_lseek(fd, int64_t(offset), SEEK_SET) != int64_t(offset))
            return -1;
        return plat_write(fd, bytes.data(), bytes.size());
    }

    static int erase(int fd, uint32_t start, uint32_t length)
    {
        erase_info_user e{start, length};
        return plat_ioctl(fd, MEMERASE, &e);
    }

    static int is_bad(int fd, long long offset) { return plat_ioctl(fd, MEMGETBADBLOCK, &offset); }

    // MEMWRITE of whole pages of data with their OOB bytes, placed as given.
    static int memwrite(int fd, uint64_t start, const std::string &data, const std::string &oob)
    {
        mtd_write_req r{};
        r.start = start;
        r.len = data.size();
        r.ooblen = oob.size();
        r.usr_data = uint64_t(uintptr_t(data.data()));
        r.usr_oob = uint64_t(uintptr_t(oob.data()));
        r.mode = MTD_OPS_PLACE_OOB;
        return plat_ioctl(fd, MEMWRITE, &r);
    }

    // The text is taken by value because the request needs a pointer to writable bytes; the copy
    // lives until the ioctl has returned.
    static int write_oob(int fd, uint32_t page, std::string bytes)
    {
        mtd_oob_buf b{page, uint32_t(bytes.size()), reinterpret_cast<unsigned char *>(bytes.data())};
        return plat_ioctl(fd, MEMWRITEOOB, &b);
    }
};

inline std::string bytes(size_t n, char c) { return std::string(n, c); }

// One partition of every MTD kind.
inline const char *const mtd_layout = R"(# name kind keys
mtd3   nor        size=0x40000 erasesize=0x10000 writesize=1
mtd4   nand       size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64 oobfree=2:38 bad=0x40000,0x60000
mtd5   nand       size=0x40000 erasesize=0x4000 writesize=512 oobsize=16 oobfree=0:4,6:2
mtd9   dataflash  size=0x20000 erasesize=0x1000 writesize=1
mtd7   ram        size=0x10000 erasesize=0x1000
mtd8   nor        size=0x20000 type=7
)";
