// Images of more than 2 GiB, as sparse files: only the headers and a small
// payload are written, the rest are holes that read as zeros.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/holders.h"
#include "support/fixture.h"
#include "support/run.h"
#include "walk/list_image.h"

namespace {

constexpr uint64_t GiB = uint64_t(1) << 30;

struct big_block {
    uint64_t length;     // payload bytes, mostly a hole
    std::string start;   // the first bytes of the payload, written
    const char *name;
};

// A ROM image of these blocks back to back; false when the file system
// would not keep the holes (then the test is skipped rather than fill it).
bool write_sparse_image(const std::string &path, const std::vector<big_block> &blocks)
{
    unique_fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    if (fd.get() < 0)
        return false;
    uint64_t offset = HEADER_SIZE, length = 0;
    for (const big_block &b : blocks) {
        block_fields fields;
        fields.name = b.name;
        fields.payload = b.start;
        std::string head = make_block(fields).substr(0, HEADER_SIZE);
        uint32_t total = uint32_t(HEADER_SIZE + ((b.length + 15) & ~uint64_t(15)));
        put_be32(head, BLK_FIELD(length), uint32_t(b.length));
        put_be32(head, BLK_FIELD(total), total);
        reseal_header(head, 0);
        std::string bytes = head + b.start;
        if (pwrite(fd.get(), bytes.data(), bytes.size(), off_t(offset)) != ssize_t(bytes.size()))
            return false;
        offset += total;
        length += total;
    }
    std::string rom = make_rom(rom_fields{}, {});
    put_be32(rom, ROM_FIELD(length), uint32_t(length));
    put_be32(rom, ROM_FIELD(blocks), uint32_t(blocks.size()));
    reseal_header(rom, 0);
    if (pwrite(fd.get(), rom.data(), rom.size(), 0) != ssize_t(rom.size()) ||
        ftruncate(fd.get(), off_t(offset)) != 0)
        return false;
    struct stat st;
    return fstat(fd.get(), &st) == 0 && uint64_t(st.st_blocks) * 512 < 64 * 1024 * 1024;
}

struct walked {
    int result;
    std::string out;
};

walked walk(const std::string &image, const char *outdir)
{
    testing::internal::CaptureStdout();
    int result = list_image(image.c_str(), outdir, 0, 0, 1);
    return {result, testing::internal::GetCapturedStdout()};
}

} // namespace

// Past 2 GiB the listing shows offsets and sizes unsigned, and the block
// there is extracted like any other.
TEST(BigImage, ABlockPastTwoGiBIsListedAndExtracted)
{
    temp_dir dir;
    std::string image = dir.file("big.rom");
    uint64_t first = 2 * GiB + GiB / 2;
    if (!write_sparse_image(image, {{first, "head", "huge"}, {11, "beyond 2GiB", "small"}}))
        GTEST_SKIP() << "no sparse files here";
    // The first block's file cannot be created: it is passed over, so that
    // the test copies only the small block.
    std::string out = dir.file("out");
    std::filesystem::create_directories(out + "/0-7-nand-raw-huge");
    walked w = walk(image, out.c_str());
    ASSERT_EQ(w.result, 0) << w.out;
    uint64_t second = HEADER_SIZE + HEADER_SIZE + first;
    EXPECT_NE(w.out.find(strf("rom lenght      :%llu\n", (unsigned long long)(second - HEADER_SIZE + 144))),
              std::string::npos)
        << w.out;
    EXPECT_NE(w.out.find(strf("blk lenght      :%llu\nblk total       :%llu\n", (unsigned long long)first,
                              (unsigned long long)(first + HEADER_SIZE))),
              std::string::npos)
        << w.out;
    EXPECT_NE(w.out.find(strf("============block 1================\nblk offset      :%llu\n",
                              (unsigned long long)second)),
              std::string::npos)
        << w.out;
    EXPECT_EQ(read_file(out + "/1-7-nand-raw-small"), "beyond 2GiB");
}

// Three blocks of 3 GiB: the second one ends past what the 32-bit format
// can address, and the walk stops there saying so.
TEST(BigImage, AChainPastFourGiBStopsAtTheBlockThatLeavesIt)
{
    temp_dir dir;
    std::string image = dir.file("huge.rom");
    uint64_t each = 3 * GiB;
    if (!write_sparse_image(image, {{each, "", "one"}, {each, "", "two"}, {each, "", "three"}}))
        GTEST_SKIP() << "no sparse files here";
    walked w = walk(image, nullptr);
    EXPECT_EQ(w.result, -14);
    std::string tail = "blk data        :raw\n"
                       "block 1 reaches beyond the 4 GiB a rom image can address,offset=3221225728,"
                       "total=3221225600\n";
    EXPECT_TRUE(w.out.ends_with(tail)) << w.out;
    EXPECT_NE(w.out.find("blk offset      :3221225728\n"), std::string::npos) << w.out;
    EXPECT_EQ(w.out.find("block 2="), std::string::npos);
}
