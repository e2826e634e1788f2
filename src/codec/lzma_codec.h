#pragma once
// cypher1 payloads: .lzma streams (13-byte header, then raw LZMA1 data).
#include <cstdint>

// Consumes len (0..65536) decoded bytes; returns the number accepted, or
// LZMA_SINK_STOP to end the decoding there on purpose.
typedef int (*lzma_sink)(void *ctx, const uint8_t *data, int len);
constexpr int LZMA_SINK_STOP = -4;

// Decodes the stream at absolute offset of in_fd into sink, reading no more
// than its length bytes (header included). Returns the decoded size: the
// declared one, where decoding stops whatever follows; the size up to the end
// mark for a stream without one. -14 on failure, a payload that ends before
// its stream does included; -EINTR, without a line, when the sink stopped it.
int64_t lzma_decode_region(int in_fd, uint32_t offset, uint32_t length, lzma_sink sink, void *ctx);

uint64_t lzma_read_size(const uint8_t bytes[8]);

// The lines with which the decoder goes on past a sink that took less than
// it was given.
void lzma_say_sink_refused();

// The dictionary the decoder sets up for a stream of the declared size
// (UINT64_MAX: none): the header's, cut to what the size can use; 0 when
// that is more than the decoder allows.
uint32_t lzma_dictionary_for(uint32_t dict_size, uint64_t size);

// Whether the decoder takes the five property bytes at the start of a
// stream: 0 with the dictionary size they give (at least 4096), or -1.
int lzma_properties_dictionary(const uint8_t props[5], uint32_t *dict_size);

struct cypher1_ctx {
    int32_t in_fd;   // recorded, not used by the sink
    int32_t length;  // recorded, not used by the sink
    int32_t out_fd;
    int64_t done;    // decoded bytes written so far: payloads pass 2 GiB
    int32_t trace;   // print a line per delivery
};

// The lzma_sink that writes into ctx->out_fd (a cypher1_ctx).
int cypher1_decode(void *ctx, const uint8_t *data, int len);

// The decoded size, or -14.
int64_t cypher1_decode_to_file(int in_fd, uint32_t in_offset, uint32_t length, int out_fd, uint32_t out_offset);

// Encoding for the packing side: lc 3, lp 0, pb 2, 256 KiB dictionary, size
// in the header, no end mark. Returns 0 or a status number.
int lzma_encode_stream(lzma_sink sink, void *ctx, int in_fd, uint64_t size);
int lzma_encode_region(int in_fd, uint32_t offset, uint32_t length, lzma_sink sink, void *ctx);
