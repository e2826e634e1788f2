// Decoding a .lzma stream where it lies in the image, into a sink, with the
// LZMA SDK's LzmaDec (compiled from Debian's lzma-dev sources at build time).
//
// The decoder is told to finish at the declared size and the loop ends
// there, whatever follows; the input is read only up to the payload's stored
// length, so that a cut payload never decodes whatever follows it in the
// image. LzmaDec trusts its caller on sizes: every bound is kept here.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "LzmaDec.h"

#include "base/holders.h"
#include "base/say.h"
#include "codec/write_full.h"
#include "codec/lzma_codec.h"
#include "codec/lzma_status.h"
#include "image/read_watch.h"

namespace {

constexpr uint32_t LZMA_HEADER_BYTES = 13;
constexpr uint32_t LZMA_PASS_BYTES = 65536;
constexpr uint64_t LZMA_SIZE_UNKNOWN = UINT64_MAX;
constexpr uint32_t LZMA_DICT_MIN = 4096;
constexpr uint32_t DICT_MAX = 64u << 20;  // xz's largest preset; more than a device spares
constexpr uint64_t DECODED_MAX = INT64_MAX;  // the result is a signed 64-bit count

static_assert(SZ_ERROR_DATA == LZMA_ST_DATA && SZ_ERROR_MEM == LZMA_ST_MEMORY &&
                  SZ_ERROR_UNSUPPORTED == LZMA_ST_PROPS && SZ_ERROR_READ == LZMA_ST_READ,
              "the messages print the decoder's own status numbers");

void *sdk_alloc(void *, size_t size) { return std::malloc(size); }
void sdk_free(void *, void *address) { std::free(address); }
ISzAlloc sdk_allocator = {sdk_alloc, sdk_free};

// LzmaDec's probability tables and dictionary, freed on every path.
struct sdk_decoder {
    CLzmaDec dec;
    sdk_decoder() { LzmaDec_Construct(&dec); }
    sdk_decoder(const sdk_decoder &) = delete;
    sdk_decoder &operator=(const sdk_decoder &) = delete;
    ~sdk_decoder() { LzmaDec_Free(&dec, &sdk_allocator); }
};

// A declared size bounds what the dictionary can ever hold; beyond that, the
// header alone would decide how much memory a crafted stream takes, so a
// dictionary that is still above DICT_MAX is refused.
int limit_dictionary(uint32_t *dict_size, uint64_t size)
{
    uint32_t dict = lzma_dictionary_for(*dict_size, size);
    if (dict == 0) {
        if (size == LZMA_SIZE_UNKNOWN)
            say("lzma dictionary too large for a stream without size,%u>%u\n", *dict_size, DICT_MAX);
        else
            say("lzma dictionary too large,%u>%u\n", uint32_t(size < *dict_size ? size : *dict_size), DICT_MAX);
        return LZMA_ST_MEMORY;
    }
    *dict_size = dict;
    return LZMA_ST_OK;
}

// LzmaDec_Allocate sizes the dictionary buffer by the properties' field, and
// its distance checks use that same field: a match may reach back no further
// than the bytes produced, and once those pass the dictionary size, no
// further than the dictionary. A dictionary cut to at least the declared size
// is never passed, so the cut changes nothing for a sound stream.
int allocate_decoder(sdk_decoder *d, uint8_t props, uint32_t dict)
{
    const uint8_t with_dict[LZMA_PROPS_SIZE] = {props, uint8_t(dict), uint8_t(dict >> 8), uint8_t(dict >> 16),
                                                uint8_t(dict >> 24)};
    return LzmaDec_Allocate(&d->dec, with_dict, LZMA_PROPS_SIZE, &sdk_allocator);
}

// False when the sink asked to stop.
bool deliver(lzma_sink sink, void *ctx, const uint8_t *data, size_t len)
{
    int took = sink(ctx, data, int(len));
    if (took == LZMA_SINK_STOP)
        return false;
    if (took != int(len))
        lzma_say_sink_refused();
    return true;
}

struct decode_loop {
    CLzmaDec *dec;
    int in_fd;
    uint64_t at;         // file offset of the next read
    lzma_sink sink;
    void *ctx;
    uint64_t remaining;  // of the declared size; LZMA_SIZE_UNKNOWN without one
    uint64_t input_left; // of the payload, past the header
    uint64_t decoded = 0;
    size_t in_pos = 0, in_size = 0;  // of the input buffer
};

// One read of the payload, no further than its stored length.
int refill(decode_loop &l, uint8_t *in)
{
    size_t want = l.input_left < LZMA_PASS_BYTES ? size_t(l.input_left) : LZMA_PASS_BYTES;
    ssize_t n = want ? ::read(l.in_fd, in, want) : 0;
    if (n < 0)
        return LZMA_ST_READ;
    image_bytes_taken(l.in_fd, in, size_t(n), l.at);
    l.at += uint64_t(n);
    l.in_pos = 0;
    l.in_size = size_t(n);
    l.input_left -= uint64_t(n);
    return LZMA_ST_OK;
}

constexpr int LZMA_GO_ON = -1;

// One pass: fill the input when it is used up, decode up to 64 KiB, deliver
// it. Returns LZMA_GO_ON, or the final status.
int decode_pass(decode_loop &l, uint8_t *in, uint8_t *out)
{
    if (l.in_pos == l.in_size && refill(l, in) != LZMA_ST_OK)
        return LZMA_ST_READ;
    const bool has_size = l.remaining != LZMA_SIZE_UNKNOWN;
    SizeT consumed = l.in_size - l.in_pos, produced = LZMA_PASS_BYTES;
    ELzmaFinishMode finish = LZMA_FINISH_ANY;
    if (has_size && l.remaining < produced) {
        produced = SizeT(l.remaining);
        finish = LZMA_FINISH_END;
    }
    ELzmaStatus state;
    SRes status = LzmaDec_DecodeToBuf(l.dec, out, &produced, in + l.in_pos, &consumed, finish, &state);
    l.in_pos += consumed;
    if (has_size)
        l.remaining -= produced;
    l.decoded += produced;
    if (!deliver(l.sink, l.ctx, out, produced))
        return LZMA_ST_STOPPED;
    // The declared size is the end, whatever the decoder makes of what follows.
    if (has_size && l.remaining == 0)
        return LZMA_ST_OK;
    if (status != SZ_OK)
        return status;
    if (consumed == 0 && produced == 0) {
        if (has_size || state != LZMA_STATUS_FINISHED_WITH_MARK) {
            say("decode EOF,but finished without mark!\n");
            return LZMA_ST_DATA;
        }
        return LZMA_ST_OK;
    }
    return LZMA_GO_ON;
}

// The decoding loop: a status number, 0 when the stream is complete.
int lzma_decode_stream(decode_loop &l)
{
    heap_buffer in(io_alloc(LZMA_PASS_BYTES)), out(io_alloc(LZMA_PASS_BYTES));
    if (!in || !out)
        return LZMA_ST_MEMORY;
    LzmaDec_Init(l.dec);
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

int lzma_properties_dictionary(const uint8_t props[5], uint32_t *dict_size)
{
    CLzmaProps p;
    if (LzmaProps_Decode(&p, props, LZMA_PROPS_SIZE) != SZ_OK)
        return -1;
    *dict_size = p.dicSize;
    return 0;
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
    image_bytes_taken(in_fd, header, sizeof header, offset);
    uint64_t size = lzma_read_size(header + 5);
    if (size != LZMA_SIZE_UNKNOWN && size > DECODED_MAX) {
        errno = EINVAL;
        say("lzma unpacked size too large,%llu\n", (unsigned long long)size);
        return -14;
    }
    uint32_t dict = 0;
    if (lzma_properties_dictionary(header, &dict) != 0) {
        errno = EINVAL; // properties the decoder does not take
        return -14;
    }
    sdk_decoder dec;
    int status = limit_dictionary(&dict, size);
    if (status == LZMA_ST_OK) {
        if (allocate_decoder(&dec, header[0], dict) != SZ_OK) {
            errno = ENOMEM;
            return -14;
        }
        decode_loop loop{&dec.dec, in_fd, uint64_t(offset) + LZMA_HEADER_BYTES, sink, ctx, size,
                         length - LZMA_HEADER_BYTES};
        status = lzma_decode_stream(loop);
        size = loop.decoded;
    }
    if (status == LZMA_ST_STOPPED)
        return -EINTR;
    if (status != LZMA_ST_OK) {
        if (status != LZMA_ST_READ)
            errno = EIO; // the decoder's failure, not the system's
        say("failed to Decode file,%m,%p,%d\n", fd_ptr(in_fd), status);
        return -14;
    }
    return int64_t(size);
}
