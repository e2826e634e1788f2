#pragma once
// The run-length container: a 48-byte header, then records that are either a
// literal stretch of bytes or a run of one repeated byte. Every word of the
// container is little-endian on disk, read and written through le32 / le16.
#include <cstdint>

constexpr uint32_t RLE_MAGIC = 0x8d1a925c;
constexpr uint32_t RLE_VERSION = 1;
constexpr uint32_t RLE_HEADER_SIZE = 48;
constexpr uint32_t RLE_RECORD_HSIZE = 4;
constexpr uint32_t RLE_MIN_RUN = 6;        // shorter runs stay inside literals
constexpr uint32_t RLE_MAX_RECORD = 65535; // a record's length is 16 bits
constexpr uint8_t RLE_RECORD_MARKER = 0xff;

enum : uint8_t {
    RLE_KIND_LITERAL = 1,
    RLE_KIND_RUN = 2,
};

struct le32 {
    uint8_t b[4];
    uint32_t get() const
    {
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    void set(uint32_t v)
    {
        b[0] = uint8_t(v);
        b[1] = uint8_t(v >> 8);
        b[2] = uint8_t(v >> 16);
        b[3] = uint8_t(v >> 24);
    }
};

struct rle_header {
    le32 magic;
    le32 version;
    le32 hsize;
    le32 reserved;
    le32 check_a;       // chosen by the encoder's caller (the block builder: crc32 of the input)
    le32 check_b;       // likewise (the block builder: 0)
    le32 raw_length;    // input bytes encoded
    le32 packed_length; // the whole container: header plus records
    le32 records;
    le32 min_run;
    le32 max_record;    // no record crosses a multiple of it in the input
    le32 record_hsize;
};
static_assert(sizeof(rle_header) == RLE_HEADER_SIZE);

// Encodes in_len bytes into out. *capacity is the room of out on entry and
// the container size on return. 0; -22 for a missing buffer or in_len <= 0;
// -14 for too little room (also when the records would not fit) or when
// max_record is below min_run. min_run is raised to 6, max_record cut to 65535.
int rle_encode(const uint8_t *in, int32_t in_len, uint8_t *out, uint32_t *capacity,
               uint32_t min_run, uint32_t max_record, uint32_t check_a, uint32_t check_b);

// Encodes in_len bytes of in_fd (the whole file when in_len <= 0) into out_fd.
// 0; -22 for a descriptor <= 0; -14 otherwise.
int rle_encode_file(int in_fd, int32_t in_len, int out_fd, uint32_t min_run, uint32_t max_record,
                    uint32_t check_a, uint32_t check_b);

// Streaming decoder. The caller owns both buffers: input (input_room bytes)
// receives the fed container pieces, output (output_room bytes) the decoded
// bytes, which accumulate until the caller takes them.
struct rle_state {
    rle_header header;    // copy of the container's header; magic 0 until fed
    uint32_t buffered;    // container bytes fed and not yet decoded
    uint32_t head;        // where they start in input
    uint32_t waiting;     // decoded bytes at the front of the caller's output
    uint32_t invalid;     // an invalid record was met: nothing more is taken
    uint8_t *input;
    uint32_t input_room;
    uint32_t output_room;
};

// 0, or -14 for a missing state or input, or a room of 0.
int rle_decoder_init(rle_state *state, uint8_t *input, uint32_t input_room, uint32_t output_room);

// Appends a piece of the container; the first piece must hold the whole
// header. 0, or -14 (bad header, an invalid record met before, or the piece
// does not fit: nothing taken).
int rle_feed(rle_state *state, const uint8_t *piece, int32_t piece_len);

// Decodes the next record when it is buffered in full and its bytes fit in
// output. *produced: the bytes now waiting in output. 0 after a record; -14
// when more input (or output room) is needed, or for an invalid record.
int rle_decode_record(rle_state *state, uint8_t *output, uint32_t *produced);

// The caller has used the first n waiting bytes; the rest move to the front.
// Returns the count removed, or -14.
int rle_take(rle_state *state, uint8_t *output, uint32_t n);

// Fields of a header; either output may be absent. 0, or -14 for a missing
// header or a wrong magic.
int rle_sizes(const rle_header *header, uint32_t *raw_length, uint32_t *packed_length);
int rle_checks(const rle_header *header, uint32_t *check_a, uint32_t *check_b);
