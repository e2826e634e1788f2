// Decoding a .lzma stream where it lies in the image, into a sink.
//
// liblzma's raw LZMA1EXT decoder is told the declared size, so it stops
// exactly there; the input is read only up to the payload's stored length,
// so that a cut payload never decodes whatever follows it in the image.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <lzma.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "codec/write_full.h"
#include "codec/lzma_codec.h"
#include "codec/lzma_status.h"

namespace {

constexpr uint32_t LZMA_HEADER_BYTES = 13;
constexpr uint32_t LZMA_PASS_BYTES = 65536;
constexpr uint64_t LZMA_SIZE_UNKNOWN = UINT64_MAX;
constexpr uint32_t LZMA_DICT_MIN = 4096;
constexpr uint32_t DICT_MAX = 64u << 20;  // xz's largest preset; more than a device spares
constexpr uint64_t DECODED_MAX = INT64_MAX;  // the result is a signed 64-bit count

// A declared size bounds what the dictionary can ever hold; beyond that, the
// header alone would decide how much memory a crafted stream takes, so a
// dictionary that is still above DICT_MAX is refused.
int limit_dictionary(lzma_options_lzma *opt, uint64_t size)
{
    uint32_t dict = lzma_dictionary_for(opt->dict_size, size);
    if (dict == 0) {
        if (size == LZMA_SIZE_UNKNOWN)
            say("lzma dictionary too large for a stream without size,%u>%u\n", opt->dict_size, DICT_MAX);
        else
            say("lzma dictionary too large,%u>%u\n", uint32_t(size < opt->dict_size ? size : opt->dict_size),
                DICT_MAX);
        return LZMA_ST_MEMORY;
    }
    opt->dict_size = dict;
    return LZMA_ST_OK;
}

// Sets up the decoder for the five property bytes; a status number, or -1
// when liblzma refuses them (no message: the caller just fails).
int open_decoder(lzma_coder *dec, const uint8_t props[5], uint64_t size)
{
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, props, 5) != LZMA_OK)
        return -1;
    auto *opt = static_cast<lzma_options_lzma *>(filters[0].options);
    int status = limit_dictionary(opt, size);
    if (status == LZMA_ST_OK) {
        lzma_set_ext_size(*opt, size);
        opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        status = lzma_raw_decoder(&dec->strm, filters) == LZMA_OK ? LZMA_ST_OK : -1;
    }
    std::free(opt);
    return status;
}

void deliver(lzma_sink sink, void *ctx, const uint8_t *data, size_t len)
{
    if (sink(ctx, data, int(len)) != int(len))
        lzma_say_sink_refused();
}

struct decode_loop {
    lzma_stream *strm;
    int in_fd;
    lzma_sink sink;
    void *ctx;
    uint64_t remaining;  // of the declared size; LZMA_SIZE_UNKNOWN without one
    uint64_t input_left; // of the payload, past the header
    uint64_t decoded = 0;
    bool at_eof = false;
};

int refill(decode_loop &l, uint8_t *in)
{
    if (l.strm->avail_in)
        return LZMA_ST_OK;
    size_t want = l.input_left < LZMA_PASS_BYTES ? size_t(l.input_left) : LZMA_PASS_BYTES;
    ssize_t n = want ? ::read(l.in_fd, in, want) : 0;
    if (n < 0)
        return LZMA_ST_READ;
    l.strm->next_in = in;
    l.strm->avail_in = size_t(n);
    l.input_left -= uint64_t(n);
    l.at_eof = n == 0;
    return LZMA_ST_OK;
}

constexpr int LZMA_GO_ON = -1;

// One pass: fill the input when it is used up, decode up to 64 KiB, deliver
// it. Returns LZMA_GO_ON, or the final status.
int decode_pass(decode_loop &l, uint8_t *in, uint8_t *out)
{
    if (refill(l, in) != LZMA_ST_OK)
        return LZMA_ST_READ;
    const bool has_size = l.remaining != LZMA_SIZE_UNKNOWN;
    size_t room = has_size && l.remaining < LZMA_PASS_BYTES ? size_t(l.remaining) : LZMA_PASS_BYTES;
    size_t had_in = l.strm->avail_in;
    l.strm->next_out = out;
    l.strm->avail_out = room;
    lzma_ret ret = lzma_code(l.strm, LZMA_RUN);
    size_t produced = room - l.strm->avail_out;
    bool progress = produced || had_in != l.strm->avail_in;
    if (has_size)
        l.remaining -= produced;
    l.decoded += produced;
    deliver(l.sink, l.ctx, out, produced);
    // The declared size is the end, whatever the decoder makes of what follows.
    if (has_size && l.remaining == 0)
        return LZMA_ST_OK;
    if (ret != LZMA_OK && ret != LZMA_STREAM_END && ret != LZMA_BUF_ERROR)
        return lzma_status(ret);
    if (ret == LZMA_STREAM_END)
        return LZMA_ST_OK;
    if (ret == LZMA_BUF_ERROR || (!progress && l.at_eof)) {
        say("decode EOF,but finished without mark!\n");
        return LZMA_ST_DATA;
    }
    return LZMA_GO_ON;
}

// The decoding loop: a status number, 0 when the stream is complete.
int lzma_decode_stream(decode_loop &l)
{
    heap_buffer in(LZMA_PASS_BYTES), out(LZMA_PASS_BYTES);
    if (!in || !out)
        return LZMA_ST_MEMORY;
    int status;
    do
        status = decode_pass(l, in.data, out.data);
    while (status == LZMA_GO_ON);
    return status;
}

} // namespace

void lzma_say_sink_refused()
{
    say("FileOutStream_Write() failed\n");
    say("decode write,but failed,skip\n");
}

uint32_t lzma_dictionary_for(uint32_t dict_size, uint64_t size)
{
    uint64_t useful = size < LZMA_DICT_MIN ? LZMA_DICT_MIN : size;
    uint64_t dict = dict_size > useful ? useful : dict_size;
    if (dict < LZMA_DICT_MIN)
        dict = LZMA_DICT_MIN;
    return dict > DICT_MAX ? 0 : uint32_t(dict);
}

uint64_t lzma_read_size(const uint8_t bytes[8])
{
    uint64_t size = 0;
    for (int k = 7; k >= 0; k--)
        size = size << 8 | bytes[k];
    return size;
}

int64_t lzma_decode_region(int in_fd, uint32_t offset, uint32_t length, lzma_sink sink, void *ctx)
{
    if (lzma_region_start(in_fd, offset) != 0)
        return -14;
    uint8_t header[LZMA_HEADER_BYTES];
    ssize_t got = length < sizeof header ? 0 : read_full(in_fd, header, sizeof header);
    if (got != ssize_t(sizeof header)) {
        if (got >= 0)
            errno = EINVAL; // the payload ends inside the stream header
        return -14;
    }
    uint64_t size = lzma_read_size(header + 5);
    if (size != LZMA_SIZE_UNKNOWN && size > DECODED_MAX) {
        errno = EINVAL;
        say("lzma unpacked size too large,%llu\n", (unsigned long long)size);
        return -14;
    }
    lzma_coder dec;
    int status = open_decoder(&dec, header, size);
    if (status < 0) {
        errno = EINVAL; // properties liblzma does not take
        return -14;
    }
    if (status == LZMA_ST_OK) {
        decode_loop loop{&dec.strm, in_fd, sink, ctx, size, length - LZMA_HEADER_BYTES};
        status = lzma_decode_stream(loop);
        size = loop.decoded;
    }
    if (status != LZMA_ST_OK) {
        if (status != LZMA_ST_READ)
            errno = EIO; // the decoder's failure, not the system's
        say("failed to Decode file,%m,%p,%d\n", fd_ptr(in_fd), status);
        return -14;
    }
    return int64_t(size);
}
