#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "image/checksum.h"
#include "image/image_file.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

// The lowest free descriptor: equal before and after a call when the call
// left no descriptor open.
int lowest_free_fd()
{
    // dup returns the lowest free number, so a descriptor left open below it or at it shifts the
    // result. Descriptor 0 must be open for this to work.
    int fd = dup(0);
    close(fd);
    return fd;
}

std::string small_rom()
{
    block_fields b;
    b.payload = "payload bytes";
    return make_rom(rom_fields{}, {make_block(b)});
}

struct open_case {
    const char *what;
    std::string bytes;  // written to the file; "<none>" leaves no file
    int code;
    std::string lines;  // %s stands for the path
    // True when the caller receives an open descriptor and has to close it. That includes
    // HDR_UNKNOWN and HDR_TOO_SMALL: only a failed open, a failed read or a bad header CRC keeps
    // it back.
    bool handed_out;
};

std::string with_path(std::string text, const std::string &path)
{
    for (size_t at; (at = text.find("%s")) != std::string::npos;)
        text.replace(at, 2, path);
    return text;
}

std::string hex(uint32_t v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

uint32_t crc_of(const std::string &header)
{
    // The header is copied because crc32 refuses unaligned addresses and the bytes of a
    // std::string promise no alignment. The string must hold at least 128 bytes.
    alignas(4) uint8_t head[128];
    memcpy(head, header.data(), sizeof head);
    return header_crc(head, sizeof head);
}

std::vector<open_case> open_cases()
{
    std::string rom = small_rom();
    std::string blk = make_block(block_fields{});
    std::string flipped = rom;
    flipped[40] ^= 1;
    std::string hsize144 = rom;
    put_be32(hsize144, ROM_FIELD(hsize), 144);
    // The size test comes first: a text whose second word is small enough.
    std::string text = std::string("hell\0\0\0\x80", 8) + std::string(200, 'x');
    std::string big_bad_magic = text;
    put_be32(big_bad_magic, 4, 1000);
    return {
        {"rom", rom, HDR_ROM, "", true},
        {"block file", blk, HDR_BLOCK, "", true},
        {"unknown magic", text, HDR_UNKNOWN, "invalid magic=0x68656c6c\n", true},
        {"hsize 144", hsize144, HDR_TOO_SMALL, "rom or block file too small,128<144\n", true},
        {"size test first", big_bad_magic, HDR_TOO_SMALL, "rom or block file too small,128<1000\n",
         true},
        {"flipped byte", flipped, HDR_BAD,
         "invalid rom hdr crc,0x" + hex(get_be32(rom, ROM_FIELD(hcrc))) + "!=0x" +
             hex(crc_of(flipped)) + "\nfailed to check file,%s\n",
         false},
        {"short file", rom.substr(0, 127), HDR_BAD,
         "failed to read rom or block,size=128,Invalid argument,%s\n", false},
        {"missing", "<none>", HDR_NO_FILE,
         "failed to open rom or block,No such file or directory,%s\n", false},
    };
}

} // namespace

TEST(OpenImage, EveryCode)
{
    for (const open_case &c : open_cases()) {
        temp_dir dir;
        std::string path = dir.file("image");
        if (c.bytes != "<none>")
            write_file(path, c.bytes);
        // Taken after the file is written and before the open, so that only open_image can change
        // the number.
        int before = lowest_free_fd();
        int fd = -1;
        int64_t size = -1;
        testing::internal::CaptureStdout();
        int code = open_image(path.c_str(), &fd, &size, O_RDONLY);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(out, with_path(c.lines, path)) << c.what;
        if (c.handed_out) {
            EXPECT_GE(fd, 0) << c.what;
            EXPECT_EQ(size, int64_t(c.bytes.size())) << c.what;
            // The header has been consumed, so the caller reads on from the first byte after it.
            EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 128) << c.what;
            close_image_fd(fd);
        } else {
            EXPECT_EQ(fd, -1) << c.what;
        }
        EXPECT_EQ(lowest_free_fd(), before) << c.what;
    }
}

TEST(OpenImage, ClosesTheDescriptorWithoutBothPlaces)
{
    temp_dir dir;
    std::string path = dir.file("rom");
    write_file(path, small_rom());
    int before = lowest_free_fd();
    int fd = -1;
    int64_t size = -1;
    // With either place missing, the result code is still given, but the other place is not filled
    // in.
    EXPECT_EQ(open_image(path.c_str(), &fd, nullptr, O_RDONLY), HDR_ROM);
    EXPECT_EQ(open_image(path.c_str(), nullptr, &size, O_RDONLY), HDR_ROM);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(lowest_free_fd(), before);
}

TEST(OpenImage, ADirectoryIsUnreadable)
{
    temp_dir dir;
    testing::internal::CaptureStdout();
    // A directory can be opened read-only but not read, so the failure comes from the read and the
    // code is HDR_BAD, not HDR_NO_FILE.
    int code = open_image(dir.path.c_str(), nullptr, nullptr, O_RDONLY);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "failed to read rom or block,size=128,Is a directory," + dir.path + "\n");
    EXPECT_EQ(code, HDR_BAD);
}

TEST(CheckHeader, ABlockHeaderWithABadCrc)
{
    std::string blk = make_block(block_fields{});
    blk[60] ^= 0x80;
    alignas(4) uint8_t head[128];
    memcpy(head, blk.data(), sizeof head);
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_header(head, sizeof head), HDR_BAD);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "invalid blk hdr crc,0x" + hex(get_be32(blk, BLK_FIELD(hcrc))) + "!=0x" +
                  hex(crc_of(blk)) + "\n");
}

TEST(MapImage, MapsTheWholeFileSharedAndClosesTheDescriptor)
{
    temp_dir dir;
    std::string path = dir.file("rom");
    // The extra bytes lie beyond what the ROM was built with, so the mapped length must come from
    // the file size.
    std::string rom = small_rom() + "tail";
    write_file(path, rom);
    int before = lowest_free_fd();
    uint8_t *addr = nullptr;
    size_t length = 0;
    ASSERT_EQ(map_image(path.c_str(), &addr, &length, PROT_READ | PROT_WRITE), HDR_ROM);
    EXPECT_EQ(lowest_free_fd(), before);
    ASSERT_EQ(length, rom.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(addr), length), rom);
    // A private mapping would keep this byte to itself; a shared one carries it into the file,
    // even with the descriptor already closed.
    addr[length - 1] = '!';
    unmap_image(addr, length);
    EXPECT_EQ(read_file(path).back(), '!');
}

TEST(MapImage, Codes)
{
    temp_dir dir;
    std::string text = dir.file("text"), missing = dir.file("missing");
    write_file(text, std::string("hell\0\0\0\x80", 8) + std::string(192, 'x'));
    uint8_t *addr = nullptr;
    size_t length = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(map_image(text.c_str(), &addr, &length, PROT_READ), HDR_UNKNOWN);
    EXPECT_EQ(length, 200u); // mapped all the same; the caller decides
    unmap_image(addr, length);
    // Cleared so that the checks below show that the failed call wrote to neither place.
    addr = nullptr;
    length = 0;
    EXPECT_EQ(map_image(missing.c_str(), &addr, &length, PROT_READ), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(addr, nullptr);
    EXPECT_EQ(length, 0u);
}
