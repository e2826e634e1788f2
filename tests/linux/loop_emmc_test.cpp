// The device backend's eMMC path on a real block device: a loop device
// over a sparse temporary file. Only the loop device attached here is
// opened, and it is detached on every path.
#include "flash/flash.h"
#include "platform/platform.h"
#include "support/run.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A loop device over file; path is empty (and why says why) when none
// could be attached.
struct loop_device {
    std::string path;
    std::string why;
    loop_device(const std::string &file, int sector)
    {
        run_result r = run_program({"/sbin/losetup", "-f", "--show", "-b", std::to_string(sector), file});
        std::string name = r.out.substr(0, r.out.find('\n'));
        if (r.status == 0 && name.rfind("/dev/loop", 0) == 0)
            path = name;
        else
            why = "no loop device can be attached here (losetup: status " + std::to_string(r.status) +
                  ", " + r.err.substr(0, r.err.find('\n')) + ")";
    }
    ~loop_device()
    {
        if (!path.empty())
            run_program({"/sbin/losetup", "-d", path});
    }
    loop_device(const loop_device &) = delete;
    loop_device &operator=(const loop_device &) = delete;
};

std::string read_at(const std::string &file, uint64_t offset, size_t length)
{
    std::ifstream in(file, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::string s(length, '\0');
    in.read(s.data(), std::streamsize(length));
    s.resize(size_t(in.gcount()));
    return s;
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 31 + seed * 7 + i / 509) % 253 + 1);
    return s;
}

struct loop_case {
    uint64_t size;
    int sector;
    std::vector<uint64_t> places; // where a two-sector write goes; the last one ends the device
};

void check_emmc_path(const loop_case &c)
{
    temp_dir dir;
    std::string file = dir.file("emmc.img");
    write_file(file, "");
    ASSERT_EQ(truncate(file.c_str(), off_t(c.size)), 0);
    loop_device loop(file, c.sector);
    if (loop.path.empty())
        GTEST_SKIP() << "skipped: " << loop.why;
    {
        plat_fd part(plat_open(loop.path.c_str(), O_RDWR));
        ASSERT_GE(part.get(), 0) << loop.path << ": " << strerror(errno);
        flash_geometry geo;
        ASSERT_EQ(mtdblock_geometry(part.get(), &geo), FLASH_T_EMMC);
        EXPECT_EQ(geo.size, uint32_t(c.size));
        EXPECT_EQ(geo.erasesize, uint32_t(c.sector));
        EXPECT_EQ(geo.writesize, uint32_t(c.sector));
        EXPECT_EQ(geo.oobsize, 0u);
        unsigned seed = 1;
        for (uint64_t at : c.places) {
            std::string data = pattern(size_t(2 * c.sector), seed++);
            uint64_t offset = at;
            EXPECT_EQ(emmc_write(part.get(), reinterpret_cast<const uint8_t *>(data.data()),
                                 int(data.size()), &offset, WRITE_DATA_BLOCK, 0, -1),
                      0)
                << std::hex << at;
            EXPECT_EQ(offset, at + data.size());
        }
        // two sectors from the last one do not fit: refused, nothing written
        uint64_t end = c.size - uint64_t(c.sector);
        std::string two(size_t(2 * c.sector), 'z');
        testing::internal::CaptureStdout();
        EXPECT_EQ(emmc_write(part.get(), reinterpret_cast<const uint8_t *>(two.data()),
                             int(two.size()), &end, WRITE_DATA_BLOCK, 0, -1),
                  -22);
        EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("buffer outof range,", 0), 0u);
        ASSERT_EQ(fsync(part.get()), 0);
    }
    unsigned seed = 1;
    for (uint64_t at : c.places)
        EXPECT_EQ(read_at(file, at, size_t(2 * c.sector)), pattern(size_t(2 * c.sector), seed++))
            << std::hex << at;
}

} // namespace

TEST(LoopEmmc, SectorsOf512)
{
    check_emmc_path({8u << 20, 512, {0, 0x1200, (8u << 20) - 1024}});
}

TEST(LoopEmmc, SectorsOf4096)
{
    check_emmc_path({8u << 20, 4096, {0x3000, (8u << 20) - 8192}});
}

// A sparse 5 GiB device: geometry reports the size modulo 2^32, and the
// writer reaches past 2 GiB and 4 GiB.
TEST(LoopEmmc, LargeDeviceIsWrittenPastFourGiB)
{
    check_emmc_path({5ull << 30, 512, {0x7ffffe00, 0xfffffe00, 0x100000400, (5ull << 30) - 1024}});
}
