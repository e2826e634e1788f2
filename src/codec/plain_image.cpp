// The unscrambled form of an image as a stream: the block chain checked as
// rom_unpack checks it, then each block copied a window at a time into a
// buffer and made plain there by the same steps that rom_unpack takes in
// place.
#include "codec/plain_image.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

#include "base/say.h"
#include "codec/scrambled_image.h"

namespace {

constexpr uint32_t WINDOW = 65536; // a multiple of SCRAMBLE_PIECE

struct plain_reader {
    const mapped_image &img;
    uint32_t type;
    plain_sink sink;
    void *ctx;
    uint8_t *buf; // a window
};

int hand_over(plain_reader *r, const uint8_t *data, size_t len)
{
    for (size_t done = 0; done < len;) {
        size_t n = std::min<size_t>(len - done, WINDOW);
        if (r->sink(r->ctx, data + done, n) < 0)
            return -14;
        done += n;
    }
    return 0;
}

// Where the window that starts at pos of a block ends, so that every window
// after the first starts where the payload's pieces do (see
// plain_block_bytes) and the first holds the whole block header.
uint32_t window_end(uint32_t pos, uint32_t hsize, uint32_t total)
{
    uint64_t end = pos < hsize ? std::min<uint64_t>(hsize, uint64_t(pos) + WINDOW) : uint64_t(pos) + WINDOW;
    if (end < HEADER_SIZE)
        end = uint64_t(hsize) + WINDOW;
    return uint32_t(std::min<uint64_t>(end, total));
}

int read_block(plain_reader *r, uint64_t off, const blk_header &head)
{
    uint32_t hsize = head.hsize.get(), total = head.total.get();
    for (uint32_t pos = 0; pos < total;) {
        uint32_t end = window_end(pos, hsize, total);
        memcpy(r->buf, r->img.addr + off + pos, end - pos);
        if (plain_block_bytes(r->type, head, r->buf, pos, end) < 0 ||
            hand_over(r, r->buf, end - pos) < 0)
            return -14;
        pos = end;
    }
    return 0;
}

int read_scrambled(plain_reader *r)
{
    uint32_t hsize = r->img.rom()->hsize.get();
    memcpy(r->buf, r->img.addr, hsize);
    if (plain_rom_header(r->buf, hsize) < 0 || hand_over(r, r->buf, hsize) < 0)
        return -14;
    uint64_t off = hsize;
    while (off + HEADER_SIZE <= r->img.size) {
        blk_header head;
        if (decrypt_block_head(r->type, r->img.addr + off, &head) < 0 ||
            check_block_extent(head, off, r->img) < 0 || read_block(r, off, head) < 0)
            return -14;
        off += head.total.get();
    }
    return hand_over(r, r->img.addr + off, size_t(r->img.size - off));
}

} // namespace

int read_plain_image(const char *path, plain_sink sink, void *ctx)
{
    unique_map map;
    mapped_image img;
    if (map_rom_image(path, PROT_READ, &map, &img) != 0)
        return -14;
    uint32_t format = img.rom()->format.get();
    plain_reader r{img, format_scrambling(format), sink, ctx, nullptr};
    if (format_version(format) <= 2)
        return hand_over(&r, img.addr, size_t(img.size));
    heap_buffer window(WINDOW + HEADER_SIZE);
    if (!window) {
        say("failed to malloc,%m,%d\n", int(WINDOW));
        return -14;
    }
    r.buf = window.data;
    return check_rom_hsize(img) < 0 ? -14 : read_scrambled(&r);
}
