#include "install/decode_stream.h"

#include <cerrno>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "image/read_full.h"
#include "image/read_watch.h"

int64_t feed_payload(int image_fd, uint32_t offset, uint32_t length, cypher_transform transform,
                     lzma_sink sink, void *ctx, payload_room room)
{
    heap_buffer piece(io_alloc(COPY_CHUNK + 64));
    if (!piece) {
        say("failed to malloc,%m,%d\n", int(COPY_CHUNK));
        return -12;
    }
    if (lseek(image_fd, off_t(offset), SEEK_SET) < 0) {
        say("failed to seek at %d,%m\n", int(offset));
        return -14;
    }
    for (uint32_t done = 0; done < length;) {
        uint32_t want = length - done < COPY_CHUNK ? length - done : COPY_CHUNK;
        uint8_t *into = room ? room(ctx, want) : nullptr;
        if (!into)
            into = piece.data;
        ssize_t n = read_full(image_fd, into, want);
        if (n < 0) {
            say("failed to read,%m!\n");
            return -14;
        }
        if (n == 0) {
            say("payload too short,%u<%u\n", done, length);
            return -14;
        }
        image_bytes_taken(image_fd, into, size_t(n), uint64_t(offset) + done);
        if (transform)
            transform(into, int(n));
        if (sink(ctx, into, int(n)) < 0)
            break; // a failed write was reported there; the rest is dropped
        done += uint32_t(n);
    }
    return length;
}
