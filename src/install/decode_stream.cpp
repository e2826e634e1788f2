#include "install/decode_stream.h"

#include <cerrno>
#include <cstring>

#include "base/holders.h"
#include "base/options.h"
#include "base/say.h"
#include "codec/scrambler.h"
#include "install/chunk_writer.h"
#include "install/interrupt.h"
#include "install/progress.h"
#include "platform/platform.h"

namespace {

// How each cypher's payload is read: LZMA streams by the decoder, all
// others piece by piece, through the transform where there is one.
struct cypher_row {
    uint32_t cypher;
    bool lzma;
    cypher_transform transform;
};

const cypher_row CYPHER_ROWS[] = {
    {ROM_BLK_CT_NONE, false, nullptr},
    {ROM_BLK_CT_CYPHER1, true, nullptr},
    {ROM_BLK_CT_CYPHER2, false, nullptr}, // taken as stored
    {ROM_BLK_CT_CYPHER3, false, cypher3_decode},
    {ROM_BLK_CT_CYPHER4, false, cypher4_decode},
    {ROM_BLK_CT_AES, false, nullptr},     // taken as stored
    {ROM_BLK_CT_DES, false, nullptr},     // taken as stored
};

const cypher_row *cypher_row_for(uint32_t cypher)
{
    for (const cypher_row &row : CYPHER_ROWS)
        if (row.cypher == cypher)
            return &row;
    return nullptr;
}

void show_sink(const char *what, int n, const decode_stream *s, uint32_t fill)
{
    say("%-12s:%-8d,mtd_offset:0x%08x,buf_offset:%-8d\n", what, n, unsigned(s->offset), int(fill));
}

// Hands len bytes of the buffer to the writer: the one place where decoded
// data leaves the stream. Once a write failed the writer's offset can no
// longer be trusted, so nothing more is written.
int put_chunk(decode_stream *s, uint32_t len)
{
    if (s->failed)
        return -14;
    if (interrupt_caught()) {
        s->failed = s->stopped = true;
        return -14;
    }
    if (g_options.discard)
        return 0;
    if (s->readback) // the chunk as handed over: a write that fails fails the block anyway
        readback_note(&s->readback->sum, &s->readback->layout, s->buf, len);
    if (s->overlap)
        return overlap_put(s, len);
    errno = 0; // a refusal without a system error is told apart from one with
    if (s->writer(s->dev_fd, s->buf, int(len), &s->offset, s->mode, g_options.verbose,
                  s->sim_fd) < 0) {
        report_write_failure(s);
        return -14;
    }
    return 0;
}

// The partial last chunk, padded up to the alignment unit.
int put_tail(decode_stream *s, uint32_t align)
{
    uint32_t g = s->fill;
    if (g == 0)
        return 0;
    uint32_t h = (g + align - 1) / align * align;
    memset(s->buf + g, g_options.pad, h - g);
    if (g_options.discard) {
        if (g_options.verbose)
            say("discard pad = %-6d,align = %-6d\n\n", int(g), int(h));
    } else {
        if (g_options.verbose)
            say("write pad = %-6d,align = %-6d\n", int(g), int(h));
        if (put_chunk(s, h) < 0)
            return -14;
    }
    s->total += g;
    return 0;
}

// A block device's write returns once the bytes are in the page cache; its
// I/O errors show only at the flush, and only flushed data is on the device.
int flush_device(const decode_stream *s, int kind)
{
    if (kind != FLASH_T_EMMC || g_options.discard || s->sim_fd > 0)
        return 0;
    if (plat_fsync(s->dev_fd) < 0) {
        say("failed to fsync mtdblock,%m\n");
        return -14;
    }
    return 0;
}

int64_t read_payload(const cypher_row *row, int image_fd, uint32_t offset, uint32_t length,
                     lzma_sink sink, void *ctx, payload_room room = nullptr)
{
    if (row->lzma)
        return lzma_decode_region(image_fd, offset, length, sink, ctx);
    return feed_payload(image_fd, offset, length, row->transform, sink, ctx, room);
}

} // namespace

bool cypher_known(uint32_t cypher) { return cypher_row_for(cypher) != nullptr; }

bool cypher_is_lzma(uint32_t cypher)
{
    const cypher_row *row = cypher_row_for(cypher);
    return row && row->lzma;
}

int stream_data_mode(int kind, uint32_t type)
{
    if (kind == FLASH_T_EMMC)
        return WRITE_DATA_BLOCK;
    if (kind == FLASH_T_NAND && type == ROM_BLK_T_NAND_OOB)
        return WRITE_DATA_OOB;
    return WRITE_DATA_RAW;
}

int64_t decode_payload(const blk_header *head, int image_fd, uint32_t offset, uint32_t length,
                       lzma_sink sink, void *ctx)
{
    const cypher_row *row = cypher_row_for(head->cypher.get());
    if (!row) {
        say("invalid extract type,%d\n", int(head->cypher.get()));
        return -22;
    }
    return read_payload(row, image_fd, offset, length, sink, ctx);
}

void report_write_failure(decode_stream *s)
{
    if (errno == 0)
        errno = EINVAL; // the writer refused the chunk without a system error
    say("failed to mtd write,%m\n");
    s->failed = true;
}

int device_sink(void *stream, const uint8_t *data, int n)
{
    auto *s = static_cast<decode_stream *>(stream);
    progress_add(n > 0 ? uint64_t(n) : 0);
    if (s->failed)
        return n; // reported when it failed; the rest of the payload is dropped
    if (g_options.verbose)
        show_sink("decode", n, s, s->fill);
    uint32_t left = n > 0 ? uint32_t(n) : 0;
    while (left >= s->chunk - s->fill) {
        uint32_t room = s->chunk - s->fill;
        if (data != s->buf + s->fill) // read in place (device_room) otherwise
            memcpy(s->buf + s->fill, data, room);
        data += room;
        left -= room;
        s->fill = 0;
        s->total += s->chunk;
        if (g_options.verbose)
            show_sink(g_options.discard ? "discard" : "write", int(s->chunk), s, 0);
        if (put_chunk(s, s->chunk) < 0)
            return s->stopped ? LZMA_SINK_STOP : -14;
    }
    if (data != s->buf + s->fill)
        memcpy(s->buf + s->fill, data, left);
    s->fill += left;
    return n;
}

uint8_t *device_room(void *stream, uint32_t want)
{
    auto *s = static_cast<decode_stream *>(stream);
    if (s->failed || s->overlap || want > s->chunk - s->fill)
        return nullptr;
    return s->buf + s->fill;
}

int64_t decode_to_device(const blk_header *head, int image_fd, uint32_t payload_offset,
                         uint32_t length, int kind, int dev_fd, uint32_t chunk, uint32_t align,
                         int sim_fd, readback_run *readback)
{
    heap_buffer buf(io_alloc(size_t(chunk) + 64));
    if (!buf) {
        say("failed to malloc,%m,%d\n", int(chunk));
        return -12;
    }
    flash_writer writer = writer_for_kind(kind);
    if (!writer) {
        say("invalid mtd type,%d\n", kind);
        return -14;
    }
    decode_stream s = {dev_fd, sim_fd, chunk, buf.data, 0, 0, stream_data_mode(kind, head->type.get()),
                       0, writer, false, nullptr, readback, false};
    uint32_t cypher = head->cypher.get();
    if (g_options.verbose)
        say("decode: cypher(%d)\n", int(cypher));
    const cypher_row *row = cypher_row_for(cypher);
    if (!row)
        say("invalid extract type,%d\n", int(cypher));
    chunk_writer overlap;
    uint64_t expected;
    if (row && overlap_wanted(row->lzma, kind, image_fd, payload_offset, &expected) &&
        overlap_start(&overlap, &s, size_t(chunk) + 64, expected))
        s.overlap = &overlap;
    int64_t r =
        row ? read_payload(row, image_fd, payload_offset, length, device_sink, &s, device_room) : -22;
    if (s.overlap)
        overlap_finish(&s);
    if (s.stopped)
        return -EINTR; // the walk says where
    if (r < 0) {
        say("failed to decode by cypher(%d)!\n", int(cypher));
        return r;
    }
    if (s.failed || put_tail(&s, align) < 0 || flush_device(&s, kind) < 0)
        return s.stopped ? -EINTR : -14;
    if (g_options.verbose)
        say("decode: %-8lld ?=%-8lld done\n", (long long)r, (long long)s.total);
    return s.total;
}
