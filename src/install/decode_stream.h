#pragma once
// The decode-to-device stream: a block's payload read from the image,
// its cypher undone, gathered into chunks and handed to the device writer.
#include <cstdint>

#include "codec/cypher.h"
#include "codec/lzma_codec.h"
#include "flash/flash.h"
#include "image/rom_image.h"
#include "install/readback/readback.h"

// One call of decode_to_device; device_sink's context.
struct decode_stream {
    int dev_fd;           // the open partition: seeks, queries and data
    int sim_fd;           // the simulation file taking the data, or -1
    uint32_t chunk;       // bytes per writer call for full chunks
    uint8_t *buf;         // chunk + 64 bytes, owned by decode_to_device
    uint32_t fill;        // bytes held in buf; below chunk between sink calls
    uint64_t offset;      // where the next write goes; advanced by the writer
    int mode;             // WRITE_DATA_RAW, WRITE_DATA_OOB or WRITE_DATA_BLOCK
    int64_t total;        // bytes handed over: full chunks, the tail without pad
    flash_writer writer;
    bool failed;          // a write failed: nothing more goes to the partition
    struct chunk_writer *overlap; // the writer thread taking the chunks, or nullptr
    readback_run *readback; // --readback: notes every chunk written, or nullptr
    bool stopped;         // interrupted: the chunks before were written, no more will be
};

// Prints the failed write and stops the stream's writes.
void report_write_failure(decode_stream *s);

// Decodes the payload onto the partition from its offset 0: the total
// handed to the writer (0 or more), or negative when reading or decoding
// failed, or when any write failed (nothing is written after a failed
// write, so a partition is never filled with shifted data). The eMMC
// partition is flushed after its last chunk; a failed flush fails too.
// -EINTR, without a line, when a caught signal stopped the stream before a
// chunk was handed to the writer.
int64_t decode_to_device(const blk_header *head, int image_fd, uint32_t payload_offset,
                         uint32_t length, int kind, int dev_fd, uint32_t chunk, uint32_t align,
                         int sim_fd, readback_run *readback = nullptr);

// Decodes the payload into sink by its cypher, without pad: the reader's
// result (negative on failure), -22 for a cypher that has no reader.
int64_t decode_payload(const blk_header *head, int image_fd, uint32_t offset, uint32_t length,
                       lzma_sink sink, void *ctx);
// Whether the cypher has a reader, and whether that is the LZMA decoder.
bool cypher_known(uint32_t cypher);
bool cypher_is_lzma(uint32_t cypher);
// The writers' data mode for a device kind and block type.
int stream_data_mode(int kind, uint32_t type);

// The lzma_sink of the stream: n when all went well, -14 when a write
// failed during this call, LZMA_SINK_STOP when the stream was interrupted.
// After a failure it takes and drops everything.
int device_sink(void *stream, const uint8_t *data, int n);
// Where the next want bytes may be read straight into the stream's chunk
// buffer (device_sink then has nothing to copy), or nullptr where they
// would not fit before the chunk ends.
uint8_t *device_room(void *stream, uint32_t want);

// Where a reader may put its next want bytes for the sink, or nullptr.
using payload_room = uint8_t *(*)(void *ctx, uint32_t want);

// Reads the payload in whole 64 KiB pieces (so a scrambler's key position
// follows the byte offset in the payload), through transform when given,
// into sink. The payload length, or -12 (no buffer), -14 (seek or read
// failed, or the file ended inside the payload). Stops early, without
// error, once the sink fails (the stream's write failed). Where room
// offers a place, a piece is read (and transformed) there, in the same
// pieces, and handed to the sink from there.
int64_t feed_payload(int image_fd, uint32_t offset, uint32_t length, cypher_transform transform,
                     lzma_sink sink, void *ctx, payload_room room = nullptr);
