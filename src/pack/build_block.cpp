/*
 * Turns the tail of a source file into one block in memory: header, payload, then zero fill to a
 * multiple of 16. The buffer is sized for the encoder's worst case, the source is mapped, and
 * encode_payload writes behind the space kept for the header. The header is filled last, because
 * the payload length, the check value and possibly the cypher are known only after encoding. Until
 * the block is handed out a holder owns the buffer, so each early return frees it.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>

#include "base/holders.h"
#include "base/say.h"
#include "image/checksum.h"
#include "image/rom_image.h"
#include "pack/block_payload.h"
#include "pack/pack.h"
#include "pack/text_field.h"

namespace {

// The buffer comes from malloc, and a released one is freed by free_block, so the holder must use
// free as well, not delete.
struct free_deleter {
    void operator()(uint8_t *p) const { std::free(p); }
};
using block_buffer = std::unique_ptr<uint8_t, free_deleter>;

// The header and room for the encoder's worst case on the region, rounded
// up to 16. 0 when it exceeds 32 bits.
uint32_t block_capacity(uint32_t cypher, uint64_t region)
{
    // Rounding the room up here leaves space for the zero fill added after encoding. A plain
    // region of 100 bytes gets 112 bytes plus the header. The sum is kept in 64 bits so that the
    // limit can be tested before narrowing.
    uint64_t room = (payload_room(cypher, region) + 15) & ~uint64_t(15);
    room += HEADER_SIZE;
    return room <= UINT32_MAX ? uint32_t(room) : 0;
}

uint32_t round16(uint32_t n)
{
    return (n + 15) & ~uint32_t(15);
}

int map_source(const char *path, int64_t size, unique_fd *fd, unique_map *map)
{
    fd->reset(::open(path, O_RDONLY));
    if (fd->get() < 0) {
        say("failed to open block,%m,%s\n", path);
        return -14;
    }
    // mmap refuses a length of 0, so an empty file is left unmapped and build_block passes a null
    // region with length 0.
    if (size == 0)
        return 0; // nothing to map: an empty region
    // The whole file is mapped because mmap takes only page-aligned offsets; the caller adds its
    // own offset to the address.
    void *addr = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd->get(), 0);
    if (addr == MAP_FAILED) {
        say("failed to mmap block,%m,%s\n", path);
        return -14;
    }
    map->addr = addr;
    map->length = size_t(size);
    return 0;
}

uint32_t payload_verify(uint32_t flags, const uint8_t *payload, uint32_t length)
{
    if (check_kind(flags) == BLK_CHECK_CRC)
        return crc32(0, payload, length);
    return sum32(0, payload, length);
}

// The encoded payload must already lie right behind h, since the check is computed from there. It
// covers length bytes, without the zero fill: a payload of 100 bytes gives length 100 and total
// HEADER_SIZE + 112.
void fill_header(blk_header *h, const block_desc *desc, uint32_t length)
{
    std::memset(h, 0, sizeof *h);
    h->magic.set(BLK_MAGIC);
    h->hsize.set(HEADER_SIZE);
    h->format.set(1);
    h->length.set(length);
    h->total.set(HEADER_SIZE + round16(length));
    h->type.set(desc->type);
    h->id.set(desc->id);
    copy_text_field(h->name, desc->name, sizeof h->name);
    copy_text_field(h->version, desc->version, sizeof h->version);
    h->cypher.set(desc->cypher);
    h->data.set(desc->data);
    const uint8_t *payload = reinterpret_cast<const uint8_t *>(h + 1);
    uint32_t kind = check_kind(desc->flags);
    if (kind == BLK_CHECK_CRC || kind == BLK_CHECK_CHECKSUM) {
        h->flags.set(desc->flags);
        h->verify.set(payload_verify(desc->flags, payload, length));
    } else {
        // With no known check kind the kind bits are cleared, so the header does not announce a
        // check that was not made.
        h->flags.set(desc->flags & ~BLK_CHECK_MASK);
        h->verify.set(0xffffffff);
    }
    // Set last, so that the CRC is taken over the final values of the other fields.
    h->hcrc.set(header_crc(h, HEADER_SIZE));
}

void print_header(const blk_header *h)
{
    say("%-16s:0x%08x\n", "blk magic", h->magic.get());
    say("%-16s:0x%08x\n", "blk hsize", h->hsize.get());
    say("%-16s:0x%08x\n", "blk hcrc", h->hcrc.get());
    say("%-16s:%d\n", "blk flags", int(h->flags.get()));
    say("%-16s:%d\n", "blk lenght", int(h->length.get()));
    say("%-16s:%d\n", "blk total", int(h->total.get()));
    say("%-16s:0x%08x\n", "blk verify", h->verify.get());
    say("%-16s:%d\n", "blk type", int(h->type.get()));
    say("%-16s:%d\n", "blk id", int(h->id.get()));
    // A 16-character name fills its field without a NUL, hence the explicit length.
    say("%-16s:%.*s\n", "blk name", field_len(h->name, sizeof h->name), h->name);
    say("%-16s:%.*s\n", "blk version", field_len(h->version, sizeof h->version), h->version);
}

int source_size(const char *path, uint32_t offset, int64_t *size)
{
    struct stat st;
    if (::stat(path, &st) != 0) {
        say("failed to fstat block,%m,%s\n", path);
        return -14;
    }
    // An offset equal to the file size passes and yields an empty region.
    if (st.st_size < int64_t(offset)) {
        errno = EINVAL;
        say("offset(%d) greater than total(%d),%m\n", int(offset), int(st.st_size));
        return -14;
    }
    *size = st.st_size;
    return 0;
}

} // namespace

int build_block(const char *src_path, uint32_t offset, block_desc *desc, uint8_t **block,
                uint32_t *total)
{
    int64_t size;
    if (source_size(src_path, offset, &size) != 0)
        return -14;
    uint32_t capacity = block_capacity(desc->cypher, uint64_t(size - offset));
    if (capacity == 0) {
        say("block source too large,%lld,%s\n", (long long)size, src_path);
        return -14;
    }
    block_buffer buf(static_cast<uint8_t *>(std::malloc(capacity)));
    if (!buf) {
        say("failed to malloc,%m,%d\n", int(capacity));
        return -12;
    }
    unique_fd fd;
    unique_map map;
    if (map_source(src_path, size, &fd, &map) != 0)
        return -14;
    const uint8_t *bytes = static_cast<const uint8_t *>(map.addr);
    // Both views of the source are needed: the LZMA path reads through the descriptor, the other
    // encoders through the mapped bytes.
    block_source src = {fd.get(), offset, uint32_t(size), bytes ? bytes + offset : nullptr,
                        uint32_t(size - offset)};
    block_payload payload = {buf.get() + HEADER_SIZE, capacity - HEADER_SIZE, 0};
    // May reset desc->cypher to none, so it has to run before fill_header copies that field.
    if (encode_payload(&src, &desc->cypher, &payload) != 0)
        return -14;
    uint32_t stored = round16(payload.length);
    std::memset(payload.data + payload.length, 0, stored - payload.length);
    blk_header *h = reinterpret_cast<blk_header *>(buf.get());
    fill_header(h, desc, payload.length);
    print_header(h);
    // After release the caller owns the buffer; if either pointer is missing, buf frees the block
    // on return.
    if (block && total) {
        *total = h->total.get();
        *block = buf.release();
    }
    return 0;
}

int free_block(uint8_t *block)
{
    std::free(block);
    return 0;
}
