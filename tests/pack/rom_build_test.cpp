/*
 * Runs create_rom, append_block and update_rom_header on image files in a temporary folder and
 * checks the return code, the printed text and the bytes left on disk. The fixture wraps the three
 * calls, and each wrapper leaves what was printed in one shared string. Appending needs an image
 * that already starts with a valid rom header, so those tests create one or write one by hand
 * first. Expected sizes follow from a 128-byte header plus the payload rounded up to 16. Refused
 * calls return -14, and the tests then compare the file with its earlier content.
 */
#include <cstring>
#include <fstream>

#include "image/checksum.h"
#include "image/image_file.h"
#include "pack/pack.h"
#include "pack_test_util.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

class RomBuild : public testing::Test {
protected:
    // Must stay declared before the two paths, whose initialisers call it. The paths are only
    // names: no file exists until a test writes one.
    temp_dir dir;
    std::string rom = dir.file("rom");
    std::string source = dir.file("source");

    // The fixed values match the defaults of rom_fields except for the flags, so a test can
    // rebuild the expected header from few changes.
    int create(const uint8_t *cid = nullptr, int cid_count = 0)
    {
        // Neither 0 nor -14, so a result that was never assigned cannot pass for an expected one.
        int r = -1;
        said = printed([&] {
            r = create_rom(rom.c_str(), 3, "board", "oem", "v1.2.3", 17, 42, cid, cid_count, 0x55);
        });
        return r;
    }
    int append(const std::string &src, uint32_t cypher = ROM_BLK_CT_NONE)
    {
        block_desc d{};
        d.type = ROM_BLK_T_BIN;
        d.id = 1;
        d.cypher = cypher;
        int r = -1;
        said = printed([&] { r = append_block(rom.c_str(), src.c_str(), 0, &d); });
        return r;
    }
    int update()
    {
        int r = -1;
        said = printed([&] { r = update_rom_header(rom.c_str()); });
        return r;
    }
    // Overwritten by each wrapper call, so it has to be checked before the next one.
    std::string said;
};

// The image must hold at least HEADER_SIZE bytes, as the copy does not check. Copying gives the
// header the 4-byte alignment that string data at an arbitrary place need not have.
int header_check(const std::string &image)
{
    alignas(4) uint8_t h[HEADER_SIZE];
    memcpy(h, image.data(), HEADER_SIZE);
    return check_header(h, HEADER_SIZE);
}

TEST_F(RomBuild, CreateWritesOnlyTheHeader)
{
    const uint8_t cid[3] = {0, 5, 200};
    ASSERT_EQ(create(cid, 3), 0);
    rom_fields fields;
    fields.flags = 0x55;
    fields.cid[1] = 5;
    fields.cid[2] = 200;
    EXPECT_EQ(read_file(rom), make_rom(fields, {}));
    EXPECT_EQ(said, "");
}

// The 18-character name is cut to 16 and the 24-character version fills its field exactly, leaving
// no room for a terminating zero in either.
TEST_F(RomBuild, CreateFillsTextFieldsToTheirWidth)
{
    ASSERT_EQ(create_rom(rom.c_str(), 1, "0123456789abcdefXX", "oem", "0123456789abcdefghijklmn", 0,
                         0, nullptr, 0, 0),
              0);
    std::string image = read_file(rom);
    EXPECT_EQ(image.substr(ROM_FIELD(dev_name), 16), "0123456789abcdef");
    EXPECT_EQ(image.substr(ROM_FIELD(version), 24), "0123456789abcdefghijklmn");
    EXPECT_EQ(header_check(image), HDR_ROM);
}

TEST_F(RomBuild, CreateRefusesMoreThanSixteenCidBytes)
{
    uint8_t cid[17] = {1};
    EXPECT_EQ(create(cid, 17), -14);
    EXPECT_EQ(said, "invalid rom cid count,17,at most 16\n");
    // The count is refused before the file is created, so no empty image stays behind.
    EXPECT_FALSE(std::ifstream(rom).good());
}

TEST_F(RomBuild, CreateTakesSixteenCidBytes)
{
    uint8_t cid[16];
    for (int i = 0; i < 16; i++)
        cid[i] = uint8_t(i + 1);
    ASSERT_EQ(create(cid, 16), 0);
    std::string image = read_file(rom);
    EXPECT_EQ(image.substr(ROM_FIELD(cid), 16), std::string(reinterpret_cast<char *>(cid), 16));
    EXPECT_EQ(image.substr(ROM_FIELD(reserved), 12), std::string(12, '\0'));
}

TEST_F(RomBuild, CreateInAMissingFolderFails)
{
    rom = dir.file("no/rom");
    EXPECT_EQ(create(), -14);
    EXPECT_EQ(said, "failed to open rom,No such file or directory," + rom + "\n");
}

TEST_F(RomBuild, TwoAppendsAreCountedInTheHeader)
{
    ASSERT_EQ(create(), 0);
    write_file(source, std::string(1000, 'a'));
    write_file(dir.file("second"), "tiny");
    ASSERT_EQ(append(source), 0);
    ASSERT_EQ(append(dir.file("second"), ROM_BLK_CT_CYPHER3), 0);
    std::string image = read_file(rom);
    EXPECT_EQ(get_be32(image, ROM_FIELD(blocks)), 2u);
    // 1000 bytes pad to 1008 and make 1136 with the block header; 4 bytes pad to 16 and make 144.
    // The length leaves out the rom header, which the file size below includes.
    EXPECT_EQ(get_be32(image, ROM_FIELD(length)), 1136u + 144u);
    EXPECT_EQ(image.size(), 128u + 1136u + 144u);
    EXPECT_EQ(header_check(image), HDR_ROM);
    EXPECT_EQ(get_be32(image, 128 + 1136 + BLK_FIELD(cypher)), ROM_BLK_CT_CYPHER3);
}

TEST_F(RomBuild, AppendOnABlockFileChangesNothing)
{
    std::string block = make_block(block_fields{});
    write_file(rom, block);
    write_file(source, "abc");
    EXPECT_EQ(append(source), -14);
    EXPECT_EQ(read_file(rom), block);
}

TEST_F(RomBuild, FailedBuildLeavesTheImageAsItWas)
{
    ASSERT_EQ(create(), 0);
    std::string before = read_file(rom);
    EXPECT_EQ(append(dir.file("missing")), -14);
    EXPECT_EQ(read_file(rom), before);
}

// A block the header walk cannot count is taken back out of the image.
TEST_F(RomBuild, AppendBehindAMalformedListIsTakenBack)
{
    // The tail has to be at least 128 bytes to be taken for a block header; a shorter one would be
    // ignored and the append would succeed.
    std::string image = make_rom(rom_fields{}, {}) + std::string(200, 'x');
    write_file(rom, image);
    write_file(source, "abc");
    EXPECT_EQ(append(source), -14);
    EXPECT_EQ(read_file(rom), image);
}

TEST_F(RomBuild, UpdateRecountsTheBlocks)
{
    block_fields a, b;
    a.payload = std::string(33, 'a');
    b.payload = std::string(16, 'b');
    std::string image = make_rom(rom_fields{}, {});
    // 33 bytes pad to 48, giving a block of 176; 16 need no padding, giving 144. The tail is one
    // byte short of a header, so it is left out of both fields but stays in the file.
    image += make_block(a) + make_block(b) + std::string(127, 't'); // a short tail is no block
    write_file(rom, image);
    ASSERT_EQ(update(), 0);
    std::string after = read_file(rom);
    EXPECT_EQ(get_be32(after, ROM_FIELD(blocks)), 2u);
    EXPECT_EQ(get_be32(after, ROM_FIELD(length)), 176u + 144u);
    EXPECT_EQ(header_check(after), HDR_ROM);
    EXPECT_EQ(after.substr(HEADER_SIZE), image.substr(HEADER_SIZE));
}

// Block lists that would keep the walk in place, send it back or out of
// 32 bits, or do not hold a block: the header stays as it was.
struct malformed_case {
    // Also the suffix of the test name, so only letters, digits and underscores will do.
    const char *what;
    uint32_t total;
    uint32_t magic;
    const char *message;
};

// Found by argument-dependent lookup, so it has to share the namespace of the struct; otherwise
// gtest prints the raw bytes.
void PrintTo(const malformed_case &c, std::ostream *os) { *os << c.what; }

class RomUpdateMalformed : public RomBuild, public testing::WithParamInterface<malformed_case> {};

TEST_P(RomUpdateMalformed, FailsWithoutChangingTheHeader)
{
    const malformed_case &c = GetParam();
    block_fields fields;
    fields.payload = "abc";
    std::string second = make_block(fields);
    // Only the second block is spoilt. The walk passes the good first one and stops at 128 + 144 =
    // 272, the offset in the messages.
    put_be32(second, BLK_FIELD(total), c.total);
    put_be32(second, BLK_FIELD(magic), c.magic);
    std::string image = make_rom(rom_fields{}, {make_block(fields)}) + second;
    write_file(rom, image);
    EXPECT_EQ(update(), -14);
    EXPECT_EQ(said, c.message);
    EXPECT_EQ(read_file(rom), image);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RomUpdateMalformed,
    testing::Values(
        malformed_case{"total0", 0, BLK_MAGIC, "invalid block total,0,at 272\n"},
        malformed_case{"total127", 127, BLK_MAGIC, "invalid block total,127,at 272\n"},
        malformed_case{"wrapping", 0xffffff00, BLK_MAGIC, "invalid block total,4294967040,at 272\n"},
        malformed_case{"magic", 144, 0x12345678, "invalid block magic found:0x12345678\n"}),
    [](const testing::TestParamInfo<malformed_case> &i) { return std::string(i.param.what); });

TEST_F(RomBuild, UpdateStopsAtAnOversizedBlockHeader)
{
    block_fields fields;
    fields.payload = "abc";
    std::string second = make_block(fields);
    put_be32(second, BLK_FIELD(hsize), 100000);
    std::string image = make_rom(rom_fields{}, {make_block(fields)}) + second;
    // A stale count that the update has to replace, so the 1 found below must come from the walk.
    // The header is resealed because the edit changes bytes it covers.
    put_be32(image, ROM_FIELD(blocks), 9);
    reseal_header(image, 0);
    write_file(rom, image);
    // Unlike a bad total or magic, an oversized header size ends the walk without failing: the
    // blocks before it are counted and the header is rewritten.
    ASSERT_EQ(update(), 0) << said;
    EXPECT_EQ(said, "suck ,invalid blk header size,100000\n");
    std::string after = read_file(rom);
    EXPECT_EQ(get_be32(after, ROM_FIELD(blocks)), 1u);
    EXPECT_EQ(get_be32(after, ROM_FIELD(length)), 144u);
    EXPECT_EQ(header_check(after), HDR_ROM);
}

TEST_F(RomBuild, UpdateRefusesWhatIsNotARomImage)
{
    std::string block = make_block(block_fields{});
    write_file(rom, block);
    EXPECT_EQ(update(), -14);
    EXPECT_EQ(read_file(rom), block);
}

} // namespace
