// --strict: a listing whose header CRC or payload check failed ends with
// status 1, so that a script need not read the verdicts; without it the
// listing shows them and succeeds.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixture.h"
#include "support/run.h"

namespace {

enum damage { NONE, HCRC, PAYLOAD, HSIZE };

// Two blocks with payload checks (crc32, sum32) and one without; the
// damage goes to the second.
std::string image_with(damage d)
{
    // Built whole: GCC 12 at -O3 takes assigning a one-letter name over the
    // default for overlapping copies (-Wrestrict).
    block_fields a{.id = 4, .name = "a", .check = BLK_CHECK_CRC, .payload = "first payload"};
    block_fields b{.id = 5, .name = "b", .check = BLK_CHECK_CHECKSUM, .payload = "second payload"};
    block_fields c{.id = 6, .name = "c", .payload = "third payload, no check"};
    std::string second = make_block(b);
    if (d == PAYLOAD)
        second[HEADER_SIZE] ^= 1;
    if (d == HCRC)
        second[BLK_FIELD(name) + 1] ^= 1;
    if (d == HSIZE) {
        put_be32(second, BLK_FIELD(hsize), 200);
        reseal_header(second, 0);
    }
    return make_rom(rom_fields{}, {make_block(a), second, make_block(c)});
}

} // namespace

TEST(StrictListing, AFailedCheckFailsTheCommandOnlyWhenAskedTo)
{
    struct {
        damage d;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {NONE, {"-i"}, 0},
        {NONE, {"-i", "--strict"}, 0},
        {NONE, {"-x", "--strict"}, 0},
        {PAYLOAD, {"-i"}, 0},
        {PAYLOAD, {"-i", "-f", "crc"}, 0},
        {PAYLOAD, {"-i", "--strict"}, 1}, // checks payloads without -f
        {PAYLOAD, {"-i", "-f", "checksum", "--strict"}, 1},
        {PAYLOAD, {"-I", "--strict"}, 0},  // the ROM header alone
        {PAYLOAD, {"-x", "--strict"}, 1},
        {HCRC, {"-i"}, 0},
        {HCRC, {"-i", "--strict"}, 1},
        {HSIZE, {"-i"}, 0},
        {HSIZE, {"-i", "--strict"}, 1}, // a header too large to check
    };
    for (auto &c : cases) {
        temp_dir dir;
        write_file(dir.file("image.rom"), image_with(c.d));
        std::vector<std::string> argv = {BRANTLE_EXE, c.args[0], "image.rom"};
        argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
        run_result r = run_program(argv, dir.path);
        std::string what = strf("damage %d,", int(c.d));
        for (const std::string &a : c.args)
            what += " " + a;
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
        if (c.args[0] == "-x") {
            EXPECT_TRUE(std::filesystem::exists(dir.file("2-6-nand-raw-c"))) << what;
        }
    }
}

// --strict changes no line of the listing: it is the listing of -f crc.
TEST(StrictListing, TheListingIsThatOfAPayloadCheck)
{
    temp_dir dir;
    write_file(dir.file("image.rom"), image_with(PAYLOAD));
    run_result strict = run_program({BRANTLE_EXE, "-i", "image.rom", "--strict"}, dir.path);
    run_result checked = run_program({BRANTLE_EXE, "-i", "image.rom", "-f", "crc"}, dir.path);
    EXPECT_EQ(strict.out, checked.out);
    EXPECT_NE(strict.out.find("blk bad  verify"), std::string::npos) << strict.out;
    EXPECT_NE(strict.out.find("blk good verify"), std::string::npos) << strict.out;
}
