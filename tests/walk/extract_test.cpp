#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <lzma.h>
#include <sys/stat.h>

#include "codec/lzma_codec.h"
#include "codec/scrambler.h"
#include "image/image_file.h"
#include "support/fixture.h"
#include "support/run.h"
#include "walk/list_image.h"

namespace {

struct extracted {
    int result;
    std::string out;
};

// Extracts image bytes into dir (the image file itself lies beside it).
extracted extract(const temp_dir &dir, const std::string &bytes, int header = 0)
{
    std::string image = dir.file("image.rom");
    write_file(image, bytes);
    std::string outdir = dir.file("out");
    // Does nothing when the folder exists already, so a test may put things into it before it
    // calls this.
    std::filesystem::create_directories(outdir);
    testing::internal::CaptureStdout();
    int result = list_image(image.c_str(), outdir.c_str(), 0, header, 1);
    return {result, testing::internal::GetCapturedStdout()};
}

std::vector<std::string> files_in(const temp_dir &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.file("out")))
        names.push_back(entry.path().filename().string());
    // The order of a directory listing is not defined, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
}

// Makes bytes that hardly compress but are the same at each run, from a congruential generator in
// wrapping 32-bit arithmetic. For one seed a shorter result is a prefix of a longer one; different
// seeds give different data.
std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : s) {
        x = x * 1103515245 + 12345;
        c = char(x >> 16);
    }
    return s;
}

// An .lzma stream as xz --format=lzma writes it: no size, an end mark.
std::string lzma_alone(const std::string &plain)
{
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 1);
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&strm, &opt) != LZMA_OK)
        return "";
    // The buffer must hold the whole stream, since the encoder is called just once: 120000 plain
    // bytes get 181024. If the room did not suffice, the result would not be LZMA_STREAM_END and
    // the caller would get an empty string.
    std::string out(plain.size() + plain.size() / 2 + 1024, '\0');
    strm.next_in = reinterpret_cast<const uint8_t *>(plain.data());
    strm.avail_in = plain.size();
    strm.next_out = reinterpret_cast<uint8_t *>(out.data());
    strm.avail_out = out.size();
    lzma_ret r = lzma_code(&strm, LZMA_FINISH);
    // avail_out is what was left unused, so this cuts the buffer down to the bytes written.
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
    return r == LZMA_STREAM_END ? out : "";
}

// Collects the encoder's output in the string that ctx points to. Returning len tells the caller
// that all bytes were taken.
int append_to(void *ctx, const uint8_t *data, int len)
{
    static_cast<std::string *>(ctx)->append(reinterpret_cast<const char *>(data), size_t(len));
    return len;
}

// An .lzma stream as brantle-pack writes it: the size in the header, no end mark.
std::string lzma_sized(const temp_dir &dir, const std::string &plain)
{
    // The encoder reads its input from a file descriptor, so the plain bytes go through a file
    // first. It lies beside the "out" folder and so does not show up in files_in(); a second call
    // with the same folder overwrites it.
    write_file(dir.file("plain"), plain);
    int fd = open(dir.file("plain").c_str(), O_RDONLY | O_CLOEXEC);
    std::string stream;
    int r = lzma_encode_stream(append_to, &stream, fd, plain.size());
    close(fd);
    return r == 0 ? stream : "";
}

// Works on its own copy, so the caller's plain bytes stay available for the comparison. The
// encoders change the bytes in place and leave the length as it is.
std::string scrambled(std::string plain, int (*encode)(uint8_t *, int))
{
    encode(reinterpret_cast<uint8_t *>(plain.data()), int(plain.size()));
    return plain;
}

block_fields named(const char *name, uint32_t cypher, std::string payload, uint32_t id)
{
    block_fields b;
    b.name = name;
    b.cypher = cypher;
    b.payload = std::move(payload);
    b.id = id;
    return b;
}

} // namespace

TEST(Extract, OneBlockPerCypherType)
{
    // Payloads above 65536 bytes so that every decoder works in pieces.
    std::string text = std::string(30000, 'a') + pattern(50000, 1) + std::string(40000, 'z');
    std::string raw = pattern(70001, 2);
    struct {
        block_fields block;
        std::string decoded;
    } cases[] = {
        {named("plain", ROM_BLK_CT_NONE, raw, 1), raw},
        {named("lzma", ROM_BLK_CT_CYPHER1, lzma_alone(text), 2), text},
        {named("runs", ROM_BLK_CT_CYPHER2, raw, 3), raw}, // passed on as stored
        {named("c3", ROM_BLK_CT_CYPHER3, scrambled(raw, cypher3_encode), 4), raw},
        {named("c4", ROM_BLK_CT_CYPHER4, scrambled(raw, cypher4_encode), 5), raw},
        {named("aes", ROM_BLK_CT_AES, raw, 6), raw},
        {named("des", ROM_BLK_CT_DES, raw, 7), raw},
    };
    std::vector<std::string> blocks;
    for (auto &c : cases)
        blocks.push_back(make_block(c.block));
    temp_dir dir;
    extracted x = extract(dir, make_rom(rom_fields{}, blocks));
    EXPECT_EQ(x.result, 0) << x.out;
    const char *names[] = {"0-1-nand-raw-plain", "1-2-nand-raw-lzma", "2-3-nand-raw-runs",
                           "3-4-nand-raw-c3",    "4-5-nand-raw-c4",   "5-6-nand-raw-aes",
                           "6-7-nand-raw-des"};
    EXPECT_EQ(files_in(dir), std::vector<std::string>(std::begin(names), std::end(names)));
    for (size_t i = 0; i < std::size(cases); i++) {
        std::string path = dir.file("out") + "/" + names[i];
        EXPECT_TRUE(read_file(path) == cases[i].decoded) << names[i];
        EXPECT_NE(x.out.find("extract to " + path + " ,no header\n"), std::string::npos) << names[i];
    }
}

TEST(Extract, TheExtractLineComesBetweenTheChecksAndTheListing)
{
    temp_dir dir;
    block_fields b = named("kernel", ROM_BLK_CT_NONE, "abc", 7);
    extracted x = extract(dir, make_rom(rom_fields{}, {make_block(b)}));
    EXPECT_EQ(x.result, 0);
    std::string expect = "============block 0================\n"
                         "blk offset      :128\n"
                         "blk header      :128\n"
                         "extract to " + dir.file("out") + "/0-7-nand-raw-kernel ,no header\n"
                         "blk magic       :0xeb9f56c9\n";
    EXPECT_NE(x.out.find(expect), std::string::npos) << x.out;
    EXPECT_TRUE(x.out.ends_with("blk data        :raw\n")) << x.out;
}

TEST(Extract, WithHeaderEachFileIsItsBlock)
{
    std::vector<std::string> blocks = {
        make_block(named("one", ROM_BLK_CT_CYPHER1, "not even lzma", 1)),
        make_block(named("two", ROM_BLK_CT_NONE, pattern(1000, 3), 2)),
        make_block(named("three", 77, "", 3)), // no decoder needed for whole blocks
    };
    temp_dir dir;
    extracted x = extract(dir, make_rom(rom_fields{}, blocks), 1);
    EXPECT_EQ(x.result, 0) << x.out;
    const char *names[] = {"0-1-nand-raw-one", "1-2-nand-raw-two", "2-3-nand-raw-three"};
    for (size_t i = 0; i < 3; i++) {
        std::string path = dir.file("out") + "/" + names[i];
        EXPECT_TRUE(read_file(path) == blocks[i]) << names[i];
        EXPECT_NE(x.out.find("extract to " + path + " ,with header\n"), std::string::npos);
        testing::internal::CaptureStdout();
        EXPECT_EQ(open_image(path.c_str(), nullptr, nullptr, O_RDONLY), HDR_BLOCK) << names[i];
        testing::internal::GetCapturedStdout();
    }
}

TEST(Extract, AWholeBlockCutShortByTheImageEndFails)
{
    std::string block = make_block(named("cut", ROM_BLK_CT_NONE, pattern(100, 5), 1));
    std::string rom = make_rom(rom_fields{}, {block});
    rom.resize(rom.size() - 20); // the last 20 of the block's 240 bytes are missing
    temp_dir dir;
    extracted x = extract(dir, rom, 1);
    EXPECT_EQ(x.result, -14);
    std::string path = dir.file("out/0-1-nand-raw-cut");
    EXPECT_TRUE(x.out.ends_with("blk data        :raw\nblock cut short,220<240\nfailed to copy file,Invalid argument," +
                                path + "\n"))
        << x.out;
    EXPECT_TRUE(read_file(path) == block.substr(0, 220)); // the part written stays
}

// A block that the walk refuses is listed, but neither announced nor written.
TEST(Extract, OnlyABlockTheWalkTakesIsAnnounced)
{
    temp_dir dir;
    std::string rom = make_rom(rom_fields{}, {make_block(named("a", 0, "aa", 1)), make_block(named("b", 0, "bb", 2))});
    extracted x = extract(dir, rom + std::string(128, '\0'));
    EXPECT_EQ(x.result, -14);
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"0-1-nand-raw-a", "1-2-nand-raw-b"}));
    size_t third = x.out.find("============block 2================\n");
    ASSERT_NE(third, std::string::npos) << x.out;
    std::string last = x.out.substr(third);
    EXPECT_EQ(last.find("extract to"), std::string::npos) << last;
    EXPECT_TRUE(last.ends_with("blk data        :raw\ninvalid blk total,block 2,total=0\n")) << last;
    EXPECT_NE(x.out.find("extract to " + dir.file("out") + "/1-2-nand-raw-b ,no header\n"), std::string::npos);
}

TEST(Extract, FileNames)
{
    block_fields bad = named("broken", ROM_BLK_CT_NONE, "x", 1);
    block_fields unknown = named("odd", ROM_BLK_CT_NONE, "y", 2);
    unknown.type = 12;
    block_fields empty = named("", ROM_BLK_CT_NONE, "z", 3);
    empty.type = ROM_BLK_T_EMMC_RAW;
    block_fields slashes = named("../../etc/pass", ROM_BLK_CT_NONE, "w", 4);
    block_fields full = named("0123456789abcdef", ROM_BLK_CT_NONE, "v", 5);
    std::string broken = make_block(bad);
    broken[50] ^= 0x20; // past the name's NUL: a damaged header, extracted all the same
    temp_dir dir;
    extracted x = extract(dir, make_rom(rom_fields{}, {broken, make_block(unknown), make_block(empty),
                                                      make_block(slashes), make_block(full)}));
    EXPECT_EQ(x.result, 0) << x.out;
    std::vector<std::string> expect = {"0-1-nand-raw-bad-broken", "1-2-unknown-odd", "2-3-emmc-raw-",
                                       "3-4-nand-raw-.._.._etc_pass", "4-5-nand-raw-0123456789abcdef"};
    EXPECT_EQ(files_in(dir), expect);
    EXPECT_EQ(read_file(dir.file("out/3-4-nand-raw-.._.._etc_pass")), "w");
    EXPECT_FALSE(std::filesystem::exists(dir.file("etc")));
}

TEST(Extract, AnEmptyPayloadGivesAnEmptyFile)
{
    for (uint32_t cypher : {ROM_BLK_CT_NONE, ROM_BLK_CT_CYPHER3, ROM_BLK_CT_CYPHER4, ROM_BLK_CT_AES}) {
        temp_dir dir;
        extracted x = extract(dir, make_rom(rom_fields{}, {make_block(named("e", cypher, "", 1)),
                                                          make_block(named("f", cypher, "", 2))}));
        EXPECT_EQ(x.result, 0) << cypher << "\n" << x.out;
        EXPECT_EQ(files_in(dir), (std::vector<std::string>{"0-1-nand-raw-e", "1-2-nand-raw-f"}));
        EXPECT_EQ(std::filesystem::file_size(dir.file("out/0-1-nand-raw-e")), 0u);
    }
}

TEST(Extract, AFileThatCannotBeCreatedIsPassedOver)
{
    temp_dir dir;
    std::filesystem::create_directories(dir.file("out/0-1-nand-raw-first"));
    extracted x = extract(dir, make_rom(rom_fields{}, {make_block(named("first", 0, "aa", 1)),
                                                      make_block(named("second", 0, "bb", 2))}));
    EXPECT_EQ(x.result, 0);
    std::string path = dir.file("out/0-1-nand-raw-first");
    EXPECT_NE(x.out.find("blk data        :raw\nfailed to create file,Is a directory," + path +
                         "\n============block 1"),
              std::string::npos)
        << x.out;
    EXPECT_EQ(read_file(dir.file("out/1-2-nand-raw-second")), "bb");
}

TEST(Extract, AnExistingFileIsOverwritten)
{
    temp_dir dir;
    std::filesystem::create_directories(dir.file("out"));
    write_file(dir.file("out/0-1-nand-raw-k"), std::string(5000, 'o'));
    extracted x = extract(dir, make_rom(rom_fields{}, {make_block(named("k", 0, "new", 1))}));
    EXPECT_EQ(x.result, 0);
    EXPECT_EQ(read_file(dir.file("out/0-1-nand-raw-k")), "new");
}

// Script and tool blocks are run after extraction: the file keeps the
// execute bits that the umask allows.
// 0644 within the umask: even a script block's file is data, not a program.
TEST(Extract, FilesAreCreatedAsDataWithinTheUmask)
{
    temp_dir dir;
    mode_t old = umask(027);
    extracted x = extract(dir, make_rom(rom_fields{}, {make_block(named("run", 0, "#!/bin/sh\n", 1))}));
    umask(old);
    ASSERT_EQ(x.result, 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("out/0-1-nand-raw-run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Extract, ADecodeThatFailsEndsTheWalk)
{
    std::string text = pattern(100000, 4);
    std::string stream = lzma_alone(text);
    std::string cut = stream.substr(0, stream.size() / 2);
    std::string past_end = make_block(named("long", ROM_BLK_CT_NONE, "0123456789", 3));
    put_be32(past_end, BLK_FIELD(length), 100000);
    reseal_header(past_end, 0);
    // No failure comes from a system call here: the line gives a fitting
    // reason, never "Success".
    struct {
        const char *what;
        std::string block;
        const char *name;
        const char *reason;
    } cases[] = {
        {"truncated lzma", make_block(named("cut", ROM_BLK_CT_CYPHER1, cut, 1)), "0-1-nand-raw-cut",
         "Input/output error"},
        {"unknown cypher", make_block(named("five", 5, "abc", 2)), "0-2-nand-raw-five", "Invalid argument"},
        {"past the image", past_end, "0-3-nand-raw-long", "Invalid argument"},
    };
    for (auto &c : cases) {
        temp_dir dir;
        std::string after = make_block(named("after", 0, "zz", 9));
        extracted x = extract(dir, make_rom(rom_fields{}, {c.block, after}));
        EXPECT_EQ(x.result, -14) << c.what;
        std::string tail = "failed to copy file,";
        size_t at = x.out.rfind(tail);
        ASSERT_NE(at, std::string::npos) << c.what << "\n" << x.out;
        std::string path = dir.file("out/") + c.name;
        EXPECT_TRUE(x.out.ends_with(tail + c.reason + "," + path + "\n")) << c.what << "\n" << x.out;
        EXPECT_EQ(x.out.find(",Success"), std::string::npos) << c.what << "\n" << x.out;
        EXPECT_EQ(x.out.find("block 1="), std::string::npos) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out/1-9-nand-raw-after"))) << c.what;
    }
}

// An LZMA payload is decoded from its own bytes only. Cut short, it fails
// with the decoder's line, and the file holds a prefix of the plain bytes,
// none decoded from the block behind it; a sized stream ends at its size,
// whatever else the payload holds.
TEST(Extract, AnLzmaPayloadIsDecodedFromItsOwnBytesOnly)
{
    temp_dir work;
    std::string text = pattern(150000, 5) + std::string(150000, 'q');
    std::string stream = lzma_sized(work, text);
    ASSERT_FALSE(stream.empty());
    std::string empty = stream;
    for (int k = 5; k < 13; k++)
        empty[size_t(k)] = 0; // declares 0 bytes
    struct {
        const char *what;
        std::string payload;
        int result;
        std::string decoded; // the whole file, or the prefix it must be part of
    } cases[] = {
        {"cut short", stream.substr(0, stream.size() * 2 / 3), -14, text},
        {"trailing bytes", stream + pattern(5000, 6), 0, text},
        {"declares nothing", empty, 0, ""},
    };
    for (auto &c : cases) {
        temp_dir dir;
        std::string next = make_block(named("next", ROM_BLK_CT_CYPHER1, lzma_sized(dir, pattern(9000, 7)), 9));
        extracted x = extract(dir, make_rom(rom_fields{}, {make_block(named("k", ROM_BLK_CT_CYPHER1, c.payload, 1)), next}));
        EXPECT_EQ(x.result, c.result) << c.what << "\n" << x.out;
        std::string got = read_file(dir.file("out/0-1-nand-raw-k"));
        if (c.result == 0) {
            EXPECT_TRUE(got == c.decoded) << c.what;
            EXPECT_EQ(read_file(dir.file("out/1-9-nand-raw-next")), pattern(9000, 7)) << c.what;
            continue;
        }
        EXPECT_NE(x.out.find("decode EOF,but finished without mark!\nfailed to Decode file,"), std::string::npos)
            << c.what << "\n" << x.out;
        EXPECT_NE(x.out.find(",1\nfailed to decode by cypher1!\n"), std::string::npos) << x.out;
        EXPECT_GT(got.size(), 65536u) << c.what;
        EXPECT_TRUE(got.size() <= c.decoded.size() && c.decoded.compare(0, got.size(), got) == 0)
            << c.what << ": " << got.size() << " bytes, not all of them the text's";
    }
}
