// Encoding a file region into a .lzma stream for the packing side: lc 3,
// lp 0, pb 2, 256 KiB dictionary, the size in the header and no end mark.
#include <cstdint>
#include <lzma.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "codec/write_full.h"
#include "codec/lzma_codec.h"
#include "codec/lzma_status.h"

namespace {

constexpr uint32_t ENCODE_PIECE = 65536;
constexpr uint32_t ENCODE_DICT = 262144;
constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX;

// A liblzma coder, ended on every path.
struct lzma_coder {
    // The initializer lets lzma_end run harmlessly on a coder that was never opened, so
    // open_encoder may fail at any step.
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_coder() = default;
    // A copy would make two owners of liblzma's internal state, and both would end it.
    lzma_coder(const lzma_coder &) = delete;
    lzma_coder &operator=(const lzma_coder &) = delete;
    ~lzma_coder() { lzma_end(&strm); }
};

// The coding loop handles LZMA_OK and LZMA_STREAM_END itself, so it passes only failures here.
// Codes without their own case, such as LZMA_BUF_ERROR, become LZMA_ST_DATA.
int lzma_status(lzma_ret ret)
{
    switch (ret) {
    case LZMA_OK:
    case LZMA_STREAM_END: return LZMA_ST_OK;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR: return LZMA_ST_MEMORY;
    case LZMA_OPTIONS_ERROR: return LZMA_ST_PROPS;
    default: return LZMA_ST_DATA;
    }
}

// LZMA1EXT writes the end mark only when asked: for a stream without size.
int open_encoder(lzma_coder *enc, uint64_t size, uint8_t header[13])
{
    lzma_options_lzma opt;
    // The preset call returns true on failure. It also fills in a dictionary size, so ours must be
    // set after it and before the properties are encoded.
    if (lzma_lzma_preset(&opt, 5))
        return LZMA_ST_MEMORY;
    opt.dict_size = ENCODE_DICT;
    opt.ext_flags = size == SIZE_UNKNOWN ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The properties take header[0] to header[4]. The raw encoder emits no header of its own,
    // which is why the caller sends these bytes separately.
    if (lzma_properties_encode(&filters[0], header) != LZMA_OK || lzma_raw_encoder(&enc->strm, filters) != LZMA_OK)
        return LZMA_ST_MEMORY;
    // The size is little-endian in bytes 5 to 12: 100000 (0x186a0) is stored as a0 86 01 and five
    // zeros, SIZE_UNKNOWN as eight ff bytes.
    for (int k = 0; k < 8; k++)
        header[5 + k] = uint8_t(size >> (8 * k));
    return LZMA_ST_OK;
}

struct encode_loop {
    lzma_stream *strm;
    int in_fd;
    lzma_sink sink;
    void *ctx;
    uint64_t remaining;  // input still to read; SIZE_UNKNOWN reads to the end
};

// Reads the next piece when the input is used up; the action to code with.
int refill(encode_loop &l, uint8_t *in, lzma_action *action)
{
    // After LZMA_FINISH liblzma accepts no new input, so later passes only drain what the encoder
    // still holds.
    if (l.strm->avail_in == 0 && *action == LZMA_RUN) {
        size_t want = l.remaining < ENCODE_PIECE ? size_t(l.remaining) : ENCODE_PIECE;
        ssize_t n = read_full(l.in_fd, in, want);
        if (n < 0)
            return LZMA_ST_READ;
        // The header has already gone out with the full size, so a short input cannot be turned
        // into a valid stream.
        if (size_t(n) < want && l.remaining != SIZE_UNKNOWN) {
            say("encode input ended before its size,%llu bytes short\n", (unsigned long long)(l.remaining - n));
            return LZMA_ST_READ;
        }
        l.strm->next_in = in;
        l.strm->avail_in = size_t(n);
        if (l.remaining != SIZE_UNKNOWN)
            l.remaining -= uint64_t(n);
        // With a size of 100000, the first read takes 65536 and leaves 34464 under LZMA_RUN; the
        // second leaves 0 and switches to LZMA_FINISH. A size of 0 finishes at once.
        if (l.remaining == 0 || size_t(n) < want)
            *action = LZMA_FINISH;
    }
    return LZMA_ST_OK;
}

int lzma_encode_loop(encode_loop &l)
{
    heap_buffer in(ENCODE_PIECE), out(ENCODE_PIECE);
    if (!in || !out)
        return LZMA_ST_MEMORY;
    lzma_action action = LZMA_RUN;
    for (;;) {
        int status = refill(l, in.data, &action);
        if (status != LZMA_ST_OK)
            return status;
        l.strm->next_out = out.data;
        l.strm->avail_out = ENCODE_PIECE;
        lzma_ret ret = lzma_code(l.strm, action);
        int produced = int(ENCODE_PIECE - l.strm->avail_out);
        // Output is delivered before ret is examined, since the pass that ends the stream can
        // carry its last bytes. The encoder may also hold everything back, so the sink must answer
        // 0 to a length of 0.
        if (l.sink(l.ctx, out.data, produced) != produced)
            return LZMA_ST_WRITE;
        if (ret == LZMA_STREAM_END)
            return LZMA_ST_OK;
        if (ret != LZMA_OK)
            return lzma_status(ret);
    }
}

} // namespace

int lzma_encode_stream(lzma_sink sink, void *ctx, int in_fd, uint64_t size)
{
    lzma_coder enc;
    uint8_t header[13];
    if (open_encoder(&enc, size, header) != LZMA_ST_OK) {
        say("encode failed on no memory!\n");
        return LZMA_ST_MEMORY;
    }
    if (sink(ctx, header, sizeof header) != int(sizeof header)) {
        say("encode failed on write!\n");
        return LZMA_ST_WRITE;
    }
    encode_loop loop{&enc.strm, in_fd, sink, ctx, size};
    return lzma_encode_loop(loop);
}

int lzma_encode_region(int in_fd, uint32_t offset, uint32_t length, lzma_sink sink, void *ctx)
{
    if (lzma_region_start(in_fd, offset) != 0)
        return -14;
    // Widening the 32-bit length means it can never equal SIZE_UNKNOWN, so a region stream carries
    // its size.
    if (lzma_encode_stream(sink, ctx, in_fd, length) != LZMA_ST_OK) {
        say("failed to Encode file,%m,%p\n", fd_ptr(in_fd));
        return -14;
    }
    return 0;
}
