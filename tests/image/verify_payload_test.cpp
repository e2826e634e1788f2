#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/holders.h"
#include "image/image_file.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

struct verify_case {
    const char *what;
    uint32_t check;         // the block's payload check kind
    size_t payload_size;
    int flip_verify_bit;    // -1: stored verify left as built
    uint32_t claimed_extra; // length beyond the payload that the file holds
    int result;
    const char *line;       // "": nothing printed; otherwise a prefix
};

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    // Each byte differs from its neighbour, and the sequence repeats after 256 bytes.
    for (size_t i = 0; i < n; i++)
        s[i] = char(i * 7 + 3);
    return s;
}

} // namespace

TEST(VerifyPayload, Cases)
{
    const verify_case cases[] = {
        {"crc32 good", BLK_CHECK_CRC, 1000, -1, 0, 0, ""},
        {"sum32 good", BLK_CHECK_CHECKSUM, 1000, -1, 0, 0, ""},
        {"one piece", BLK_CHECK_CRC, 65536, -1, 0, 0, ""},
        {"two pieces", BLK_CHECK_CRC, 65537, -1, 0, 0, ""},
        {"empty payload", BLK_CHECK_CRC, 0, -1, 0, 0, ""},
        {"crc32 one bit off", BLK_CHECK_CRC, 1000, 0, 0, -14, "invalid verify,0x"},
        {"sum32 one bit off", BLK_CHECK_CHECKSUM, 1000, 31, 0, -14, "invalid verify,0x"},
        {"no check reads nothing", 0, 100, 0, 1u << 30, 0, ""},
        {"kind 3 reads nothing", 3, 100, 0, 1u << 30, 0, ""},
        {"file ends inside", BLK_CHECK_CRC, 100, -1, 28, -14, "payload too short,112<128\n"},
    };
    for (const verify_case &c : cases) {
        block_fields fields;
        fields.check = c.check;
        fields.payload = pattern(c.payload_size);
        std::string blk = make_block(fields);
        if (c.flip_verify_bit >= 0)
            put_be32(blk, BLK_FIELD(verify), get_be32(blk, BLK_FIELD(verify)) ^ 1u << c.flip_verify_bit);
        temp_dir dir;
        write_file(dir.file("blk"), blk);
        unique_fd fd(open(dir.file("blk").c_str(), O_RDONLY));
        blk_header h;
        memcpy(&h, blk.data(), sizeof h);
        uint32_t length = uint32_t(c.payload_size) + c.claimed_extra;
        testing::internal::CaptureStdout();
        int r = verify_payload(&h, fd.get(), 128, length);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << c.what;
        if (*c.line)
            EXPECT_EQ(out.rfind(c.line, 0), 0u) << c.what << ": " << out;
        else
            EXPECT_EQ(out, "") << c.what;
    }
}

TEST(VerifyPayload, ShowsTheComputedValueFirst)
{
    block_fields fields;
    fields.check = BLK_CHECK_CRC;
    fields.payload = "abcdefgh";
    std::string blk = make_block(fields);
    uint32_t good = get_be32(blk, BLK_FIELD(verify));
    put_be32(blk, BLK_FIELD(verify), good ^ 0x10);
    temp_dir dir;
    write_file(dir.file("blk"), blk);
    unique_fd fd(open(dir.file("blk").c_str(), O_RDONLY));
    blk_header h;
    memcpy(&h, blk.data(), sizeof h);
    char expect[64];
    snprintf(expect, sizeof expect, "invalid verify,0x%08x!=0x%08x\n", good, good ^ 0x10);
    testing::internal::CaptureStdout();
    EXPECT_EQ(verify_payload(&h, fd.get(), 128, 8), -14);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expect);
}

TEST(VerifyPayload, ADescriptorThatCannotSeek)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    unique_fd rd(pipe_fds[0]), wr(pipe_fds[1]);
    // A zeroed header asks for no check, yet the call must fail: the seek happens before the check
    // kind matters.
    blk_header h{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(verify_payload(&h, rd.get(), 128, 8), -14);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to seek verify file,Illegal seek\n");
}
