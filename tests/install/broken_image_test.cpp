// Broken images through -I, -i, -x and -e: each gives a clear line and its
// status within a bounded time, and a command that failed leaves the image
// byte for byte as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "codec/scrambler.h"
#include "install_fixture.h"

namespace {

// good_image(): a plain block checked by crc32 (id 7), an LZMA block
// checked by sum32 (id 5), a cypher4 block (id 6), on this device.
const char LAYOUT[] = "mtd3 nor size=0x20000 erasesize=0x10000 writesize=1\n"
                      "mtd5 nand size=0x40000 erasesize=0x20000 writesize=2048 oobsize=64\n"
                      "mtd6 nand size=0x40000 erasesize=0x20000 writesize=2048 oobsize=64\n"
                      "mtd7 nand size=0x40000 erasesize=0x20000 writesize=2048 oobsize=64\n";
constexpr size_t B0 = 128;            // the plain block
constexpr size_t B0_LENGTH = 1000;
constexpr size_t B1 = B0 + 128 + 1008; // the LZMA block

std::string scrambled4(std::string bytes)
{
    cypher4_encode(reinterpret_cast<uint8_t *>(bytes.data()), int(bytes.size()));
    return bytes;
}

const std::string &good_image()
{
    static const std::string image = [] {
        block_fields plain, scrambled;
        plain.check = 1, plain.payload = pattern(B0_LENGTH, 3);
        scrambled.id = 6, scrambled.name = "data", scrambled.cypher = ROM_BLK_CT_CYPHER4;
        scrambled.payload = scrambled4(pattern(300, 4));
        std::string lzma = packed_block(pattern(6000, 5), ROM_BLK_T_NAND_RAW, 5, "rootfs",
                                        ROM_BLK_CT_CYPHER1, 2);
        return make_rom(rom_fields{}, {make_block(plain), lzma, make_block(scrambled)});
    }();
    return image;
}

size_t b2() { return B1 + get_be32(good_image(), B1 + BLK_FIELD(total)); }

// A word of a header changed; the header CRC made to match again unless asked.
std::string with_word(size_t header, size_t field, uint32_t value, bool reseal = true)
{
    std::string b = good_image();
    put_be32(b, header + field, value);
    if (reseal)
        reseal_header(b, header);
    return b;
}

// Scrambled as a whole for delivery: every block by cypher4, version 3; a
// block that does not fit ends the scrambling (its header is scrambled).
std::string scrambled_image(std::string b)
{
    for (size_t off = B0; off + 128 <= b.size();) {
        uint32_t hsize = get_be32(b, off + 4), total = get_be32(b, off + BLK_FIELD(total));
        auto *at = reinterpret_cast<uint8_t *>(b.data() + off);
        cypher4_encode(at, 128);
        if (total < 128 || total > b.size() - off)
            break;
        cypher4_encode(at + hsize, int(total - hsize));
        off += total;
    }
    put_be32(b, ROM_FIELD(format), ROM_BLK_CT_CYPHER4 << 24 | 3);
    reseal_header(b, 0);
    return b;
}

constexpr int EITHER = -1; // 0, or 1 with its line: a damaged stream header may still decode

enum { INFO, ALL_INFO, EXTRACT, EXECUTE, COMMAND_COUNT };

struct broken_case {
    std::string what;
    std::string image;
    int status[COMMAND_COUNT]; // -I, -i -f crc, -x, -e -f crc
    std::string line;          // printed by -I, -i or -x when it fails
    std::string execute_line;  // printed by -e when it fails
};

const char CUT_HEADER[] = "failed to read rom or block,size=128,";

std::vector<broken_case> broken_cases()
{
    const std::string &good = good_image();
    std::vector<broken_case> cases;
    for (size_t at : {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 52, 68, 92, 96, 100, 116})
        cases.push_back({strf("cut at ROM header byte %zu", at), good.substr(0, at), {2, 2, 2, 2}, CUT_HEADER, CUT_HEADER});
    // Fewer than 128 bytes after the ROM header end the walk as the listing
    // has it; an install refuses an image shorter than its header says.
    for (size_t at : {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 56, 80, 84, 88})
        cases.push_back({strf("cut at block header byte %zu", at), good.substr(0, B0 + at), {0, 0, 0, 1}, "",
                         strf("failed to execute rom,image cut short,%zu<%zu bytes,", B0 + at, good.size())});
    cases.push_back({"cut inside the first payload", good.substr(0, B0 + 128 + 500), {0, 0, 1, 1},
                     "payload runs past the end of the image,offset=256,length=1000,size=756\n",
                     "failed to execute rom,image cut short,756<"});

    for (uint32_t total : {0u, 127u, 0xffffff80u}) {
        std::string line = strf("invalid blk total,block 0,total=%u\n", total);
        cases.push_back({strf("total %u", total), with_word(B0, BLK_FIELD(total), total), {0, 1, 1, 1}, line,
                         "failed to check blk 0,bad total,the walk cannot go on,kernel\n"});
    }
    // The listing's walk goes on inside the payload and passes over what it
    // finds there; an install refuses a walk that is not whole.
    cases.push_back({"total 128 with a longer payload", with_word(B0, BLK_FIELD(total), 128), {0, 0, 0, 1}, "",
                     "failed to check blk 0,total 128 less than hsize 128 + length 1000,the next header lies in the payload,kernel\n"});

    // A payload read from the wrong offset fails its check; above 144 the
    // header is passed over by the listing.
    for (uint32_t hsize : {0u, 12u, 16u, 129u})
        cases.push_back({strf("block hsize %u", hsize), with_word(B0, BLK_FIELD(hsize), hsize), {0, 0, 0, 1}, "",
                         "failed to check blk 0,bad verify,0x"});
    cases.push_back({"block hsize 144", with_word(B0, BLK_FIELD(hsize), 144), {0, 0, 0, 1}, "",
                     "failed to check blk 0,total 1136 less than hsize 144 + length 1000,"});
    for (uint32_t hsize : {145u, 0xffffffffu})
        cases.push_back({strf("block hsize %u", hsize), with_word(B0, BLK_FIELD(hsize), hsize), {0, 0, 0, 0}, "", ""});

    cases.push_back({"ROM hsize 0", with_word(0, ROM_FIELD(hsize), 0), {0, 0, 0, 1}, "",
                     "failed to check blk 0,ends at 4294967295,beyond the rom header's hsize + length 2016,"});
    cases.push_back({"ROM hsize 16", with_word(0, ROM_FIELD(hsize), 16), {0, 0, 0, 1}, "",
                     "failed to check blk 0,ends at 1677721616,beyond the rom header's hsize + length 2032,"});
    for (uint32_t hsize : {200u, 100000u}) {
        std::string line = strf("rom or block file too small,128<%u\n", hsize);
        cases.push_back({strf("ROM hsize %u", hsize), with_word(0, ROM_FIELD(hsize), hsize), {1, 1, 1, 1}, line, line});
    }

    for (uint32_t cypher : {0u, 1u, 2u, 3u, 4u, 128u, 129u}) {
        std::string b = with_word(B0, BLK_FIELD(cypher), cypher);
        put_be32(b, B0 + BLK_FIELD(length), 200000);
        reseal_header(b, B0);
        cases.push_back({strf("length past the file, cypher %u", cypher), b, {0, 0, 1, 1},
                         "payload runs past the end of the image,offset=256,length=200000,",
                         "failed to check blk 0,total 1136 less than hsize 128 + length 200000,"});
    }

    cases.push_back({"a bad magic in the middle", with_word(B1, BLK_FIELD(magic), 0x12345678, false), {0, 0, 0, 1}, "",
                     "failed to check blk 1,bad magic,rootfs\n"});
    cases.push_back({"scrambled with an unknown type", with_word(0, ROM_FIELD(format), 5 << 24 | 3), {2, 2, 2, 2},
                     "invalid decrypt type,5\n", "invalid decrypt type,5\n"});
    {
        std::string b = good;
        put_be32(b, b2() + BLK_FIELD(total), 4096);
        reseal_header(b, b2());
        std::string line = strf("block at offset 0x%zx runs past the end of the image,total=4096\n", b2());
        cases.push_back({"scrambled with a block past the file", scrambled_image(b), {2, 2, 2, 2}, line, line});
    }
    for (size_t at = 0; at < 13; at++) {
        std::string b = good;
        b[B1 + 128 + at] ^= 0x55;
        cases.push_back({strf("LZMA header byte %zu damaged", at), b, {0, 0, EITHER, 1}, "failed to",
                         "failed to check blk 1,bad verify,0x"});
    }
    {
        block_fields b;
        b.name = "sixteen-chars-ab";
        cases.push_back({"a name of 16 bytes", make_rom(rom_fields{}, {make_block(b)}), {0, 0, 0, 0}, "", ""});
    }
    cases.push_back({"an empty file", "", {2, 2, 2, 2}, CUT_HEADER, CUT_HEADER});
    cases.push_back({"127 bytes", good.substr(0, 127), {2, 2, 2, 2}, CUT_HEADER, CUT_HEADER});
    return cases;
}

const char *const COMMAND_NAMES[COMMAND_COUNT] = {"-I", "-i", "-x", "-e"};

// The command on the image in dir, cut off after 20 seconds (status 124).
run_result run_command(const device &dev, int command, const std::string &image)
{
    std::vector<std::string> argv = {"/usr/bin/timeout", "20", command == EXECUTE ? BRANTLE_SIM_EXE : BRANTLE_EXE,
                                     COMMAND_NAMES[command], image};
    if (command == ALL_INFO || command == EXECUTE)
        argv.insert(argv.end(), {"-f", "crc"});
    return run_program(argv, dev.dir.path, {"BRANTLE_SIM_ROOT=" + dev.root()});
}

} // namespace

TEST(BrokenImage, EachGivesItsLineAndStatusAndAFailureLeavesTheImage)
{
    for (const broken_case &c : broken_cases())
        for (int command = 0; command < COMMAND_COUNT; command++) {
            device dev(LAYOUT);
            put_env({"fwup_bk_kernel=0"});
            std::string image = dev.dir.file("fw.rom");
            write_file(image, c.image);
            run_result r = run_command(dev, command, image);
            SCOPED_TRACE(c.what + ", " + COMMAND_NAMES[command]);
            if (c.status[command] == EITHER)
                EXPECT_TRUE(r.status == 0 || r.status == 1) << r.out;
            else
                EXPECT_EQ(r.status, c.status[command]) << r.out;
            if (r.status != 0) {
                EXPECT_NE(r.out.find(command == EXECUTE ? c.execute_line : c.line), std::string::npos) << r.out;
                EXPECT_TRUE(same_bytes(read_file(image), c.image)) << "the image changed";
            }
        }
}

namespace {

struct special_case {
    const char *what;
    bool (*make)(const std::string &path); // false: cannot be made here
    const char *line;
};

const special_case special_cases[] = {
    {"a missing file", [](const std::string &) { return true; },
     "failed to open rom or block,No such file or directory,"},
    {"a directory", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; },
     "failed to open rom or block,Is a directory,"},
    {"a FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; },
     "failed to open rom or block,not a regular file,"},
    // The null device, should it be opened after all; only root can make it.
    {"a device node", [](const std::string &p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
     "failed to open rom or block,not a regular file,"},
    // Root reads it all the same.
    {"an unreadable file",
     [](const std::string &p) {
         write_file(p, good_image());
         return chmod(p.c_str(), 0) == 0 && geteuid() != 0;
     },
     "failed to open rom or block,Permission denied,"},
};

} // namespace

TEST(BrokenImage, WhatIsNoImageFileFailsTheUnpackerAtOnce)
{
    for (const special_case &c : special_cases)
        for (int command = 0; command < COMMAND_COUNT; command++) {
            device dev(LAYOUT);
            std::string image = dev.dir.file("fw.rom");
            if (!c.make(image))
                continue;
            run_result r = run_command(dev, command, image);
            SCOPED_TRACE(std::string(c.what) + ", " + COMMAND_NAMES[command]);
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_NE(r.out.find(c.line + image + "\n"), std::string::npos) << r.out;
        }
}
