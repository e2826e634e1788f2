/*
 * Checks the encoder that works on file descriptors against the one that works on buffers.
 * encode_file() opens both paths, runs rle_encode_file() with fixed parameters and hands back its
 * result; a length of 0 stands for the whole input file.
 */
#include <fcntl.h>
#include <unistd.h>

#include "pack_test_util.h"
#include "support/run.h"

namespace {

int encode_file(const std::string &in_path, int32_t len, const std::string &out_path)
{
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    // The check values 7 and 8 go into the header, so the buffer encoding used for comparison has
    // to pass the same two.
    int r = rle_encode_file(in, len, out, 6, 1024, 7, 8);
    close(in);
    close(out);
    return r;
}

TEST(RleEncodeFile, WholeFileGivesTheBufferEncoding)
{
    temp_dir dir;
    std::string data = std::string(300, 'a') + "bcdefg" + std::string(20, 'z');
    write_file(dir.file("in"), data);
    ASSERT_EQ(encode_file(dir.file("in"), 0, dir.file("out")), 0);
    // Twice the input plus a header is ample room: 326 bytes need 48 + 5 + 10 + 5 = 68.
    // rle_encode() replaces size with the length really used.
    bytes expected(data.size() * 2 + RLE_HEADER_SIZE);
    uint32_t size = uint32_t(expected.size());
    ASSERT_EQ(rle_encode(reinterpret_cast<const uint8_t *>(data.data()), int32_t(data.size()),
                         expected.data(), &size, 6, 1024, 7, 8),
              0);
    expected.resize(size);
    EXPECT_EQ(to_bytes(read_file(dir.file("out"))), expected);
}

// A few bytes give a container larger than twice their count.
TEST(RleEncodeFile, TinyFileEncodes)
{
    temp_dir dir;
    write_file(dir.file("in"), "x");
    ASSERT_EQ(encode_file(dir.file("in"), 0, dir.file("out")), 0);
    // A 48-byte header, a 4-byte record header and the byte itself.
    EXPECT_EQ(read_file(dir.file("out")).size(), 53u);
}

TEST(RleEncodeFile, Refusals)
{
    temp_dir dir;
    write_file(dir.file("in"), "0123456789");
    write_file(dir.file("empty"), "");
    // Called directly because open() does not return descriptor 0 while standard input is open.
    EXPECT_EQ(rle_encode_file(0, 10, 5, 6, 1024, 0, 0), -22);
    // An empty file gives -14 here, whereas rle_encode() answers empty input with -22.
    EXPECT_EQ(encode_file(dir.file("empty"), 0, dir.file("out")), -14);
    EXPECT_EQ(encode_file(dir.file("in"), 11, dir.file("out")), -14); // more than the file holds
}

} // namespace
