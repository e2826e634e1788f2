// The preflight's one read of the image: every buffer reaches every
// consumer in file order, and the payload checks come out as the checksums
// of the payload bytes wherever the payloads lie: across buffers, off a word
// boundary, empty, at the end of the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "base/holders.h"
#include "image/checksum.h"
#include "install/install_fixture.h"
#include "install/preflight/image_pass.h"
#include "install/preflight/payload_checks.h"

namespace {

blk_header header_for(uint32_t kind, uint32_t length)
{
    blk_header h{};
    h.flags.set(kind << 8);
    h.length.set(length);
    return h;
}

// A copy of the bytes, so that the checksum gets an aligned buffer.
uint32_t checksum_of(uint32_t kind, const std::string &bytes)
{
    std::string copy = bytes;
    return kind == BLK_CHECK_CRC ? crc32(0, copy.data(), uint32_t(copy.size()))
                                 : sum32(0, copy.data(), uint32_t(copy.size()));
}

struct order_seen {
    uint64_t next = 0;
    bool in_order = true;
};

void note_order(void *ctx, const uint8_t *data, size_t length, uint64_t offset)
{
    auto *o = static_cast<order_seen *>(ctx);
    o->in_order &= offset == o->next && uintptr_t(data) % 4 == 0;
    o->next = offset + length;
}

} // namespace

TEST(ImagePass, PayloadChecksWhereverThePayloadsLie)
{
    const size_t size = 2 * PASS_BUFFER + 4099;
    std::string file = pattern(size, 7);
    struct {
        uint64_t at;
        uint32_t length, kind;
    } ranges[] = {
        {1, 100, BLK_CHECK_CRC},                                // off a word boundary
        {PASS_BUFFER - 5, 11, BLK_CHECK_CHECKSUM},              // across the first buffer's end
        {PASS_BUFFER + 7, uint32_t(PASS_BUFFER), BLK_CHECK_CRC}, // longer than a buffer, across it
        {2 * PASS_BUFFER + 9, 0, BLK_CHECK_CRC},                // empty
        {size - 3, 3, BLK_CHECK_CRC},                           // to the end of the file
    };
    payload_checks checks;
    for (const auto &r : ranges) {
        blk_header h = header_for(r.kind, r.length);
        h.verify.set(checksum_of(r.kind, file.substr(r.at, r.length)));
        add_payload_check(&checks, &h, r.at);
    }
    temp_dir dir;
    write_file(dir.file("image"), file);
    unique_fd fd(::open(dir.file("image").c_str(), O_RDONLY));
    ASSERT_GE(fd.get(), 0);
    order_seen order;
    ASSERT_EQ(read_image_once(fd.get(), size, {payload_consumer(&checks), {note_order, &order}}), 0);
    EXPECT_TRUE(order.in_order);
    EXPECT_EQ(order.next, size);
    ASSERT_EQ(checks.blocks.size(), std::size(ranges));
    for (size_t i = 0; i < checks.blocks.size(); i++)
        EXPECT_TRUE(payload_check_good(checks.blocks[i])) << i << ": 0x" << std::hex << checks.blocks[i].value
                                                           << " 0x" << checks.blocks[i].expected;
    // A walk past the file's end: read, not mapped, up to where it ends.
    order_seen short_order;
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_image_once(fd.get(), size + 1, {{note_order, &short_order}}), -14);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              strf("failed to read image,No data available,at %zu\n", size));
    EXPECT_TRUE(short_order.in_order);
    EXPECT_EQ(short_order.next, size);
}

// A file cut short while the pass reads it (another program writing it)
// fails where its bytes end, as a read there says, and the pass goes on
// to return: the next piece's pages are not there to read.
struct cut_short {
    int fd;
    off_t to;
    bool done = false;
};

void cut_once(void *ctx, const uint8_t *, size_t, uint64_t)
{
    auto *c = static_cast<cut_short *>(ctx);
    if (!c->done && ftruncate(c->fd, c->to) == 0)
        c->done = true;
}

TEST(ImagePass, FileCutShortDuringThePass)
{
    const size_t size = 3 * PASS_BUFFER;
    temp_dir dir;
    write_file(dir.file("image"), pattern(size, 3));
    unique_fd fd(::open(dir.file("image").c_str(), O_RDWR));
    ASSERT_GE(fd.get(), 0);
    for (off_t to : {off_t(PASS_BUFFER + 100), off_t(PASS_BUFFER)}) {
        ASSERT_EQ(ftruncate(fd.get(), off_t(size)), 0);
        cut_short cut{fd.get(), to};
        blk_header h = header_for(BLK_CHECK_CRC, uint32_t(size));
        payload_checks checks;
        add_payload_check(&checks, &h, 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(read_image_once(fd.get(), size, {{cut_once, &cut}, payload_consumer(&checks)}), -14);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  strf("failed to read image,No data available,at %lld\n", (long long)to));
        EXPECT_TRUE(cut.done);
    }
}
