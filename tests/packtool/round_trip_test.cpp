/*
 * Packs one 300000-byte source into an image with brantle-pack, once per cypher, and takes it
 * apart again with brantle, unrle or an outside xz. SetUp leaves src and rom in the scratch
 * folder, and the tests find a block of rom by its position in every_cypher. Where raw bytes are
 * needed, a test walks the image itself, from block to block through the big-endian total field.
 * The offset and block-file tests build images of their own from the same source.
 */
#include <fstream>
#include <sys/stat.h>

#include "packtool_fixture.h"
#include "support/fixture.h"

namespace {

// The position here is the block's number in rom, which leads the extracted file's name: AES at
// index 5 comes out as 5-3-nand-raw-AES. Reordering the list breaks the tests that take cypher1 as
// block 1 and cypher2 as block 2.
const char *const every_cypher[] = {"none", "cypher1", "cypher2", "cypher3", "cypher4", "AES", "DES"};

// Payload bytes of the block at offset of an image file.
std::string payload_at(const std::string &image, size_t offset)
{
    // length counts the payload without its header, whereas total, used below to step to the next
    // block, counts the header too.
    return image.substr(offset + HEADER_SIZE, get_be32(image, offset + BLK_FIELD(length)));
}

class PackToolRoundTrip : public PackTool {
protected:
    std::string source = firmware_bytes(300000);
    void SetUp() override
    {
        write_file(file("src"), source);
        std::vector<std::vector<std::string>> adds;
        for (const char *c : every_cypher)
            adds.push_back({"src", "--type", "nand-raw", "--id", "3", "--name", c, "--cypher", c,
                            "--check", "crc"});
        make_image("rom", adds);
    }
};

// Every block comes back out as its source; the cypher2 block as its
// run-length container, which unrle turns back into the source.
TEST_F(PackToolRoundTrip, ExtractionGivesTheSources)
{
    // brantle extracts into its working folder, so it runs inside out and reaches the image as
    // ../rom.
    mkdir(file("out").c_str(), 0755);
    run_result r = brantle({"-x", "../rom", "-f", "crc"}, file("out"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("blk bad"), std::string::npos) << r.out;
    for (size_t n = 0; n < std::size(every_cypher); n++) {
        std::string name = std::string(every_cypher[n]);
        std::string extracted = read_file(file("out/" + std::to_string(n) + "-3-nand-raw-" + name));
        if (name != "cypher2") {
            EXPECT_EQ(extracted, source) << name;
            continue;
        }
        EXPECT_NE(extracted, source);
        run_result u = pack({"unrle", "out/2-3-nand-raw-cypher2", "--output", "unrle"});
        ASSERT_EQ(u.status, 0) << u.out;
        EXPECT_EQ(read_file(file("unrle")), source);
    }
}

TEST_F(PackToolRoundTrip, LzmaPayloadIsAStandardStream)
{
    std::string xz = find_program("xz");
    if (xz.empty())
        GTEST_SKIP() << "xz is not installed: the .lzma stream cannot be checked by another decoder";
    std::string image = read_file(file("rom"));
    // HEADER_SIZE skips the image header; adding the first block's total lands on block 1. The
    // check of its cypher field stops the test before another block's bytes go to xz.
    size_t second = HEADER_SIZE + get_be32(image, HEADER_SIZE + BLK_FIELD(total));
    ASSERT_EQ(get_be32(image, second + BLK_FIELD(cypher)), 1u);
    write_file(file("stream.lzma"), payload_at(image, second));
    run_result r = run_program({xz, "--format=lzma", "-dc", file("stream.lzma")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == source) << "xz decoded " << r.out.size() << " bytes";
}

// A block file is the very block that add appends.
TEST_F(PackToolRoundTrip, BlockFileIsTheAppendedBlock)
{
    ASSERT_EQ(pack({"create", "one"}).status, 0);
    std::vector<std::string> options = {"--type", "emmc", "--id", "9", "--name", "rfs", "--cypher",
                                        "c1", "--check", "crc", "--offset", "1000"};
    std::vector<std::string> add = {"add", "one", "src"}, block = {"block", "src", "--output", "blk"};
    add.insert(add.end(), options.begin(), options.end());
    block.insert(block.end(), options.begin(), options.end());
    run_result a = pack(add), b = pack(block);
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(a.out, b.out);
    // Past the image header, one holds nothing but the added block, so the rest must match blk
    // byte for byte.
    EXPECT_EQ(read_file(file("blk")), read_file(file("one")).substr(HEADER_SIZE));
    // Every command refuses a block file, at the unpacker.
    EXPECT_EQ(brantle({"-i", "blk"}).status, 2);
}

TEST_F(PackToolRoundTrip, OffsetSkipsTheSourceStart)
{
    ASSERT_EQ(pack({"create", "off"}).status, 0);
    ASSERT_EQ(pack({"add", "off", "src", "--type", "bin", "--id", "1", "--cypher", "c4", "--offset",
                    "0x1001"})
                  .status,
              0);
    mkdir(file("out").c_str(), 0755);
    ASSERT_EQ(brantle({"-x", "../off"}, file("out")).status, 0);
    EXPECT_EQ(read_file(file("out/0-1-bin-")), source.substr(0x1001));
}

TEST_F(PackToolRoundTrip, UnrleRefusesADamagedContainer)
{
    std::string image = read_file(file("rom"));
    size_t at = HEADER_SIZE;
    // Two steps over blocks 0 and 1 reach the cypher2 block.
    for (int n = 0; n < 2; n++)
        at += get_be32(image, at + BLK_FIELD(total));
    std::string container = payload_at(image, at);
    struct damage {
        const char *what;
        std::string bytes;
        std::string line;
    };
    std::string flipped = container;
    // One flipped bit in the middle keeps the size, so the failure shows up in the crc; dropping
    // the last byte trips the length check instead.
    flipped[flipped.size() / 2] ^= 0x01;
    std::string cut = container.substr(0, container.size() - 1);
    std::string not_one = "plain text, not a container, but longer than a container header";
    for (const damage &d : {damage{"flipped", flipped, "container crc 0x"},
                            damage{"cut", cut, "container ends before its packed length,c"},
                            damage{"text", not_one, "not a run-length container,c"}}) {
        write_file(file("c"), d.bytes);
        run_result r = pack({"unrle", "c", "--output", "decoded"});
        EXPECT_EQ(r.status, 1) << d.what;
        // rfind from position 0 matches only at the start, which leaves the crc digits and the
        // rest of the message open.
        EXPECT_EQ(r.out.rfind(d.line, 0), 0u) << d.what << ": " << r.out;
        EXPECT_FALSE(std::ifstream(file("decoded")).good()) << d.what;
    }
}

} // namespace
