#include <gtest/gtest.h>

#include <cstring>

#include "image/rom_image.h"
#include "support/fixture.h"
#include "support/run.h"
#include "walk/list_image.h"

namespace {

// The wanted check kind is passed to list_image shifted up by 8 bits. Block flags print in the
// same form: the rootfs block, which uses the checksum, shows 0x00000200.
constexpr uint32_t ASK_CRC = BLK_CHECK_CRC << 8;
constexpr uint32_t ASK_CHECKSUM = BLK_CHECK_CHECKSUM << 8;

struct listed {
    int result;
    std::string out;
};

// With walk at 0 only the ROM header is listed; with 1 the blocks follow. The default flags of 0
// ask for no payload check.
listed list(const std::string &bytes, uint32_t flags = 0, int walk = 1)
{
    // Must outlive the list_image call, since the file is inside this directory.
    temp_dir dir;
    std::string path = dir.file("rom");
    write_file(path, bytes);
    testing::internal::CaptureStdout();
    int result = list_image(path.c_str(), nullptr, flags, 0, walk);
    std::string out = testing::internal::GetCapturedStdout();
    // The path varies from run to run; the listing shows it in one place.
    for (size_t at; (at = out.find(path)) != std::string::npos;)
        out.replace(at, path.size(), "IMAGE");
    // Every occurrence of the path has been replaced by now, so callers can compare whole
    // listings, error lines included, against fixed text.
    return {result, out};
}

block_fields kernel()
{
    block_fields b;
    b.payload = "kernel payload";
    return b;
}

block_fields rootfs()
{
    block_fields b;
    b.type = ROM_BLK_T_NAND_OOB;
    b.id = 8;
    b.name = "rootfs";
    b.version = "2.5";
    b.cypher = ROM_BLK_CT_CYPHER4;
    b.data = ROM_BLK_DT_FILE;
    b.check = BLK_CHECK_CHECKSUM;
    b.payload = std::string(40, 'r');
    return b;
}

// Only the CRC, length and block count are read back from the image. The rest is literal and
// matches rom_spec defaults, so a test that changes those fields cannot use this text.
std::string rom_lines(const std::string &rom)
{
    return strf("============ROM<IMAGE>=============\n"
                "rom magic       :0xad24ec0b\n"
                "rom hsize       :128\n"
                "rom hcrc        :0x%08x\n"
                "rom format      :0x00000002\n"
                "rom flags       :0x00000000\n"
                "rom lenght      :%d\n"
                "rom verify      :0xffffffff\n"
                "rom blocks      :%d\n"
                "rom dev id      :3\n"
                "rom dev name    :board\n"
                "rom oem name    :oem\n"
                "rom version     :v1.2.3\n"
                "rom hw id       :17\n"
                "rom sw id       :42\n",
                get_be32(rom, ROM_FIELD(hcrc)), get_be32(rom, ROM_FIELD(length)),
                get_be32(rom, ROM_FIELD(blocks)));
}

// Block 0 at 128: kernel(), hcrc good, no payload check.
std::string kernel_lines(const std::string &blk, const char *verdict = "none")
{
    // The verdict is padded to four characters, so "bad" is followed by two spaces before
    // "verify".
    return strf("============block 0================\n"
                "blk offset      :128\n"
                "blk header      :128\n"
                "blk magic       :0xeb9f56c9\n"
                "blk hsize       :128\n"
                "blk good hcrc   :0x%08x\n"
                "blk flags       :0x00000000\n"
                "blk lenght      :14\n"
                "blk total       :144\n"
                "blk %-4s verify :0xffffffff\n"
                "blk type        :4\n"
                "blk id          :7\n"
                "blk name        :kernel\n"
                "blk version     :1.0\n"
                "blk cypher      :none\n"
                "blk data        :raw\n",
                get_be32(blk, BLK_FIELD(hcrc)), verdict);
}

} // namespace

TEST(ListImage, InfoShowsTheRomHeaderWithItsCidBytes)
{
    rom_fields r;
    r.cid[1] = 5;
    r.cid[3] = 200;
    std::string rom = make_rom(r, {make_block(kernel())});
    listed l = list(rom, 0, 0);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.out, rom_lines(rom) + "rom rom cid     :1=5\nrom rom cid     :3=200\n");
}

TEST(ListImage, AllInfoListsEveryBlock)
{
    std::string k = make_block(kernel()), r = make_block(rootfs());
    std::string rom = make_rom(rom_fields{}, {k, r});
    listed l = list(rom);
    EXPECT_EQ(l.result, 0);
    std::string second = strf("============block 1================\n"
                              "blk offset      :272\n"
                              "blk header      :128\n"
                              "blk magic       :0xeb9f56c9\n"
                              "blk hsize       :128\n"
                              "blk good hcrc   :0x%08x\n"
                              "blk flags       :0x00000200\n"
                              "blk lenght      :40\n"
                              "blk total       :176\n"
                              "blk none verify :0x%08x\n"
                              "blk type        :5\n"
                              "blk id          :8\n"
                              "blk name        :rootfs\n"
                              "blk version     :2.5\n"
                              "blk cypher      :cypher4\n"
                              "blk data        :file\n",
                              get_be32(r, BLK_FIELD(hcrc)), get_be32(r, BLK_FIELD(verify)));
    EXPECT_EQ(l.out, rom_lines(rom) + kernel_lines(k) + second);
}

TEST(ListImage, TextFieldsThatFillTheirWidth)
{
    rom_fields r;
    r.dev_name = "ABCDEFGHIJKLMNOP";
    r.version = "123456789012345678901234";
    block_fields b = kernel();
    b.name = "0123456789abcdef";
    listed l = list(make_rom(r, {make_block(b)}));
    EXPECT_NE(l.out.find("rom dev name    :ABCDEFGHIJKLMNOP\nrom oem name    :oem\n"), std::string::npos);
    EXPECT_NE(l.out.find("rom version     :123456789012345678901234\nrom hw id"), std::string::npos);
    EXPECT_NE(l.out.find("blk name        :0123456789abcdef\nblk version     :1.0\n"), std::string::npos);
}

TEST(ListImage, ABlockFile)
{
    // A block with no ROM header in front is accepted too. Without a walk there is nothing to
    // print, and with one the offsets count from 0.
    std::string blk = make_block(kernel());
    listed quiet = list(blk, 0, 0);
    EXPECT_EQ(quiet.result, 0);
    EXPECT_EQ(quiet.out, "");
    listed walked = list(blk);
    EXPECT_EQ(walked.result, 0);
    EXPECT_EQ(walked.out.rfind("============block 0================\nblk offset      :0\n", 0), 0u);
}

TEST(ListImage, ABadHeaderCrcIsShownAndTheWalkGoesOn)
{
    std::string k = make_block(kernel());
    k[60] ^= 0x01; // inside the version text
    listed l = list(make_rom(rom_fields{}, {k, make_block(rootfs())}));
    EXPECT_EQ(l.result, 0);
    EXPECT_NE(l.out.find("blk bad  hcrc   :0x"), std::string::npos);
    EXPECT_NE(l.out.find("============block 1================\nblk offset      :272\n"), std::string::npos);
}

TEST(ListImage, HeaderSizes)
{
    struct {
        uint32_t hsize;
        bool reseal;
        const char *expect;
        bool second_block_listed;
    } cases[] = {
        // Beyond 144 the walk ends, as a success.
        {145, false, "blk header      :145\nsuck ,invalid blk header size,145\n", false},
        // Up to 144 the CRC covers the bytes after the 128 that follow in the file.
        {132, true, "blk header      :132\nblk magic       :0xeb9f56c9\nblk hsize       :132\nblk good hcrc", true},
        {132, false, "blk bad  hcrc", true},
        {144, true, "blk header      :144\nblk magic       :0xeb9f56c9\nblk hsize       :144\nblk good hcrc", true},
    };
    for (auto &c : cases) {
        std::string k = make_block(kernel());
        put_be32(k, BLK_FIELD(hsize), c.hsize);
        std::string rom = make_rom(rom_fields{}, {k, make_block(rootfs())});
        if (c.reseal)
            reseal_header(rom, 128);
        listed l = list(rom);
        EXPECT_EQ(l.result, 0) << c.hsize;
        EXPECT_NE(l.out.find(c.expect), std::string::npos) << c.hsize << "\n" << l.out;
        EXPECT_EQ(l.out.find("block 1=") != std::string::npos, c.second_block_listed) << c.hsize;
        if (!c.second_block_listed) {
            EXPECT_EQ(l.out.substr(l.out.size() - strlen(c.expect)), c.expect);
        }
    }
}

TEST(ListImage, AHeaderLargerThanTheBytesLeftInTheFileIsBad)
{
    block_fields b = kernel();
    b.payload = "";
    std::string last = make_block(b); // 128 bytes, the end of the file
    put_be32(last, BLK_FIELD(hsize), 140);
    reseal_header(last, 0); // as if the 12 missing bytes were zeros
    listed l = list(make_rom(rom_fields{}, {last}));
    EXPECT_EQ(l.result, 0);
    EXPECT_NE(l.out.find("blk header      :140\nblk magic       :0xeb9f56c9\nblk hsize       :140\nblk bad  hcrc"),
              std::string::npos)
        << l.out;
}

TEST(ListImage, FewerThan128TrailingBytesAreIgnored)
{
    std::string k = make_block(kernel());
    std::string rom = make_rom(rom_fields{}, {k}) + std::string(127, '\x5a');
    listed l = list(rom);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.out, rom_lines(rom) + kernel_lines(k));
}

TEST(ListImage, PayloadChecksAreAskedByTheCommandAndChosenByTheBlock)
{
    struct {
        uint32_t flags;       // the command line's
        uint32_t block_check; // the block's
        bool corrupt;
        const char *verdict;
        const char *line;     // printed before the listing, or ""
    } cases[] = {
        {0, BLK_CHECK_CRC, false, "blk none verify", ""},
        {0, BLK_CHECK_CRC, true, "blk none verify", ""},
        {ASK_CRC, BLK_CHECK_CRC, false, "blk good verify", ""},
        {ASK_CRC, BLK_CHECK_CHECKSUM, false, "blk good verify", ""},
        {ASK_CHECKSUM, BLK_CHECK_CRC, false, "blk good verify", ""},
        {ASK_CRC, 0, true, "blk none verify", ""},
        {ASK_CRC, 3, true, "blk good verify", ""}, // an unknown kind counts as good
        {ASK_CRC, BLK_CHECK_CRC, true, "blk bad  verify", "invalid verify,0x"},
        {ASK_CHECKSUM, BLK_CHECK_CHECKSUM, true, "blk bad  verify", "invalid verify,0x"},
    };
    for (auto &c : cases) {
        block_fields b = kernel();
        b.check = c.block_check;
        std::string blk = make_block(b);
        if (c.corrupt)
            blk[130] ^= 0x04;
        listed l = list(make_rom(rom_fields{}, {blk}), c.flags);
        EXPECT_EQ(l.result, 0);
        std::string where = strf("flags %x check %u corrupt %d", c.flags, c.block_check, c.corrupt);
        EXPECT_NE(l.out.find(std::string(c.verdict) + " :0x"), std::string::npos) << where;
        size_t header_line = l.out.find("blk header      :128\n");
        ASSERT_NE(header_line, std::string::npos);
        std::string between = l.out.substr(header_line + 21, strlen(c.line));
        EXPECT_EQ(between, c.line) << where;
    }
}

TEST(ListImage, APayloadThatRunsPastTheFileIsBad)
{
    block_fields b = kernel();
    b.check = BLK_CHECK_CRC;
    std::string blk = make_block(b);
    put_be32(blk, BLK_FIELD(length), 1000);
    reseal_header(blk, 0);
    listed l = list(make_rom(rom_fields{}, {blk}), ASK_CRC);
    EXPECT_EQ(l.result, 0);
    EXPECT_NE(l.out.find("blk header      :128\npayload too short,16<1000\nblk magic"), std::string::npos)
        << l.out;
    EXPECT_NE(l.out.find("blk bad  verify :0x"), std::string::npos);
}

TEST(ListImage, ATotalThatCannotReachTheNextBlockEndsTheWalk)
{
    struct {
        uint32_t total;
        int block; // index of the broken block
        const char *line;
    } cases[] = {
        {0, 0, "invalid blk total,block 0,total=0\n"},
        {127, 0, "invalid blk total,block 0,total=127\n"},
        {100, 1, "invalid blk total,block 1,total=100\n"},
        // Past 4 GiB in a file that ends long before: the total is wrong.
        {0xfffffff0, 0, "invalid blk total,block 0,total=4294967280\n"},
        {0xffffff80, 1, "invalid blk total,block 1,total=4294967168\n"},
    };
    for (auto &c : cases) {
        std::string k = make_block(kernel()), r = make_block(rootfs());
        std::string &broken = c.block == 0 ? k : r;
        put_be32(broken, BLK_FIELD(total), c.total);
        reseal_header(broken, 0);
        listed l = list(make_rom(rom_fields{}, {k, r, make_block(kernel())}));
        EXPECT_EQ(l.result, -14) << c.total;
        std::string last = strf("blk data        :%s\n%s", c.block == 0 ? "raw" : "file", c.line);
        ASSERT_GE(l.out.size(), last.size());
        EXPECT_EQ(l.out.substr(l.out.size() - last.size()), last) << c.total << "\n" << l.out;
    }
}

TEST(ListImage, AnImageThatCannotBeOpenedOrValidatedFails)
{
    std::string rom = make_rom(rom_fields{}, {});
    std::string flipped = rom;
    flipped[50] ^= 1;
    std::string hsize144 = rom;
    put_be32(hsize144, ROM_FIELD(hsize), 144);
    for (const std::string &bytes : {flipped, hsize144, std::string(200, 'x'), std::string("short")}) {
        listed l = list(bytes);
        EXPECT_EQ(l.result, -14);
        EXPECT_EQ(l.out.find("====="), std::string::npos) << l.out;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(list_image("/nonexistent/rom", nullptr, 0, 0, 1), -14);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "failed to open rom or block,No such file or directory,/nonexistent/rom\n");
}
